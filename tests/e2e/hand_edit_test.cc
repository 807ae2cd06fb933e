// Hand-edited ship and hold files and hostile captured values: a file that
// does not read is refused with one line naming it and the place, nothing is
// sent and no file changes; what reads leniently without losing anything
// still loads; a captured value with a line break is not stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ReceivedRequest;
using testing::Respond;
using testing::ScriptedServer;

// A file's bytes and permission bits, or nothing when it is missing.
struct FileState {
  std::optional<std::string> bytes;
  mode_t mode = 0;
  bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& path) {
  FileState s;
  s.bytes = testing::ReadFile(path);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) s.mode = st.st_mode & 07777;
  return s;
}

class HandEdits : public KelpTest {
 protected:
  void SetUp() override {
    KelpTest::SetUp();
    conf("quests/login", "POST " + server_.Url("/login") + "\n{\"user\":\"{{.Crew.user}}\"}");
    conf("quests/me", "Authorization: Bearer {{.Hold.token}}\nGET " + server_.Url("/me"));
  }

  // A run, -C and -h with the ship demo each fail with status 1, print
  // nothing and `line` (-C after "Error loading ship: "); `check` runs after
  // each.
  void expectEveryModeRefuses(const std::string& line, const std::function<void()>& check) {
    struct Mode {
      std::vector<std::string> args;
      std::string err;
    } modes[] = {
        {{"login", "demo", "x"}, line},
        {{"-C", "demo"}, "Error loading ship: " + line},
        {{"-h", "demo", "token"}, line},
    };
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.args[0]);
      auto r = run(m.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, m.err);
      EXPECT_EQ(r.out, "");
      check();
    }
  }

  // Writes a file below .kelp/ with the given permission bits.
  void confMode(const std::string& rel, const std::string& content, mode_t mode) {
    conf(rel, content);
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
  }

  std::string answer_ = R"({"access_token":"tok-new","id":"7"})";
  // Runs while the server holds a request, before it answers.
  std::function<void()> on_request_;
  ScriptedServer server_{[this](const ReceivedRequest& req) {
    if (on_request_) on_request_();
    if (req.target == "/me") return Respond(200, req.Header("Authorization").value_or("none"));
    return Respond(200, answer_, {{"Content-Type", "application/json"}});
  }};
};

const char kShip[] = R"({"crew":{"user":"alice"},"plunder":{"login":{"token":"access_token"}}})";

TEST_F(HandEdits, HoldThatDoesNotReadFailsEveryModeThatLoadsTheShip) {
  struct Case {
    const char* name;
    std::string hold;
    std::string reason;  // after "hold file .kelp/holds/demo.json "
  };
  const Case cases[] = {
      {"trailing comma", "{\"token\":\"abc\",\"other\":\"x\",}\n",
       "is not valid JSON: expected '\"' at line 1, column 28"},
      {"cut short", "{\n  \"token\": \"abc\"\n",
       "is not valid JSON: the text ends inside an object at line 3, column 1"},
      {"a list", "[\"abc\"]", "is not a JSON object of strings: found a list at line 1, column 1"},
      {"a number member", "{\"token\":\"abc\",\"n\":1}",
       "is not a JSON object of strings: the value of \"n\" is a number at line 1, column 20"},
  };
  conf("ships/demo.json", kShip);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    confMode("holds/demo.json", c.hold, 0640);
    const FileState before = stateOf(path("holds/demo.json"));
    expectEveryModeRefuses("hold file .kelp/holds/demo.json " + c.reason + "\n", [&] {
      EXPECT_TRUE(stateOf(path("holds/demo.json")) == before) << "the hold file changed";
    });
  }
  EXPECT_TRUE(server_.Requests().empty());

  // -H never loads the ship: the editor opens on the file, to repair it.
  testing::WriteFile(tmp_.Join("bin/ed"), "#!/bin/sh\nprintf '{\"token\":\"abc\"}' > \"$1\"\n");
  ASSERT_EQ(chmod(tmp_.Join("bin/ed").c_str(), 0755), 0);
  EXPECT_EQ(run({"-H", "demo"}, {{"EDITOR", tmp_.Join("bin/ed")}}).status, 0);
  auto h = run({"-h", "demo", "token"});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, "abc\n");
}

TEST_F(HandEdits, HoldThatReadsWithoutLossStillLoads) {
  struct Case {
    const char* name;
    std::optional<std::string> hold;  // nullopt: no file
    std::string after;                // the hold file after a login run
  };
  const Case cases[] = {
      {"missing", std::nullopt, "{\"token\":\"tok-new\"}\n"},
      {"empty", "", "{\"token\":\"tok-new\"}\n"},
      {"white space", " \n\t\n", "{\"token\":\"tok-new\"}\n"},
      {"null", "null\n", "{\"token\":\"tok-new\"}\n"},
      {"object followed by text", "{\"kept\":\"k\"}\nnotes: rotate monthly\n",
       "{\"kept\":\"k\",\"token\":\"tok-new\"}\n"},
  };
  conf("ships/demo.json", kShip);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("holds/demo.json"));
    if (c.hold) conf("holds/demo.json", *c.hold);
    EXPECT_EQ(run({"-C", "demo"}).status, 0);
    auto r = run({"login", "demo", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("holds/demo.json"), c.after);
  }
}

TEST_F(HandEdits, SaveRefusesAHoldMadeInvalidDuringTheRun) {
  conf("ships/demo.json", kShip);
  confMode("holds/demo.json", "{\"token\":\"old\"}\n", 0640);
  const std::string broken = "{\"token\":\"typed by hand\",}\n";
  // Another writer replaces the hold while the request is on its way.
  on_request_ = [&] {
    testing::WriteFile(tmp_.Join("edited"), broken);
    std::filesystem::rename(tmp_.Join("edited"), path("holds/demo.json"));
  };
  auto r = run({"login", "demo", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, answer_ + "\n");
  EXPECT_EQ(r.err,
            "hold file .kelp/holds/demo.json is not valid JSON: expected '\"' at line 1, column "
            "26\n");
  EXPECT_EQ(read("holds/demo.json"), broken);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(HandEdits, ShipFileThatDoesNotReadFailsBeforeAnythingIsSentOrCreated) {
  struct Case {
    const char* name;
    std::string ship;
    std::string reason;  // after "ship file .kelp/ships/demo.json "
  };
  const Case cases[] = {
      {"trailing comma", "{\"crew\":{\"user\":\"alice\"},}",
       "is not valid JSON: expected '\"' at line 1, column 26"},
      {"object followed by text", "{\"crew\":{}}\n{\"crew\":{}}\n",
       "is not valid JSON: text after the JSON value at line 2, column 1"},
      {"a list", " [{\"crew\":{}}]", "is not a JSON object: found a list at line 1, column 2"},
      {"a string", "\"crew\"", "is not a JSON object: found a string at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("ships/demo.json", c.ship);
    expectEveryModeRefuses("ship file .kelp/ships/demo.json " + c.reason + "\n", [&] {
      EXPECT_FALSE(std::filesystem::exists(path("holds/demo.json"))) << "the hold was created";
    });
    // An existing hold is left as it is too.
    confMode("holds/demo.json", "{\"token\":\"old\"}", 0600);
    const FileState before = stateOf(path("holds/demo.json"));
    EXPECT_EQ(run({"login", "demo", "x"}).status, 1);
    EXPECT_TRUE(stateOf(path("holds/demo.json")) == before);
    std::filesystem::remove(path("holds/demo.json"));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HandEdits, ShipValuesThatAreNumbersOrBooleansAreTheirJsonText) {
  conf("quests/show",
       "POST " + server_.Url("/echo") +
           "\n{{.Crew.port}}|{{.Crew.debug}}|{{.Crew.none}}|{{.Crew.list}}|{{.PlunderRules}}");
  conf(
      "ships/demo.json",
      R"({"crew":{"port":8080,"debug":false,"none":null,"list":[1]},"plunder":{"show":{"n":2.5e1}}})");
  answer_ = "{}";
  auto r = run({"show", "demo", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, "8080|false|||map[show:map[n:2.5e1]]");
}

TEST_F(HandEdits, AByteOrderMarkAnEditorWroteReadsAsNothing) {
  const std::string bom = "\xEF\xBB\xBF";
  conf("ships/demo.json", bom + kShip);
  conf("holds/demo.json", bom + "{\"token\":\"tok-old\",\"other\":\"x\"}\n");
  auto me = run({"me", "demo", "x"});
  EXPECT_EQ(me.status, 0) << me.err;
  EXPECT_EQ(me.out, "Bearer tok-old\n");
  auto login = run({"login", "demo", "x"});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(server_.Requests().back().body, "{\"user\":\"alice\"}");
  // The hold is written back without the mark.
  EXPECT_EQ(read("holds/demo.json"), "{\"other\":\"x\",\"token\":\"tok-new\"}\n");
  // A fault after the mark is placed as the editor shows it.
  conf("ships/demo.json", bom + "{\"crew\":}");
  EXPECT_EQ(run({"-C", "demo"}).err,
            "Error loading ship: ship file .kelp/ships/demo.json is not valid JSON: expected a "
            "value at line 1, column 9\n");
}

TEST_F(HandEdits, CapturedValueWithALineBreakIsNotStored) {
  struct Case {
    const char* name;
    std::string token;  // the JSON string's body
  } cases[] = {
      {"line feed", "tok\\nX-Evil: 1"},
      {"carriage return", "tok\\rGET http://elsewhere.test/"},
      {"both", "\\r\\n"},
  };
  conf("ships/demo.json",
       R"({"crew":{"user":"alice"},"plunder":{"login":{"token":"access_token","id":"id"}}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    confMode("holds/demo.json", "{\"token\":\"old\"}\n", 0600);
    answer_ = "{\"access_token\":\"" + c.token + "\",\"id\":\"7\"}";
    auto r = run({"login", "demo", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, answer_ + "\n");
    EXPECT_EQ(r.err,
              "Warning: the value captured for hold key \"token\" holds a line break and was not "
              "stored\n");
    EXPECT_EQ(read("holds/demo.json"), "{\"id\":\"7\",\"token\":\"old\"}\n");
  }
  // The next quest sends the value the key kept, on one header line.
  auto me = run({"me", "demo", "x"});
  EXPECT_EQ(me.status, 0) << me.err;
  EXPECT_EQ(me.out, "Bearer old\n");
  EXPECT_EQ(server_.Requests().back().HeaderCount("X-Evil"), 0);
}

}  // namespace
}  // namespace kelp::e2e
