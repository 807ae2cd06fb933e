// Runs with ships: the positional grammar, ship files, plunder into the hold,
// the hold file's bytes and its safe saving, and the ship commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ReceivedRequest;
using testing::Respond;
using testing::ScriptedServer;

// gtest builds a new fixture object for each test, so the routes set with On and the requests that
// server_ records never carry over between tests. Inside one test they do add up.
class Ships : public KelpTest {
 protected:
  void SetUp() override {
    KelpTest::SetUp();
    // /echo answers with the request body, so a quest can show what its
    // template saw.
    server_.On("/echo", [](const ReceivedRequest& s) {
      return Respond(200, s.body, {{"Content-Type", "text/plain"}});
    });
  }
  // A quest that prints which record it was expanded against and its
  // arguments.
  void whoQuest(const std::string& name) {
    // The answer shows the choice of record and arguments in one line: name, space, Arg0, space,
    // Arg1. An argument that was not given expands to nothing but its spaces stay, so a bare q
    // with no ship prints "q", two spaces and the line feed that ends the output.
    conf("quests/" + name, "POST " + server_.Url("/echo") +
                               "\n{{.Name}} {{index .Args \"Arg0\"}} {{index .Args \"Arg1\"}}");
  }
  ScriptedServer server_;
};

TEST_F(Ships, PositionalWordsPickTheShipAndTheArguments) {
  whoQuest("q");
  conf("ships/s.json", "{}");
  struct Case {
    const char* name;
    bool with_default;
    std::vector<std::string> args;
    std::string out;
  };
  // With two or more words after the quest, the first is tried as a ship: in q s y the file s.json
  // exists, so s is taken and Arg0 is y. No x.json exists, so q x y keeps both words as arguments
  // and the record is default, or the quest's own name without a default ship. A single word stays
  // an argument even if a ship has that name; only the word default is taken, and only when that
  // ship exists.
  const Case cases[] = {
      {"q alone, no default: no ship", false, {"q"}, "q  \n"},
      {"one word is an argument", false, {"q", "s"}, "q s \n"},
      {"q default without a default ship", false, {"q", "default"}, "q default \n"},
      {"q s y uses s", false, {"q", "s", "y"}, "s y \n"},
      {"q x y with no ship x", false, {"q", "x", "y"}, "q x y\n"},
      {"q alone uses default", true, {"q"}, "default  \n"},
      {"one word with a default ship", true, {"q", "s"}, "default s \n"},
      {"the word default is consumed", true, {"q", "default"}, "default  \n"},
      {"q s y with a default ship", true, {"q", "s", "y"}, "s y \n"},
      {"q x y falls back to default", true, {"q", "x", "y"}, "default x y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first makes each case independent of its place in the table. Removing a
    // file that is not there is no error.
    std::filesystem::remove(path("ships/default.json"));
    if (c.with_default) conf("ships/default.json", "{}");
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Ships, WholeRecordPrintsItsFieldsInOrder) {
  conf("ships/default.json", "{\"crew\":{\"a\":\"1\"}}");
  conf("holds/default.json", "{\"t\":\"x\"}");
  conf("quests/dot", "POST " + server_.Url("/echo") + "\n{{.}}\n{{printf \"%+v\" .}}");
  auto r = run({"dot", "default", "y"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The raw ship file prints as a list of decimal bytes: 123 is the opening brace, 34 a quote, 99
  // the c of crew. The list therefore has to change whenever the JSON written to
  // ships/default.json above does.
  const std::string raw = "[123 34 99 114 101 119 34 58 123 34 97 34 58 34 49 34 125 125]";
  // Deliver is empty and comes last, which is why a space stands before the closing brace in the
  // plain form and nothing follows "Deliver:" in the named one.
  EXPECT_EQ(r.out, "{default .kelp false map[a:1] map[] map[t:x] map[Arg0:y] " + raw + " }\n" +
                       "{Name:default Dir:.kelp Verbose:false Crew:map[a:1] PlunderRules:map[] "
                       "Hold:map[t:x] Args:map[Arg0:y] Raw:" +
                       raw + " Deliver:}\n");
}

TEST_F(Ships, CapturedTokenIsKeptAndUsedByTheNextQuest) {
  server_.On("/login", Respond(200,
                               "{\"access_token\":\"tok-1\",\"expires\":3600,"
                               "\"user\":{\"id\":\"7\"},\"user.id\":\"dotted\",\"refresh\":null}"));
  server_.On("/me", [](const ReceivedRequest& s) {
    return Respond(200, "{\"auth\":\"" + s.Header("Authorization").value_or("") + "\"}");
  });
  // Each rule maps a hold key to a member of the answer: token takes access_token, so the hold
  // gains tok-1. The rules exp and nested point at a number and an object, so they add no key. The
  // rule refresh meets a null, which leaves the stored "old" in place rather than erasing it.
  conf("ships/prod.json",
       "{\"crew\":{\"base\":\"" + server_.Url("") +
           "\"},\"plunder\":{\"login\":{\"token\":\"access_token\",\"exp\":\"expires\","
           "\"id\":\"user.id\",\"refresh\":\"refresh\",\"nested\":\"user\"}}}");
  conf("holds/prod.json", "{\"refresh\":\"old\"}");
  conf("quests/login", "POST {{.Crew.base}}/login\n{\"user\":\"{{.Args.Arg0}}\"}\n");
  conf("quests/me", "Authorization: Bearer {{.Hold.token}}\nGET {{.Crew.base}}/me\n");

  auto login = run({"login", "prod", "alice"});
  EXPECT_EQ(login.status, 0) << login.err;
  // Only top-level strings are captured; a dotted key is looked up as written.
  EXPECT_EQ(read("holds/prod.json"),
            "{\"id\":\"dotted\",\"refresh\":\"old\",\"token\":\"tok-1\"}\n");
  EXPECT_EQ(server_.Requests().back().body, "{\"user\":\"alice\"}");

  // The extra word x is needed though the quest ignores it: with prod alone after the quest, prod
  // would be an argument and not the ship.
  auto me = run({"me", "prod", "x"});
  EXPECT_EQ(me.status, 0) << me.err;
  EXPECT_EQ(me.out, "{\"auth\":\"Bearer tok-1\"}\n");

  auto value = run({"-h", "prod", "token"});
  EXPECT_EQ(value.status, 0);
  EXPECT_EQ(value.out, "tok-1\n");
}

TEST_F(Ships, HoldIsWrittenCompactSortedAndEscaped) {
  // Two layers of escapes meet here: C++ turns each doubled backslash into one, and the JSON
  // reader then decodes what is left. The captured value thus holds a real U+2028, a control byte,
  // a tab, a quote, a backslash, a backspace and a form feed.
  server_.On("/v", Respond(200, "{\"v\":\"<a&b>\\u2028\\u0001\\t\\\"\\\\\\b\\f é\"}"));
  conf("ships/default.json", "{\"plunder\":{\"v\":{\"a\":\"v\"}}}");
  conf("holds/default.json", "{\n  \"b\" : \"x\",\n  \"B\": \"y\"\n}\ntrailing");
  conf("quests/v", "GET " + server_.Url("/v"));
  auto r = run({"v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("holds/default.json"),
            "{\"B\":\"y\",\"a\":\"\\u003ca\\u0026b\\u003e\\u2028\\u0001\\t\\\"\\\\\\u0008\\u000c "
            "é\",\"b\":\"x\"}\n");
}

TEST_F(Ships, NewHoldIsPrivateAndASaveNarrowsAWiderMode) {
  whoQuest("q");
  conf("ships/default.json", "{}");
  auto r = run({"q"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A finished run saves the hold even when no rule captured a value, so a hold with no keys
  // becomes an empty object and a line feed.
  EXPECT_EQ(read("holds/default.json"), "{}\n");
  struct stat st;
  ASSERT_EQ(stat(path("holds/default.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A hold left readable by others (by an older version, or by hand) loses
  // its group and other bits at the next save, captures or none.
  for (mode_t wide : {0644, 0640, 0666}) {
    SCOPED_TRACE(wide);
    ASSERT_EQ(chmod(path("holds/default.json").c_str(), wide), 0);
    EXPECT_EQ(run({"q"}).status, 0);
    ASSERT_EQ(stat(path("holds/default.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(Ships, SymlinkedHoldStaysALinkAndItsTargetIsRewritten) {
  server_.On("/t", Respond(200, "{\"t\":\"new\"}"));
  conf("ships/default.json", "{\"plunder\":{\"t\":{\"t\":\"t\"}}}");
  conf("quests/t", "GET " + server_.Url("/t"));
  testing::WriteFile(tmp_.Join("elsewhere/hold.json"), "{\"t\":\"old\"}");
  // A relative link target is resolved from the directory of the link, not from the working
  // directory: two steps up from .kelp/holds lead to the directory that holds elsewhere.
  ASSERT_EQ(symlink("../../elsewhere/hold.json", path("holds/default.json").c_str()), 0);
  auto r = run({"t"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  // lstat describes the link itself. stat would follow it and report the target, so it could not
  // show that a save had replaced the link with a regular file.
  ASSERT_EQ(lstat(path("holds/default.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testing::ReadFile(tmp_.Join("elsewhere/hold.json")).value_or(""), "{\"t\":\"new\"}\n");
}

TEST_F(Ships, FailedHoldWriteKeepsTheOldHoldAndStillPrintsTheBody) {
  server_.On("/t", Respond(200, "{\"t\":\"new\"}"));
  conf("ships/default.json", "{\"plunder\":{\"t\":{\"t\":\"t\"}}}");
  conf("quests/t", "GET " + server_.Url("/t"));
  conf("holds/default.json", "{\"t\":\"old\"}\n");
  // No file may grow past 0 bytes: the write of the new hold fails.
  testing::RunOptions o;
  // After -c and its script, sh takes the next word as $0 and the rest as $@, so exec runs kelp
  // with the argument t under the limit. The limit covers files and not pipes, so the body can
  // still be printed. Passing it raises SIGXFSZ, which ends a process by default; the expected
  // message and status 1 require that kelp outlives it.
  o.args = {"-c", "ulimit -f 0; exec \"$0\" \"$@\"", testing::KelpBinary(), "t"};
  auto r = runProgram("/bin/sh", o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"t\":\"new\"}\n");
  EXPECT_EQ(r.err, "write .kelp/holds/default.json: File too large\n");
  EXPECT_EQ(read("holds/default.json"), "{\"t\":\"old\"}\n");
  EXPECT_FALSE(std::filesystem::exists(path("holds/.default.json.tmp")));
}

// The answer of a POST cannot be asked for again: a hold that cannot be saved
// once it has arrived fails the run after the body is printed. A removed
// hold is not made again.
TEST_F(Ships, HoldLostDuringTheRunStillPrintsTheAnswer) {
  const std::string hold = path("holds/default.json");
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas that capture nothing, so the path is handed in
    // as an argument.
    void (*spoil)(const std::string& hold);
    const char* err;
  };
  const Case cases[] = {
      {"removed", [](const std::string& h) { unlink(h.c_str()); },
       "open .kelp/holds/default.json: No such file or directory\n"},
      {"replaced by a directory",
       [](const std::string& h) {
         unlink(h.c_str());
         mkdir(h.c_str(), 0700);
       },
       "hold file .kelp/holds/default.json is not a regular file (a directory)\n"},
  };
  conf("ships/default.json", "{\"plunder\":{\"t\":{\"t\":\"t\"}}}");
  conf("quests/t", "POST " + server_.Url("/t") + "\norder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(hold);
    conf("holds/default.json", "{\"t\":\"old\"}\n");
    // The handler spoils the hold while kelp waits for the answer, which is after the run has
    // begun and before it can save a capture. Setting it again for each case binds it to the
    // current c; both references stay valid because run returns before the loop moves on.
    server_.On("/t", [&](const ReceivedRequest&) {
      c.spoil(hold);
      return Respond(201, "{\"t\":\"new\"}");
    });
    auto r = run({"t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"t\":\"new\"}\n");
    EXPECT_EQ(r.err, c.err);
    // The check asks for a regular file, not for existence, because the second case rightly leaves
    // its directory behind.
    EXPECT_FALSE(std::filesystem::is_regular_file(hold));  // nothing made in its place
  }
}

TEST_F(Ships, ParallelRunsKeepEveryCapture) {
  constexpr int kRuns = 16;
  server_.On("/cap", [](const ReceivedRequest& s) {
    // The target /cap?i=3 gives i = "3" and the answer {"m3":"v3"}, so just one of the 16 rules
    // finds its member in each run. A run that wrote back only the hold it had read at its start
    // could wipe out keys saved by the others meanwhile.
    std::string i = s.target.substr(s.target.find('=') + 1);
    return Respond(200, "{\"m" + i + "\":\"v" + i + "\"}");
  });
  std::string rules;
  for (int i = 0; i < kRuns; ++i) {
    // The inner parentheses make the right operand a std::string. Without them the code would add
    // two character pointers, which does not compile.
    rules += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":\"m" + std::to_string(i) + "\"");
  }
  conf("ships/p.json", "{\"plunder\":{\"cap\":{" + rules + "}}}");
  conf("quests/cap", "GET " + server_.Url("/cap?i={{.Args.Arg0}}"));
  ASSERT_EQ(run({"-C", "p"}).status, 0);  // creates the hold

  std::vector<std::vector<std::string>> args;
  args.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) args.push_back({"cap", "p", std::to_string(i)});
  const auto results = runAtOnce(args);
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(results[i].status, 0) << i << ": " << results[i].err;
  const std::string hold = read("holds/p.json");
  for (int i = 0; i < kRuns; ++i) {
    // The quotes around key and value keep numbers apart: the text for run 1 cannot match inside
    // the entry of run 11.
    std::string kv = "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"";
    EXPECT_NE(hold.find(kv), std::string::npos) << kv << " in " << hold;
  }
}

TEST_F(Ships, ShipFilesDecodeLenientlyWhereNothingIsLost) {
  conf("quests/show", "POST " + server_.Url("/echo") + "\n{{.Crew}} {{.PlunderRules}}");
  struct Case {
    const char* name;
    std::string file;
    std::string out;
  };
  // An entry whose value has no text keeps its key: null and the empty array both print as a bare
  // "c:" or "e:". A crew of the wrong type is dropped without harming plunder beside it, and a
  // repeated member is applied in file order, so the later null clears the earlier map.
  const Case cases[] = {
      {"the literal null", "null", "map[] map[]\n"},
      {"an empty file", "", "map[] map[]\n"},
      {"crew not an object", "{\"crew\":\"x\",\"plunder\":{\"q\":{\"k\":\"r\"}}}",
       "map[] map[q:map[k:r]]\n"},
      {"numbers and booleans are their JSON text, null is empty",
       "{\"crew\":{\"a\":1,\"b\":\"x\",\"c\":null,\"d\":true,\"e\":[]}}",
       "map[a:1 b:x c: d:true e:] map[]\n"},
      {"member names ignore case", "{\"CREW\":{\"a\":\"1\"},\"Plunder\":{\"q\":null}}",
       "map[a:1] map[q:map[]]\n"},
      {"null member empties the map", "{\"crew\":{\"a\":\"1\"},\"crew\":null}", "map[] map[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("ships/s.json", c.file);
    auto r = run({"show", "s", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(run({"-C", "s"}).status, 0);
  }
}

TEST_F(Ships, LoadFailuresEndTheRunBeforeAnythingIsSent) {
  whoQuest("q");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string err;
  };
  // Rules are templates that are expanded while the ship loads. An unclosed {{ fails at parsing,
  // whereas {{.Nope}} parses and fails only when run, because the record has no such field.
  const Case cases[] = {
      {"rule does not parse",
       "{\"plunder\":{\"q\":{\"t\":\"{{\"}}}",
       {"q"},
       "Error parsing plunder rule: q.t\n"},
      {"rule fails to run",
       "{\"plunder\":{\"q\":{\"t\":\"{{.Nope}}\"}}}",
       {"q"},
       "Error executing plunder rule: q.t\n->"},
      {"quest file missing", "{}", {"absent"}, "Quest file (absent) not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("ships/default.json", c.file);
    // The server's list of requests grows over the whole test, so each case compares it with the
    // count taken just before its run.
    size_t before = server_.Requests().size();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // execution error goes on after "->" with details that are not pinned here.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(server_.Requests().size(), before);
  }
  // The last case left {} in the default ship, so the check passes here before the broken rule is
  // put back.
  auto v = run({"-C", "default"});
  EXPECT_EQ(v.status, 0);
  conf("ships/default.json", "{\"plunder\":{\"q\":{\"t\":\"{{\"}}}");
  EXPECT_EQ(run({"-C", "default"}).err, "Error loading ship: Error parsing plunder rule: q.t\n");
  EXPECT_EQ(run({"-C", "absent"}).err, "Error loading ship: Ship File not Found\n");
}

TEST_F(Ships, HoldValueCommandPrintsOneValue) {
  conf("ships/s.json", "{}");
  conf("holds/s.json", "{\"empty\":\"\",\"k\":\"v\"}");
  // An empty value counts as found: it gives status 0 and a blank line, so callers can tell it
  // from an absent key by the status as well as by the output.
  const RunCase cases[] = {
      {"present", {"-h", "s", "k"}, 0, "v\n", ""},
      {"empty value prints an empty line", {"-h", "s", "empty"}, 0, "\n", ""},
      {"absent key", {"-h", "s", "nope"}, 1, "", "No value for 'nope' found\n"},
      {"no key", {"-h", "s"}, 1, "", "Hold key must be provided.\n"},
      {"no ship", {"-h", "x", "k"}, 1, "", "Ship File not Found\n"},
  };
  runCases(cases);
  // Loading the ship creates its missing hold.
  conf("ships/fresh.json", "{}");
  EXPECT_EQ(run({"-h", "fresh", "k"}).err, "No value for 'k' found\n");
  EXPECT_EQ(read("holds/fresh.json"), "");
}

TEST_F(Ships, EditShipAndHoldOpenTheEditor) {
  testing::WriteFile(tmp_.Join("bin/ed"),
                     "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/edited\"\n");
  chmod(tmp_.Join("bin/ed").c_str(), 0755);
  std::map<std::string, std::optional<std::string>> env = {{"EDITOR", tmp_.Join("bin/ed")}};
  EXPECT_EQ(run({"-E", "s"}, env).status, 0);
  EXPECT_EQ(run({"-H", "s"}, env).status, 0);
  EXPECT_EQ(testing::ReadFile(tmp_.Join("bin/edited")).value_or(""),
            ".kelp/ships/s.json\n.kelp/holds/s.json\n");
  // kelp makes the new hold, private, before the editor sees it.
  EXPECT_EQ(read("holds/s.json"), "");
  struct stat st;
  // The script never touches the file it is given, so the mode seen here is the one kelp set.
  ASSERT_EQ(stat(path("holds/s.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::map<std::string, std::optional<std::string>> none = {{"EDITOR", "no-such-editor"}};
  auto e = run({"-E", "s"}, none);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err,
            "Error editing Ship (s): cannot start \"no-such-editor\": No such file or directory\n");
  auto h = run({"-H", "s"}, none);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.err,
            "Error editing Hold (s): cannot start \"no-such-editor\": No such file or directory\n");
}

}  // namespace
}  // namespace kelp::e2e
