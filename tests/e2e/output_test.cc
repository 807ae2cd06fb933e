// Standard output that cannot be written: a full device reports the write
// error, a pipe whose reader has gone ends the run quietly, and both end with
// status 1 in every mode that prints. A run with a ship has saved its hold
// before it prints, so nothing captured is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ReceivedRequest;
using testing::Respond;
using testing::ScriptedServer;

class Output : public KelpTest {
 protected:
  Output()
      : server_([](const ReceivedRequest&) {
          return Respond(200, "{\"token\":\"t1\"}", {{"X-Trace", "abc"}});
        }) {}

  void SetUp() override {
    KelpTest::SetUp();
    conf("quests/q", "GET " + server_.Url("/q") + "\n");
    conf("quests/api/me", "GET " + server_.Url("/me") + "\n");
    conf("ships/s.json", "{\"plunder\":{\"q\":{\"token\":\"token\"}}}");
  }

  ScriptedServer server_;
};

TEST_F(Output, UnwritableOutputFailsEveryPrintingMode) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Sink {
    const char* name;
    std::string file;  // empty: a pipe whose reader has gone
    std::string err;
  };
  const Sink sinks[] = {
      {"full device", "/dev/full", "write error: No space left on device\n"},
      {"closed pipe", "", ""},
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int requests;      // what the server receives
    std::string hold;  // holds/s.json afterwards; empty: no hold file
  };
  const Case cases[] = {
      {"run without a ship", {"q"}, 1, ""},
      {"run without a ship, -v headers", {"-v", "q"}, 1, ""},
      {"run with a ship saves the capture first", {"q", "s", "x"}, 1, "{\"token\":\"t1\"}\n"},
      {"hold value", {"-h", "s", "token"}, 0, "{\"token\":\"old\"}\n"},
      {"quest listing", {"-l"}, 0, ""},
      {"ship listing", {"-L"}, 0, ""},
  };
  for (const Sink& sink : sinks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sink.name) + ", " + c.name);
      std::filesystem::remove(path("holds/s.json"));
      if (c.args[0] == "-h") conf("holds/s.json", "{\"token\":\"old\"}\n");
      const size_t before = server_.Requests().size();

      testing::RunOptions o;
      o.args = c.args;
      o.stdout_file = sink.file;
      o.stdout_closed_pipe = sink.file.empty();
      auto r = runWith(o);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, sink.err);
      EXPECT_EQ(server_.Requests().size() - before, static_cast<size_t>(c.requests));
      EXPECT_EQ(read("holds/s.json"), c.hold.empty() ? "<missing>" : c.hold);
    }
  }
}

TEST_F(Output, EmptyListingHasNothingToLoseAndSucceeds) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::filesystem::remove_all(path("ships"));
  testing::RunOptions o;
  o.args = {"-L"};
  o.stdout_file = "/dev/full";
  auto r = runWith(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kelp::e2e
