// Start-up, options, modes, the configuration directory bootstrap and the
// listings, seen from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/testing/kelp_usage.h"
#include "internal/testing/process.h"
#include "tests/e2e/fixture.h"

namespace kelp {
namespace {

using testing::RunKelp;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

using testing::kKelpUsageBody;

// A configuration directory with the three subdirectories, in a temp dir
// that is also the working directory of the runs.
class Conf : public e2e::KelpTest {
 protected:
  // A run with `input` on its standard input.
  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.args = std::move(args);
    o.input = std::move(input);
    return runWith(o);
  }
};

TEST_F(Conf, OptionErrorsPrintTheMessageAndTheUsageAndExitTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {"unknown", {"-x"}, "flag provided but not defined: -x"},
      {"combined letters are one name", {"-lL"}, "flag provided but not defined: -lL"},
      {"text option without value", {"-d"}, "flag needs an argument: -d"},
      {"lone -h is a text option", {"-h"}, "flag needs an argument: -h"},
      {"bad boolean", {"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {"three dashes", {"---x"}, "bad flag syntax: ---x"},
      {"empty name", {"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.args = c.args;
    o.argv0 = "kelp";
    RunResult r = runWith(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.first_line + "\nUsage of kelp:\n" + kKelpUsageBody);
  }
}

TEST_F(Conf, HelpPrintsTheUsageWithTheProgramPathAndExitsZero) {
  for (const char* help : {"-help", "--help"}) {
    SCOPED_TRACE(help);
    RunOptions o;
    o.args = {help};
    o.argv0 = "./bin/kelp";
    RunResult r = runWith(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("Usage of ./bin/kelp:\n") + kKelpUsageBody);
  }
}

TEST_F(Conf, ModesFollowTheirPrecedence) {
  WriteFile(tmp_.Join(".kelp/quests/q"), "{{.Crew.x}}");
  WriteFile(tmp_.Join(".kelp/ships/s.json"), "{}");
  constexpr std::nullopt_t kAny = std::nullopt;
  const RunCase cases[] = {
      {"no arguments runs and lacks a quest", {}, 1, "", "No Quest Given\n"},
      {"-c wins over -e", {"-e", "q", "-c", "q"}, 1, "", kAny},  // err checked by prefix below
      {"-l wins over -H", {"-H", "s", "-l"}, 0, "q\n", kAny},
      {"-L wins over -h", {"-h", "s", "-L"}, 0, "s\n", kAny},
      {"-l wins over -L", {"-L", "-l"}, 0, "q\n", kAny},
      {"empty -c is no -c", {"-c=", "-l"}, 0, "q\n", kAny},
      {"-h without key", {"-h", "s"}, 1, "", "Hold key must be provided.\n"},
      {"options stop at the first positional", {"-l=false", "q", "-l"}, 1, "", kAny},
      {"last repeated value wins", {"-l", "-l=false", "-L"}, 0, "s\n", kAny},
      {"-- ends the options", {"--", "-l"}, 1, "", kAny},
  };
  runCases(cases);
  RunResult v = run({"-e", "q", "-c", "q"});
  EXPECT_EQ(v.err.rfind("Error loading quest: Error executing Quest template: q\n->", 0), 0u)
      << v.err;
}

TEST_F(Conf, ListingsShowQuestsAndShipsDepthFirst) {
  WriteFile(tmp_.Join(".kelp/quests/login"), "GET x\n");
  WriteFile(tmp_.Join(".kelp/quests/api/me"), "GET x\n");
  WriteFile(tmp_.Join(".kelp/quests/api/items/create"), "GET x\n");
  WriteFile(tmp_.Join(".kelp/ships/default.json"), "{}");
  WriteFile(tmp_.Join(".kelp/ships/prod.json"), "{}");
  WriteFile(tmp_.Join(".kelp/ships/notes.txt"), "");
  WriteFile(tmp_.Join(".kelp/ships/x.json.json"), "{}");

  RunResult q = run({"-l"});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "api\napi/items\napi/items/create\napi/me\nlogin\n");
  RunResult s = run({"-L"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "default\nnotes.txt\nprod\nx.json\n");

  // However the configuration directory is written, the listings give the
  // bare names that runs and the completions take.
  ASSERT_EQ(mkdir(tmp_.Join("a").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string dir;
  };
  const Case forms[] = {
      {"trailing slash", ".kelp/"},
      {"leading dot", "./.kelp"},
      {"doubled slash", ".kelp//"},
      {"dot-dot", "a/../.kelp"},
      {"absolute", tmp_.Join(".kelp")},
      {"absolute, doubled slash inside", tmp_.path() + "//.kelp/"},
  };
  for (const Case& f : forms) {
    SCOPED_TRACE(f.name);
    RunResult fq = run({"-d", f.dir, "-l"});
    EXPECT_EQ(fq.status, 0);
    EXPECT_EQ(fq.out, q.out);
    EXPECT_EQ(fq.err, "");
    RunResult fs = run({"-d", f.dir, "-L"});
    EXPECT_EQ(fs.status, 0);
    EXPECT_EQ(fs.out, s.out);
    EXPECT_EQ(fs.err, "");
  }
}

TEST_F(Conf, ListingOfAMissingDirectoryIsEmpty) {
  std::filesystem::remove_all(tmp_.Join(".kelp/quests"));
  RunResult r = run({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Conf, BootstrapCreatesTheDirectoriesOnYes) {
  for (const char* answer : {"y\n", "Y\n", "  y  \r\n"}) {
    SCOPED_TRACE(answer);
    TempDir where;
    RunOptions o;
    o.args = {"-d", where.Join("conf"), "-l"};
    o.input = answer;
    RunResult r = RunKelp(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Create configuration directories (" + where.Join("conf") + ")? [n]: \n");
    for (const char* sub : {"conf", "conf/quests", "conf/ships", "conf/holds"}) {
      struct stat st;
      ASSERT_EQ(stat(where.Join(sub).c_str(), &st), 0) << sub;
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0077, 0u) << sub;  // 0700 less the umask
    }
  }
}

TEST_F(Conf, BootstrapAsksOnTheTerminalWhenOnlyStandardInputIsOne) {
  // script(1) runs the shell line on a new terminal and copies what that
  // terminal shows to its own standard output; the typed answer is echoed.
  const std::string question = "Create configuration directories (conf)? [n]: ";
  struct Case {
    const char* name;
    std::string redirect;  // of the kelp command inside script
    bool on_terminal;      // where the question shows: the terminal, or out.txt
  };
  const Case cases[] = {
      {"standard output captured", " > out.txt", true},
      {"both on the terminal", "", true},
      {"neither a terminal", " < answer > out.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir where;
    WriteFile(where.Join("answer"), "y\n");
    RunOptions o;
    o.cwd = where.path();
    o.input = "y\n";
    o.args = {"-qec", "'" + testing::KelpBinary() + "' -d conf -L" + c.redirect, "/dev/null"};
    RunResult r = testing::Run("/usr/bin/script", o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(question) != std::string::npos, c.on_terminal) << r.out;
    if (!c.redirect.empty()) {
      EXPECT_EQ(testing::ReadFile(where.Join("out.txt")), c.on_terminal ? "" : question + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_directory(where.Join("conf/holds")));
  }
}

TEST_F(Conf, BootstrapRefusesAnythingButYes) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
  };
  const Case cases[] = {{"end of input", std::nullopt},
                        {"empty line", "\n"},
                        {"no", "n\n"},
                        {"yes spelled out", "yes\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir where;
    RunOptions o;
    o.args = {"-d", where.Join("conf"), "-L"};
    o.input = c.input;
    RunResult r = RunKelp(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Configuration directory doesn't exist\n");
    EXPECT_FALSE(std::filesystem::exists(where.Join("conf")));
  }
}

TEST_F(Conf, BootstrapOverARegularFileReportsTheCreationError) {
  WriteFile(tmp_.Join("plain"), "");
  RunResult r = run({"-d", "plain", "-l"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Create configuration directories (plain)? [n]: \n");
  EXPECT_EQ(r.err, "mkdir plain: File exists\n");
}

TEST_F(Conf, AnEmptyDirectoryNameIsRefusedWithoutAsking) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", "", "-l"}, std::vector<std::string>{"-d=", "me"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = run(args, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Configuration directory name is empty\n");
  }
}

TEST_F(Conf, TextOptionTakesTheNextArgumentEvenWithADash) {
  // -d takes "-v" as its value; that directory does not exist, so kelp asks.
  RunResult r = run({"-d", "-v", "-l"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Create configuration directories (-v)? [n]: \n");
}

}  // namespace
}  // namespace kelp
