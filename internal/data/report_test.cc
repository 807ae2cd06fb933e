// What a run shows after its exchange, in the order it shows it: a failure
// before the body is whole takes the body back; a failure to keep what the
// answer brought comes after the body, never instead of it.
#include "internal/data/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp::data {
namespace {

// Records what the run shows as a list of events.
class Recorder : public Reporter, public BodyOut {
 public:
  // Land calls none of the four progress methods, so they leave no trace in the log.
  bool BeginExchange() override { return false; }
  void Waiting(std::string_view) override {}
  void Progress(uint64_t, std::optional<uint64_t>) override {}
  void EndExchange() override {}
  void PrintErr(std::string_view message) override { log.push_back("err " + std::string(message)); }
  // Logged apart from PrintErr, so a case can tell a failed write from an error line even though
  // both end in status 1.
  int ReportWriteError(const Status& st) override {
    log.push_back("write error " + st.message());
    return 1;
  }
  // The kind of the error alone picks the exit status: the 404 case below ends in 4, the 599 case
  // in 5.
  int ReportStatusFailure(const Error& e) override {
    log.push_back("status " + e.message());
    return e.Is(ErrorKind::kHttpServerStatus) ? 5 : 4;
  }
  // Reporter and body are one object, so both write to the same log and their relative order can
  // be compared.
  BodyOut& Body() override { return *this; }

  bool Streams() const override { return false; }
  Status WriteHead(std::string_view text) override {
    log.push_back("head " + std::string(text));
    return Status::Ok();
  }
  // Logs nothing and never fails; a write that failed while the body arrived is set up through
  // `write_error` instead.
  Status Write(std::string_view) override { return Status::Ok(); }
  const std::optional<Error>& WriteError() const override { return write_error; }
  void Undo() override { log.push_back("undo"); }
  // Logs before returning `finish`, so a failed delivery still shows "body" ahead of its "write
  // error" entry.
  Status Finish() override {
    log.push_back("body");
    return finish;
  }

  std::vector<std::string> log;
  std::optional<Error> write_error;
  Status finish;
};

TEST(Land, ShowsTheBodyUnlessItIsNotWholeAndReportsAfterIt) {
  web::Response whole;
  web::Response cut;
  // The exchange itself succeeded here, so Land gets as far as the head step before it finds the
  // body's error.
  cut.body_status = Error("unexpected EOF");
  struct Case {
    const char* name;
    Result<web::Response> resp;
    std::optional<Error> write_error;  // a write while the body arrived
    Status kept;                       // what keeping the captures gave
    Status finished;                   // what printing the body gave
    int status;
    std::vector<std::string> log;
  };
  // In the write failure cases the doubled "write error" is the recorder's prefix followed by the
  // error's own message. When both keeping and printing fail, Land goes on past the write error to
  // print the other one.
  const Case cases[] = {
      {"all well", whole, {}, Status::Ok(), Status::Ok(), 0, {"head h", "body"}},
      {"exchange failed: what its answer wrote goes",
       Error("refused"),
       {},
       Status::Ok(),
       Status::Ok(),
       1,
       {"undo", "err refused"}},
      {"write failed on the way",
       whole,
       Error("write error: full"),
       Status::Ok(),
       Status::Ok(),
       1,
       {"undo", "write error write error: full"}},
      {"body cut short",
       cut,
       {},
       Status::Ok(),
       Status::Ok(),
       1,
       {"head h", "undo", "err unexpected EOF"}},
      {"keeping failed: the body first",
       whole,
       {},
       Error("open hold: gone"),
       Status::Ok(),
       1,
       {"head h", "body", "err open hold: gone"}},
      {"both failed: both said, in order",
       whole,
       {},
       Error("open hold: gone"),
       Error("write error: full"),
       1,
       {"head h", "body", "write error write error: full", "err open hold: gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.write_error = c.write_error;
    r.finish = c.finished;
    Landing steps;
    // Set for every case, so a log without "head h" shows that Land returned before this step.
    steps.head = [&](const web::Response&) { return r.WriteHead("h"); };
    steps.keep = [&] { return c.kept; };
    EXPECT_EQ(Land(c.resp, r, steps), c.status);
    EXPECT_EQ(r.log, c.log);
  }
}

TEST(Land, AnAnswerOf400OrMoreFailsTheRunOnlyOnceAllElseWentWell) {
  // The URL carries a password so that the expected messages also pin its masking as "***".
  auto answer = [](int status, bool cut = false) {
    web::Response r;
    r.status = status;
    r.method = "GET";
    r.url = "http://u:pw@h/x";
    if (cut) r.body_status = Error("unexpected EOF");
    return r;
  };
  struct Case {
    web::Response resp;
    bool fail_on_status;
    Status kept;
    int status;
    std::vector<std::string> log;
  };
  // 399 and 404 lie on either side of the limit of 400. A cut body or a failed keep returns 1
  // before the status is looked at, so those cases do not give 5 or 4.
  const Case cases[] = {
      {answer(404),
       true,
       Status::Ok(),
       4,
       {"body", "status HTTP 404 Not Found from GET http://u:***@h/x"}},
      {answer(599), true, Status::Ok(), 5, {"body", "status HTTP 599 from GET http://u:***@h/x"}},
      {answer(399), true, Status::Ok(), 0, {"body"}},
      {answer(500), false, Status::Ok(), 0, {"body"}},
      {answer(500, /*cut=*/true), true, Status::Ok(), 1, {"undo", "err unexpected EOF"}},
      {answer(404), true, Error("open hold: gone"), 1, {"body", "err open hold: gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resp.status);
    Recorder r;
    // With no head or deliver step, Land skips the first and calls Finish for the second, so a
    // whole body's log starts at "body".
    Landing steps;
    steps.keep = [&] { return c.kept; };
    steps.fail_on_status = c.fail_on_status;
    EXPECT_EQ(Land(c.resp, r, steps), c.status);
    EXPECT_EQ(r.log, c.log);
  }
}

}  // namespace
}  // namespace kelp::data
