// The template functions as a user meets them: values from the environment,
// files, the terminal, the clock and random bytes in the request as the
// server received it; a file as the body, streamed and sent again on a
// redirect; and the errors that stop a run before anything is sent.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using kelp::testing::ReceivedRequest;
using kelp::testing::Respond;
using kelp::testing::ScriptedServer;
using kelp::testing::ServerOptions;

// Answers every request with the length of its body.
kelp::testing::Reply bodyLength(const ReceivedRequest& r) {
  return Respond(200, std::to_string(r.body.size()));
}

class Functions : public KelpTest {
 protected:
  // kelp run by `wrapper` (script, setsid) with `args` before kelp's own.
  testing::RunResult runUnder(const std::string& wrapper, std::vector<std::string> args,
                              testing::RunOptions o = {}) {
    o.args = std::move(args);
    return runProgram(wrapper, o);
  }
  // kelp `words` under script(1): its terminal is a new pseudo-terminal whose
  // input is `typed`, fed once `ask` shows; the output is what it showed.
  testing::RunResult onTerminal(const std::string& words, const std::string& typed,
                                const std::string& ask) {
    testing::RunOptions o;
    o.input = typed;
    o.input_after = ask;
    return runUnder("/usr/bin/script",
                    {"-qec", "'" + testing::KelpBinary() + "' " + words, "/dev/null"}, o);
  }
};

TEST_F(Functions, ValuesReachTheRequestAsReceived) {
  ScriptedServer server(bodyLength);
  testing::WriteFile(tmp_.Join("notes/a b.txt"), "first\n\nthird\n");
  conf(
      "quests/q",
      "Authorization: Basic {{printf \"%s:%s\" (env \"KELP_USER\") (env \"KELP_PASS\") | base64}}\n"
      "X-Id: {{uuid}}\n"
      "X-When: {{now}} {{now \"%s\"}}\n"
      "X-Token: {{base64url \"\\xfb\\xff\"}} {{env \"KELP_UNSET\" \"fallback\"}}\n"
      "POST " +
          server.Url("/items/") +
          "{{pathescape .Args.Arg0}}\n"
          "{\"name\": {{json .Args.Arg0}}, \"bad\": {{json \"caf\\xe9\"}}, \"n\": {{json 42}}}\n"
          "{{file \"notes/a b.txt\"}}\n");
  auto r = run({"q", "a/b c"}, {{"KELP_USER", "alice"}, {"KELP_PASS", ""}, {"KELP_UNSET", {}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/items/a%2Fb%20c");
  EXPECT_EQ(got[0].Header("authorization"), "Basic YWxpY2U6");
  EXPECT_EQ(got[0].Header("x-token"), "-_8 fallback");
  EXPECT_TRUE(std::regex_match(*got[0].Header("x-id"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << *got[0].Header("x-id");
  EXPECT_TRUE(std::regex_match(*got[0].Header("x-when"),
                               std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                          "[0-6][0-9]Z [0-9]{10}")))
      << *got[0].Header("x-when");
  // The file's lines are request text: its blank line is dropped.
  EXPECT_EQ(got[0].body,
            "{\"name\": \"a/b c\", \"bad\": \"caf\xef\xbf\xbd\", \"n\": 42}\nfirst\nthird");
}

TEST_F(Functions, UuidsDifferBetweenCalls) {
  ScriptedServer server(bodyLength);
  conf("quests/q", "X-A: {{uuid}}\nX-B: {{uuid}}\nGET " + server.Url("/") + "\n");
  ASSERT_EQ(run({"q"}).status, 0);
  ASSERT_EQ(run({"q"}).status, 0);
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].Header("x-a"), got[0].Header("x-b"));
  EXPECT_NE(got[0].Header("x-a"), got[1].Header("x-a"));
}

TEST_F(Functions, ErrorsStopTheRunBeforeAnythingIsSent) {
  ScriptedServer server(bodyLength);
  testing::WriteFile(tmp_.Join("up.bin"), "x");
  const std::string post = "POST " + server.Url("/") + "\n";
  const struct {
    const char* name;
    std::string quest;
    std::string err;
  } cases[] = {
      {"env unset", post + "{{env \"KELP_UNSET\"}}\n",
       "->template: q:2:2: executing \"q\" at <env \"KELP_UNSET\">: error calling env: "
       "environment variable KELP_UNSET is not set\n"},
      {"file missing", post + "{{file \"nope.txt\"}}\n",
       "->template: q:2:2: executing \"q\" at <file \"nope.txt\">: error calling file: "
       "file nope.txt: No such file or directory\n"},
      {"file a directory", post + "{{file \".kelp\"}}\n",
       "->template: q:2:2: executing \"q\" at <file \".kelp\">: error calling file: "
       "file .kelp: Is a directory\n"},
      {"bodyfile missing", post + "{{bodyfile \"nope.bin\"}}\n",
       "->template: q:2:2: executing \"q\" at <bodyfile \"nope.bin\">: error calling bodyfile: "
       "bodyfile nope.bin: No such file or directory\n"},
      {"bodyfile twice", post + "{{bodyfile \"up.bin\"}}{{bodyfile \"up.bin\"}}\n",
       "->template: q:2:23: executing \"q\" at <bodyfile \"up.bin\">: error calling bodyfile: "
       "bodyfile used twice\n"},
      {"bodyfile and body lines", post + "{{bodyfile \"up.bin\"}}\nmore\n",
       "->a quest whose body is a file has body lines too\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", c.quest);
    auto r = run({"q"}, {{"KELP_UNSET", {}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error executing Quest template: q\n" + c.err);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(Functions, WithoutATerminalNothingIsAsked) {
  ScriptedServer server(bodyLength);
  conf("quests/q", "POST " + server.Url("/") + "\n{{secret \"Password\"}}\n");
  // A ship's rules are checked at load without asking; its quests do ask.
  conf("ships/default.json",
       "{\"PlunderRules\": {\"q\": {\"token\": \"{{prompt \\\"Rule\\\"}}access_token\"}}}");
  auto r = runUnder("/usr/bin/setsid", {"-w", testing::KelpBinary(), "q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error executing Quest template: q\n->template: default.q:2:2: executing "
            "\"default.q\" at <secret \"Password\">: error calling secret: no terminal to ask for "
            "Password\n");
  EXPECT_EQ(server.Requests().size(), 0u);
  r = runUnder("/usr/bin/setsid", {"-w", testing::KelpBinary(), "-C", "default"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Functions, QuestionsGoToTheTerminalOncePerText) {
  ScriptedServer server([](const ReceivedRequest& r) { return Respond(200, "got " + r.body); });
  const struct {
    const char* name;
    std::string quest;
    const char* typed;
    const char* shown;  // what the terminal showed
    const char* body;
  } cases[] = {
      {"a secret is not echoed, and asked once",
       "X-Password: {{secret \"Password\"}}\nPOST " + server.Url("/") +
           "\n{{secret \"Password\"}}\n",
       "hunter2\n", "Password: \r\ngot hunter2\r\n", "hunter2"},
      {"a prompt is echoed", "POST " + server.Url("/") + "\n{{prompt \"User\"}}\n", "bob\n",
       "User: bob\r\ngot bob\r\n", "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", c.quest);
    // Standard input is not the terminal: the answer comes from it all the same.
    auto r = onTerminal("q </dev/null", c.typed, std::string(c.shown).substr(0, 6));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.shown);
    const auto got = server.Requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().body, c.body);
  }
  EXPECT_EQ(server.Requests().front().Header("x-password"), "hunter2");
}

class BodyFile : public Functions {
 protected:
  // Runs quest "up", trusting the shared CA, with `content` on standard
  // input when the body is read from "-": the run succeeds and prints the
  // body length the server saw.
  void runUp(const std::string& path, const std::string& content) {
    testing::RunOptions o;
    o.args = {"up"};
    o.env = {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}};
    if (path == "-") o.input = content;
    auto r = runWith(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(content.size()) + "\n");
  }
};

// Every byte value, NUL and blank lines and a lone carriage return among
// them, with no line feed at the end.
std::string binaryContent() {
  std::string s = "line\n\n\r\n";
  s.append(2, '\0').append("\n \n");
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s + "\n\nend";
}

TEST_F(BodyFile, ArrivesByteForByteFromAFileOrAPipe) {
  const std::string content = binaryContent();
  testing::WriteFile(tmp_.Join("data/blob.bin"), content);
  ScriptedServer plain(bodyLength);
  ServerOptions tls;
  tls.tls = testing::SharedCa().server();
  tls.h2 = true;
  ScriptedServer h2(bodyLength, tls);
  for (ScriptedServer* server : {&plain, &h2}) {
    for (const char* path : {"data/blob.bin", "-"}) {
      SCOPED_TRACE(server->Url("/") + " " + path);
      conf("quests/up", std::string("Content-Type: application/octet-stream\nPUT ") +
                            server->Url("/up") + "\n{{bodyfile \"" + path + "\"}}\n");
      runUp(path, content);
    }
    const auto got = server->Requests();
    ASSERT_EQ(got.size(), 2u);
    for (const ReceivedRequest& req : got) {
      EXPECT_TRUE(req.body == content);
      EXPECT_EQ(req.Header("content-length"), std::to_string(content.size()));
      EXPECT_EQ(req.Header("content-type"), "application/octet-stream");
    }
  }
}

TEST_F(BodyFile, A307SendsTheWholeBodyAgain) {
  const std::string content = binaryContent() + std::string(size_t{1} << 20, 'z');
  testing::WriteFile(tmp_.Join("blob.bin"), content);
  ScriptedServer plain;
  ServerOptions tls;
  tls.tls = testing::SharedCa().server();
  tls.h2 = true;
  ScriptedServer h2(tls);
  for (ScriptedServer* server : {&plain, &h2}) {
    server->On("/old", [](const ReceivedRequest&) {
      return Respond(307, "", {{"Location", "/new"}});
    });
    server->On("/new", bodyLength);
    for (const char* path : {"blob.bin", "-"}) {
      SCOPED_TRACE(server->Url("/") + " " + path);
      conf("quests/up",
           "POST " + server->Url("/old") + "\n{{bodyfile \"" + std::string(path) + "\"}}\n");
      runUp(path, content);
    }
    const auto got = server->Requests();
    ASSERT_EQ(got.size(), 4u);
    for (const ReceivedRequest& req : got) {
      SCOPED_TRACE(req.target);
      EXPECT_EQ(req.method, "POST");
      EXPECT_TRUE(req.body == content);
    }
  }
}

// The byte at `i` of the large upload.
char largeByte(size_t i) {
  return static_cast<char>(i % 4096 == 0 ? 'a' + i / 4096 % 26 : i % 251);
}

TEST_F(BodyFile, AHundredMegabytesGoOutInLittleMemory) {
  const size_t size = size_t{100} << 20;
  {
    // Written a block at a time: kelp is forked from this process, and its
    // peak memory counts what this process held at the fork.
    std::string block(size_t{1} << 20, '\0');
    FILE* f = std::fopen(tmp_.Join("big.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t at = 0; at < size; at += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = largeByte(at + i);
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
  }
  ScriptedServer server(bodyLength);
  conf("quests/up", "POST " + server.Url("/up") + "\n{{bodyfile \"big.bin\"}}\n");
  // What earlier tests freed goes back to the system before the fork.
  malloc_trim(0);
  auto r = run({"up"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(size) + "\n");
  if (!kSanitized) {
    EXPECT_LT(r.max_rss_kb, 16 * 1024);
  }
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].body.size(), size);
  size_t wrong = 0;
  for (size_t i = 0; i < size; ++i) wrong += got[0].body[i] != largeByte(i) ? 1 : 0;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace kelp::e2e
