// Runs without a ship and quest validation, against a local HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ReceivedRequest;
using testing::Reply;
using testing::Respond;
using testing::ScriptedServer;

class Quests : public KelpTest {
 protected:
  ScriptedServer server_;
};

TEST_F(Quests, RunExpandsArgumentsSendsTheRequestAndPrintsTheBody) {
  server_.On("/users/alice", Respond(200, "{\"id\":\"1\"}"));
  conf("quests/get-user", "GET " + server_.Url("/users/{{.Args.Arg0}}?n={{.Args.Arg1}}") + "\n");
  auto r = run({"get-user", "alice", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"id\":\"1\"}\n");
  EXPECT_EQ(r.err, "");
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/users/alice?n=2");
}

TEST_F(Quests, HeaderLinesRequestLineAndBodyLinesBuildTheRequest) {
  server_.On("/items", Respond(201, "created"));
  conf("quests/items/create",
       "Content-Type: application/json\n"
       "X-Multi: one\n"
       "X-Multi:   two   words\n"
       "\n"
       "POST " +
           server_.Url("/items") +
           " HTTP/1.1\n"
           "{\n"
           "\n"
           "  \"name\": \"{{.Args.Arg0}}\"\n"
           "}\n");
  auto r = run({"items/create", "thing"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "created\n");
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].HeaderCount("X-Multi"), 2);
  EXPECT_EQ(seen[0].body, "{\n  \"name\": \"thing\"\n}");
  EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(seen[0].body.size()));
}

TEST_F(Quests, BodyIsPrintedWithOneLineFeedAfterIt) {
  struct Case {
    const char* name;
    std::string body, out;
  };
  const Case cases[] = {
      {"empty body gives one empty line", "", "\n"},
      {"body without line feed", "x", "x\n"},
      {"body with line feed gets a second", "x\n", "x\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.On("/b", Respond(200, c.body, {{"Content-Type", "text/plain"}}));
    conf("quests/b", "GET " + server_.Url("/b"));
    auto r = run({"b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Quests, ErrorStatusesStillPrintTheBodyAndSucceed) {
  server_.On("/missing", Respond(404, "{\"error\":\"nope\"}"));
  conf("quests/q", "GET " + server_.Url("/missing"));
  auto r = run({"q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"error\":\"nope\"}\n");
}

TEST_F(Quests, VerbosePrintsCanonicalHeadersBeforeTheBody) {
  Reply reply = Respond(200, "body", {{"Content-Type", "text/plain"}, {"x-trace-id", "abc"}});
  server_.On("/v", reply);
  conf("quests/v", "GET " + server_.Url("/v"));
  auto r = run({"-v", "v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("X-Trace-Id [abc]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Content-Type [text/plain]\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.size() >= 5 && r.out.substr(r.out.size() - 5) == "body\n") << r.out;

  // After the quest name, -v is an argument, not an option.
  auto plain = run({"v", "-v"});
  EXPECT_EQ(plain.out, "body\n");
}

TEST_F(Quests, FailuresPrintTheirMessageAndExitOne) {
  conf("quests/syntax", "GET {{.Name");
  conf("quests/exec", "GET {{.Crew.base}}");
  conf("quests/nourl", "Accept: json\n");
  conf("quests/refused", "GET http://127.0.0.1:1/x\n");
  conf("quests/scheme", "GET file:///etc/passwd\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"no quest", {"absent"}, "File Not Found\n"},
      {"directory is not a quest", {"."}, "File Not Found\n"},
      {"parse error", {"syntax"}, "Error parsing Quest as template: "},
      {"exec error", {"exec"}, "Error executing Quest template: exec\n->"},
      {"no request line", {"nourl"}, ""},
      {"connection refused", {"refused"}, ""},
      {"bad scheme", {"scheme"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
  }
}

TEST_F(Quests, ValidateExpandsAgainstTheQuestWithSampleArguments) {
  conf("quests/ok", "GET http://x/{{.Args.Arg0}}/{{.Args.Arg1}}");
  conf("quests/crew", "GET {{.Crew.base}}");
  auto ok = run({"-c", "ok"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out + ok.err, "");
  auto with_args = run({"-c", "ok", "a", "b"});
  EXPECT_EQ(with_args.status, 0);

  auto crew = run({"-c", "crew"});
  EXPECT_EQ(crew.status, 1);
  EXPECT_EQ(crew.err.rfind("Error loading quest: Error executing Quest template: crew\n->", 0), 0u)
      << crew.err;
  auto missing = run({"-c", "nope"});
  EXPECT_EQ(missing.err, "Error loading quest: File Not Found\n");
}

}  // namespace
}  // namespace kelp::e2e

namespace kelp::e2e {
namespace {

// A transfer longer than a second shows a progress line on a terminal, erased
// before the body is printed; without a terminal nothing of it appears.
TEST_F(Quests, LongTransferShowsProgressOnlyOnATerminal) {
  Reply slow = Respond(200, std::string(200000, 'x'), {{"Content-Type", "text/plain"}});
  slow.trickle_ms = 1600;
  server_.On("/slow", slow);
  conf("quests/slow", "GET " + server_.Url("/slow"));

  auto plain = run({"slow"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, slow.body + "\n");

  // script(1) gives kelp a terminal for standard output and error alike.
  testing::RunOptions o;
  o.args = {"-qec", testing::KelpBinary() + " slow", "/dev/null"};
  auto tty = runProgram("/usr/bin/script", o);
  EXPECT_EQ(tty.status, 0) << tty.out;
  const size_t shown = tty.out.find(" of 195.3 KiB, ");
  const size_t erased = tty.out.rfind("\r\033[K");
  const size_t body = tty.out.find("xxxx");
  ASSERT_NE(shown, std::string::npos) << tty.out.substr(0, 200);
  ASSERT_NE(erased, std::string::npos);
  EXPECT_LT(shown, erased);
  EXPECT_LT(erased, body);
  EXPECT_NE(tty.out.find('%'), std::string::npos);
}

// A server that is slow to answer at all: after a second without the
// answer's head, a terminal shows what kelp waits for and for how long, and
// the line is erased before the body is printed.
TEST_F(Quests, SlowAnswerShowsAWaitingLineOnlyOnATerminal) {
  server_.On("/wait", [](const ReceivedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return Respond(200, "answered", {{"Content-Type", "text/plain"}});
  });
  conf("quests/wait", "GET " + server_.Url("/wait"));

  auto plain = run({"wait"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "answered\n");

  testing::RunOptions o;
  o.args = {"-qec", testing::KelpBinary() + " wait", "/dev/null"};
  auto tty = runProgram("/usr/bin/script", o);
  EXPECT_EQ(tty.status, 0) << tty.out;
  const std::string line =
      "\rwaiting for an answer from 127.0.0.1:" + std::to_string(server_.port()) + ", ";
  const size_t shown = tty.out.find(line);
  const size_t erased = tty.out.rfind("\r\033[K");
  const size_t body = tty.out.find("answered");
  ASSERT_NE(shown, std::string::npos) << tty.out;
  const size_t digits = tty.out.find_first_not_of("0123456789", shown + line.size());
  EXPECT_GT(digits, shown + line.size()) << tty.out;
  EXPECT_EQ(tty.out.compare(digits, 2, " s"), 0) << tty.out;
  ASSERT_NE(erased, std::string::npos) << tty.out;
  EXPECT_LT(shown, erased);
  EXPECT_LT(erased, body);
}

}  // namespace
}  // namespace kelp::e2e
