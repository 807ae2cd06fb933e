// Editing quests: the editor is started on the quest's path, the directories
// of a new quest are made first, names that lead out of the quests directory
// are refused, and every failure ends with status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::Tree;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs kelp's -e, -E and -H modes with shell scripts in place of an editor and checks what happens
// around them. SetUp writes the shared scripts to bin/ in the test's directory, and editor()
// builds an environment whose PATH finds them there. These scripts append their first argument to
// bin/log, so the tests with a table of cases empty that log before each run and read it back
// through started() afterwards. Exit status, output, log and the files on disk together show
// whether the editor ran, on which path, and what was left behind.
class Edits : public KelpTest {
 protected:
  void SetUp() override {
    KelpTest::SetUp();
    // Logs its argument, then saves a quest there as a user would; what it
    // says on standard error is discarded.
    script("editor",
           "printf '%s\\n' \"$1\" >> " + log() + "\nprintf 'GET x\\n' > \"$1\"\necho oops >&2\n");
    script("failing-editor", "printf '%s\\n' \"$1\" >> " + log() + "\nexit 3\n");
    // The shell sends signal 9 to itself, so the run sees a death by signal and not an exit
    // status.
    script("killed-editor", "printf '%s\\n' \"$1\" >> " + log() + "\nkill -9 $$\n");
    // umask hands back the old mask only when a new one is set, so it is set to 0 and restored at
    // once. It belongs to the whole process: left at 0, files made later would get wider
    // permissions.
    const mode_t mask = umask(0);
    umask(mask);
    // A mask of 022 gives 0755 here, a mask of 077 gives 0700.
    dir_mode_ = 0755 & ~mask;
  }

  // A failed ASSERT_EQ leaves only this helper, not the test that called it; it also requires the
  // return type to stay void.
  void script(const std::string& name, const std::string& body) {
    testing::WriteFile(tmp_.Join("bin/" + name), "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(tmp_.Join("bin/" + name).c_str(), 0755), 0);
  }
  std::string log() { return tmp_.Join("bin/log"); }
  // The paths the editors were started on, one a line.
  std::string started() { return testing::ReadFile(log()).value_or(""); }
  // A nullopt stands for EDITOR being unset, as opposed to empty. bin comes first in PATH so that
  // a bare name finds the test's script; the system directories follow for tools such as grep,
  // which one script calls.
  Env editor(std::optional<std::string> name) {
    return {{"EDITOR", std::move(name)}, {"PATH", tmp_.Join("bin") + ":/usr/bin:/bin"}};
  }
  // Permission bits of a directory below .kelp, or -1 when there is none.
  int dirMode(const std::string& rel) {
    struct stat st;
    if (stat(path(rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    // The mask keeps the setuid, setgid and sticky bits as well, so a directory with mode 02755
    // does not pass for 0755.
    return static_cast<int>(st.st_mode & 07777);
  }

  // Mode expected of a directory the run makes: 0755 less the umask, which a child process
  // inherits from the test.
  int dir_mode_ = 0;
};

// The cases share one tree and run in order, so those that expect new directories use names no
// earlier case has made.
TEST_F(Edits, EditorIsStartedOnTheQuestPathAndMissingDirectoriesAreMadeFirst) {
  conf("quests/api/old", "GET x\n");
  struct Case {
    const char* name;
    std::string quest;
    // Where the quest lands once empty, dot and dot-dot elements are resolved: "a//./b/new"
    // becomes a/b/new.
    std::string file;               // below .kelp/quests
    std::vector<std::string> made;  // directories below .kelp/quests
  };
  // In "c/../d/new" the group c is made although no quest lands in it: the system walks through c
  // to resolve "..", so the path opens only if c exists.
  const Case cases[] = {
      {"plain name", "q", "q", {}},
      {"existing quest in a group", "api/old", "api/old", {}},
      {"new quest in an existing group", "api/new", "api/new", {}},
      {"new groups", "sub/dir/new", "sub/dir/new", {"sub", "sub/dir"}},
      {"empty and dot elements", "a//./b/new", "a/b/new", {"a", "a/b"}},
      {"a dot-dot that stays inside", "c/../d/new", "d/new", {"c", "d"}},
      {"an absolute name stays below quests", "/abs/new", "abs/new", {"abs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append, so without this the path of the case before would still be in the log.
    testing::WriteFile(log(), "");
    auto r = run({"-e", c.quest}, editor("editor"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The editor gets the name as typed, not the resolved path: for "/abs/new" the log reads
    // .kelp/quests//abs/new.
    EXPECT_EQ(started(), ".kelp/quests/" + c.quest + "\n");
    EXPECT_EQ(read("quests/" + c.file), "GET x\n");
    for (const std::string& d : c.made) EXPECT_EQ(dirMode("quests/" + d), dir_mode_) << d;
  }
}

TEST_F(Edits, FailuresPrintTheErrorExitOneAndLeaveNothingBehind) {
  // A plain file where "file/new" needs a directory, so that making the group fails.
  conf("quests/file", "GET x\n");
  conf("quests/q", "GET x\n");
  struct Case {
    const char* name;
    std::string quest;
    std::optional<std::string> editor;
    std::string err;
    bool started;  // whether the editor ran
  };
  // A name is refused as soon as it climbs above quests, wherever it ends. Counting depth,
  // "a/../../x" goes 1, 0, -1 and fails at -1, while "../quests/x" fails at its first element
  // although it would end inside again.
  const Case cases[] = {
      {"editor unset", "q", std::nullopt, "Error editing Quest (q): EDITOR is not set\n", false},
      {"editor empty", "q", "", "Error editing Quest (q): EDITOR is not set\n", false},
      {"editor only blanks", "q", " \t ", "Error editing Quest (q): EDITOR is not set\n", false},
      {"editor not found", "q", "no-such-editor",
       "Error editing Quest (q): cannot start \"no-such-editor\": No such file or directory\n",
       false},
      {"split, first word not found", "q", "no-such-editor -w",
       "Error editing Quest (q): cannot start \"no-such-editor\": No such file or directory\n",
       false},
      {"editor fails", "q", "failing-editor",
       "Error editing Quest (q): \"failing-editor\" exited with status 3\n", true},
      {"editor killed", "q", "killed-editor",
       "Error editing Quest (q): \"killed-editor\" was killed by signal 9\n", true},
      {"new groups, editor not found", "sub/dir/new", "no-such-editor",
       "Error editing Quest (sub/dir/new): cannot start \"no-such-editor\": No such file or "
       "directory\n",
       false},
      {"new groups, editor fails", "sub/dir/new", "failing-editor",
       "Error editing Quest (sub/dir/new): \"failing-editor\" exited with status 3\n", true},
      {"climbs out", "../x", "editor",
       "Error editing Quest (../x): the name leads out of .kelp/quests\n", false},
      {"climbs out after going down", "a/../../x", "editor",
       "Error editing Quest (a/../../x): the name leads out of .kelp/quests\n", false},
      {"climbs out and back in", "../quests/x", "editor",
       "Error editing Quest (../quests/x): the name leads out of .kelp/quests\n", false},
      {"names the configuration directory", "..", "editor",
       "Error editing Quest (..): the name leads out of .kelp/quests\n", false},
      {"climbs out below new groups", "n/m/../../../x", "editor",
       "Error editing Quest (n/m/../../../x): the name leads out of .kelp/quests\n", false},
      {"a file where a group should be", "file/new", "editor",
       "Error editing Quest (file/new): mkdir .kelp/quests/file: Not a directory\n", false},
  };
  // Everything in the working directory but the editors' log.
  auto files = [this] {
    auto t = Tree(tmp_.path());
    // The log does not exist yet at the first snapshot and differs from case to case, so leaving
    // it in would make equal trees look different.
    t.erase("bin/log");
    return t;
  };
  // One snapshot serves all cases, so groups made for a new quest must be gone again after its
  // edit fails.
  const auto before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(log(), "");
    auto r = run({"-e", c.quest}, editor(c.editor));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(started(), c.started ? ".kelp/quests/" + c.quest + "\n" : "");
    EXPECT_EQ(files(), before);
  }
}

// A group that holds a saved quest is not removed after a failure, so what the user wrote survives
// the editor's nonzero status.
TEST_F(Edits, GroupsTheEditorSavedIntoStayWhenItFails) {
  script("saves-then-fails", "printf 'GET x\\n' > \"$1\"\nexit 1\n");
  auto r = run({"-e", "g/h/new"}, editor("saves-then-fails"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error editing Quest (g/h/new): \"saves-then-fails\" exited with status 1\n");
  EXPECT_EQ(read("quests/g/h/new"), "GET x\n");
  EXPECT_EQ(dirMode("quests/g"), dir_mode_);
}

TEST_F(Edits, EditorValueIsSplitAtWhiteSpaceOnlyWhenItNamesNoProgramAsAWhole) {
  // Records every argument it was given, each in brackets.
  const std::string record =
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> " + log() + "\necho >> " + log() + "\n";
  script("ed", record);
  // Since ed is on PATH too, splitting "ed it" too early would still start a program, but the log
  // would then read [it][.kelp/quests/q].
  script("ed it", record);  // a name with a space, on PATH
  testing::WriteFile(tmp_.Join("my tools/ed"), "#!/bin/sh\n" + record);  // a path with one
  ASSERT_EQ(chmod(tmp_.Join("my tools/ed").c_str(), 0755), 0);
  conf("ships/s.json", "{}");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string editor;
    std::string argv;  // as recorded
  };
  // Splitting is all that happens to the value: quotes stay part of their words, $HOME is not
  // expanded and the semicolon is an ordinary argument. The path comes last, after any options.
  const Case cases[] = {
      {"one name", {"-e", "q"}, "ed", "[.kelp/quests/q]"},
      {"a name and an option", {"-e", "q"}, "ed --wait", "[--wait][.kelp/quests/q]"},
      {"runs of blanks and tabs", {"-e", "q"}, "  ed \t-u   NONE ", "[-u][NONE][.kelp/quests/q]"},
      {"a path and an option", {"-e", "q"}, tmp_.Join("bin/ed") + " -t", "[-t][.kelp/quests/q]"},
      {"no shell interprets the words",
       {"-e", "q"},
       "ed $HOME `id` ; '*' \"a\"",
       "[$HOME][`id`][;]['*'][\"a\"][.kelp/quests/q]"},
      {"a name with a space that is on PATH", {"-e", "q"}, "ed it", "[.kelp/quests/q]"},
      {"a path with a space that exists",
       {"-e", "q"},
       tmp_.Join("my tools/ed"),
       "[.kelp/quests/q]"},
      {"a ship", {"-E", "s"}, "ed -w", "[-w][.kelp/ships/s.json]"},
      {"a hold", {"-H", "s"}, "ed -w", "[-w][.kelp/holds/s.json]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(log(), "");
    auto r = run(c.args, editor(c.editor));
    // The recording scripts save nothing, and that still counts as a successful edit.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(started(), c.argv + "\n");
  }
  // The reasons of a failed edit follow each mode's fixed text.
  EXPECT_EQ(run({"-E", "s"}, editor(std::nullopt)).err,
            "Error editing Ship (s): EDITOR is not set\n");
  // The message names the program alone, without its option.
  EXPECT_EQ(run({"-H", "s"}, editor("failing-editor -x")).err,
            "Error editing Hold (s): \"failing-editor\" exited with status 3\n");
}

TEST_F(Edits, EditorStartsWithSigpipeAndSigxfszAtTheirDefaults) {
  // kelp ignores both for itself; an editor inheriting that would, for one,
  // leave `yes | head` run from inside it spinning on a closed pipe.
  script("signals", "grep '^SigIgn:' /proc/$$/status > " + log() + "\n");
  // Ignored signals stay ignored across exec, unlike handlers, so the script's own SigIgn line
  // shows what it inherited. $$ is the shell's process, not grep's.
  ASSERT_EQ(run({"-e", "q"}, editor("signals")).status, 0);
  const std::string line = started();
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  // The mask is hexadecimal and follows the 7 characters of "SigIgn:"; stoull skips the white
  // space between them.
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, which makes its bit 0x1000.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
}

}  // namespace
}  // namespace kelp::e2e
