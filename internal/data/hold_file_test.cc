// The hold file protocol on real files in a temporary directory: creation,
// reading, and the locked rewrite with its merge, mode, link and failure
// rules. Crashes and parallel runs are covered by the whole-program fault
// tests.
#include "internal/data/hold_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "internal/testing/process.h"

namespace kelp::data {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The hold starts with a member of its own, so adding can be told from replacing: "members"
// overwrites "old" and brings in "a", while empty text, white space, null and a missing file leave
// the map as it was. Text after the closing brace does not stop the object before it from loading.
TEST(HoldFile, LoadAddsTheMembersOrCreatesAMissingFilePrivate) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    StringMap want;       // starting from {"old": "o"}
  } cases[] = {
      {"missing", nullptr, {{"old", "o"}}},
      {"members", "{\"a\":\"1\",\"old\":\"new\"}\n", {{"a", "1"}, {"old", "new"}}},
      {"empty", "", {{"old", "o"}}},
      {"white space", " \n\t", {{"old", "o"}}},
      {"null", "null\n", {{"old", "o"}}},
      {"object followed by text", "{\"a\":\"1\"} trailing, {", {{"a", "1"}, {"old", "o"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Join("h.json");
    if (c.content != nullptr) WriteFile(path, c.content);
    StringMap hold = {{"old", "o"}};
    HoldStamp stamp;
    ASSERT_TRUE(LoadHoldFile(path, &hold, &stamp).ok());
    EXPECT_EQ(hold, c.want);
    // Both ways through the load set the stamp: a file just created is stamped from its still open
    // descriptor, an existing one before its bytes are read.
    EXPECT_TRUE(stamp.known);
    // ReadFile gives no value for a file that is not there, so the comparison with "" also proves
    // that the missing hold was created.
    EXPECT_EQ(ReadFile(path), c.content == nullptr ? "" : c.content);
    if (c.content == nullptr) {
      EXPECT_EQ(testing::ModeOf(path) & 07777, 0600u);
    }
  }
}

TEST(HoldFile, LoadRefusesTextThatIsNotAHoldAndLeavesItAlone) {
  struct Case {
    const char* name;
    const char* content;
    // Columns start at 1 and point at the offending character, or one past the end when the text
    // stops: the cut-short case has 14 characters and reports column 15. A two-byte character
    // counts as one column, so the x after the two accented letters is at column 11, though it is
    // the 13th byte.
    const char* error;  // after "hold file PATH "
  } cases[] = {
      {"trailing comma", "{\"token\":\"abc\",\"x\":\"y\",}",
       "is not valid JSON: expected '\"' at line 1, column 24"},
      {"cut short", "{\"token\":\"abc\"",
       "is not valid JSON: the text ends inside an object at line 1, column 15"},
      {"second line", "{\n  \"a\": \"1\"\n  \"b\": \"2\"\n}",
       "is not valid JSON: expected ',' or '}' at line 3, column 3"},
      {"columns count characters", "{\"\xC3\xA9\xC3\xA9\":\"1\" x}",
       "is not valid JSON: expected ',' or '}' at line 1, column 11"},
      {"a list", "[{\"a\":\"1\"}]",
       "is not a JSON object of strings: found a list at line 1, column 1"},
      {"a number member", "{\"a\":\"1\",\"port\": 8080}",
       "is not a JSON object of strings: the value of \"port\" is a number at line 1, column 18"},
      {"a null member", "{\"a\":null}",
       "is not a JSON object of strings: the value of \"a\" is null at line 1, column 6"},
      {"not JSON", "token=abc", "is not valid JSON: expected a value at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Join("h.json");
    WriteFile(path, c.content);
    // A mode other than the 0600 a save would leave, so a load that tightened or replaced the file
    // would show in the mode check below.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    StringMap hold = {{"old", "o"}};
    HoldStamp stamp;
    Status st = LoadHoldFile(path, &hold, &stamp);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "hold file " + path + " " + c.error);
    // The number case has a valid "a" before the bad "port", so this also checks that members
    // decoded ahead of an error do not reach the caller's map.
    EXPECT_EQ(hold, (StringMap{{"old", "o"}}));
    EXPECT_EQ(ReadFile(path), c.content);
    EXPECT_EQ(testing::ModeOf(path) & 07777, 0640u);
  }
}

// The kinds reach the same message by two ways. A directory cannot be opened for writing, so the
// kind comes from the Stat in openError; a FIFO opens without waiting for a peer thanks to
// O_NONBLOCK, and is refused by the check after Fstat.
TEST(HoldFile, LoadRefusesFilesOfOtherKindsAtOnceAndLeavesThemAlone) {
  struct Case {
    const char* name;
    int (*make)(const std::string& path);
    const char* kind;
  } cases[] = {
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); }, "a directory"},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }, "a FIFO"},
      {"socket", [](const std::string& p) { return testing::BindUnixSocket(p); }, "a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Join("h.json");
    ASSERT_EQ(c.make(path), 0);
    // Kept with its file type bits, unlike the masked modes elsewhere, so that putting a regular
    // file in its place would be noticed too.
    const mode_t before = testing::ModeOf(path);
    StringMap hold = {{"old", "o"}};
    HoldStamp stamp;
    Status st = LoadHoldFile(path, &hold, &stamp);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "hold file " + path + " is not a regular file (" + c.kind + ")");
    EXPECT_EQ(hold, (StringMap{{"old", "o"}}));
    EXPECT_EQ(testing::ModeOf(path), before);
  }
}

TEST(HoldFile, MissingHoldIsMadeWithItsDirectoriesAndAnExistingOneIsKept) {
  TempDir tmp;
  const std::string grouped = tmp.Join("holds/team/deep/stage.json");
  ASSERT_EQ(mkdir(tmp.Join("holds").c_str(), 0700), 0);
  StringMap hold;
  HoldStamp stamp;
  // Two levels are missing here. Making "deep" fails with ENOENT, so makeParents first makes
  // "team" and then tries "deep" again; "holds" is already there and ends the climb.
  ASSERT_TRUE(LoadHoldFile(grouped, &hold, &stamp).ok());
  EXPECT_EQ(ReadFile(grouped), "");
  EXPECT_EQ(testing::ModeOf(grouped) & 07777, 0600u);
  EXPECT_EQ(testing::ModeOf(tmp.Join("holds/team")) & 07777, 0700u);
  EXPECT_EQ(testing::ModeOf(tmp.Join("holds/team/deep")) & 07777, 0700u);

  // Made ahead of an editor: a file (or a link) already there stays as it is.
  const std::string kept = tmp.Join("holds/kept.json");
  WriteFile(kept, "{\"a\":\"1\"}");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_EQ(symlink("nowhere", tmp.Join("holds/dangling.json").c_str()), 0);
  ASSERT_TRUE(CreateHoldFile(kept).ok());
  // O_CREAT with O_EXCL does not follow a link in the last place, even a dangling one: the open
  // fails with EEXIST, which counts as a hold already there, and "nowhere" is not made.
  ASSERT_TRUE(CreateHoldFile(tmp.Join("holds/dangling.json")).ok());
  EXPECT_EQ(ReadFile(kept), "{\"a\":\"1\"}");
  EXPECT_EQ(testing::ModeOf(kept) & 07777, 0640u);
  EXPECT_TRUE(S_ISLNK(testing::ModeOf(tmp.Join("holds/dangling.json"))));
  EXPECT_FALSE(ReadFile(tmp.Join("holds/nowhere")).has_value());

  WriteFile(tmp.Join("holds/file"), "");
  // A regular file stands where a directory is needed, so the open fails with ENOTDIR. Missing
  // directories are made only after ENOENT, which is why the error says "open" and not "mkdir".
  Status st = CreateHoldFile(tmp.Join("holds/file/x/y.json"));
  EXPECT_EQ(st.message(), "open " + tmp.Join("holds/file/x/y.json") + ": Not a directory");
}

// A hold loaded by this run, and another writer that may replace it.
class LoadedHold : public ::testing::Test {
 protected:
  void load(const std::string& content) {
    WriteFile(path, content);
    ASSERT_TRUE(LoadHoldFile(path, &hold, &stamp).ok());
  }
  // Another run saves between this run's load and its save.
  void replaceBehindTheRun(const std::string& content) {
    // The new file exists beside the old one before the rename, so its inode differs and the stamp
    // taken by load() no longer matches. That sends the save down the path that reads and merges.
    WriteFile(tmp.Join("other"), content);
    ASSERT_EQ(rename(tmp.Join("other").c_str(), path.c_str()), 0);
  }

  TempDir tmp;
  // Built from tmp, so it has to stay declared after it: members are initialized in the order of
  // their declaration.
  const std::string path = tmp.Join("h.json");
  StringMap hold;
  HoldStamp stamp;
};

TEST_F(LoadedHold, SaveAppliesTheCapturesToTheFileAsItIsNow) {
  load("{\"mine\":\"old\"}");
  replaceBehindTheRun("{ \"mine\": \"old\", \"theirs\": \"t\" }");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  hold["mine"] = "new";
  // The stamp is out of date, so the captures go onto the members read from the replaced file.
  // "theirs" therefore survives and also turns up in the caller's map, which the merged one
  // replaces.
  ASSERT_TRUE(SaveHoldFile(path, {{"mine", "new"}, {"<", "&"}}, stamp, &hold).ok());
  EXPECT_EQ(ReadFile(path), "{\"\\u003c\":\"\\u0026\",\"mine\":\"new\",\"theirs\":\"t\"}\n");
  EXPECT_EQ(hold, (StringMap{{"<", "&"}, {"mine", "new"}, {"theirs", "t"}}));
  EXPECT_EQ(testing::ModeOf(path) & 07777, 0600u) << "group and other bits are cleared";
  EXPECT_FALSE(ReadFile(tmp.Join(".h.json.tmp")).has_value()) << "temporary file left behind";
}

TEST_F(LoadedHold, SaveOfAnUnchangedFileWritesTheLoadedHoldWithoutReadingItAgain) {
  load("{\"a\":\"1\"}");
  // What this run holds, not what the file says, is what gets written.
  hold["b"] = "only in memory";
  ASSERT_TRUE(SaveHoldFile(path, {{"c", "3"}}, stamp, &hold).ok());
  EXPECT_EQ(ReadFile(path), "{\"a\":\"1\",\"b\":\"only in memory\",\"c\":\"3\"}\n");
  // The save replaced the file: a second save with the old stamp reads it.
  hold = {{"stale", "x"}};
  // The first save renamed a new inode into place, and the stamp still describes the old one. The
  // file is read again and the map passed in is discarded, so "stale" does not appear in the text.
  ASSERT_TRUE(SaveHoldFile(path, {{"d", "4"}}, stamp, &hold).ok());
  EXPECT_EQ(ReadFile(path), "{\"a\":\"1\",\"b\":\"only in memory\",\"c\":\"3\",\"d\":\"4\"}\n");
}

TEST_F(LoadedHold, SaveRefusesAFileAnotherWriterMadeInvalid) {
  load("{\"a\":\"1\"}");
  const std::string broken = "{\"a\":\"1\",}\n";
  replaceBehindTheRun(broken);
  // Decoding comes before any temporary file is made, so the refusal leaves the other writer's
  // bytes in place.
  Status st = SaveHoldFile(path, {{"a", "2"}}, stamp, &hold);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(),
            "hold file " + path + " is not valid JSON: expected '\"' at line 1, column 10");
  EXPECT_EQ(ReadFile(path), broken);
}

TEST_F(LoadedHold, SaveWritesNothingWhenTheFileHoldsItsBytesAlreadyPrivately) {
  const std::string kelps = "{\"a\":\"1\"}\n";  // as a save writes {a: 1}
  struct Case {
    const char* name;
    std::string content;  // loaded by this run
    mode_t mode;
    StringMap captured;
    const char* in_place;  // another writer's bytes, written into the file after the load
    bool rewritten;
  } cases[] = {
      {"nothing captured", kelps, 0600, {}, nullptr, false},
      {"the value it had", kelps, 0600, {{"a", "1"}}, nullptr, false},
      {"a changed byte", kelps, 0600, {{"a", "2"}}, nullptr, true},
      {"a wider mode", kelps, 0644, {}, nullptr, true},
      {"a stricter mode", kelps, 0400, {}, nullptr, true},
      {"not as kelp writes it", "{ \"a\": \"1\" }", 0600, {}, nullptr, true},
      // Same size, same members: only the bytes tell that the file changed.
      {"changed by another writer", kelps, 0600, {}, "{\"a\":\"1\"}\t", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.content);
    // Set before the load, because a chmod changes the ctime, which is part of the stamp.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // Loading adds to the map, and the fixture's map is shared by the cases.
    hold.clear();
    ASSERT_TRUE(LoadHoldFile(path, &hold, &stamp).ok());
    if (c.in_place != nullptr) {
      // "r+" does not truncate: ten bytes go over ten, so inode and size stay as loaded and just
      // the times in the stamp can differ.
      FILE* f = fopen(path.c_str(), "r+");
      ASSERT_NE(f, nullptr);
      ASSERT_GE(fputs(c.in_place, f), 0);
      ASSERT_EQ(fclose(f), 0);
    }
    // Both outcomes have to clear this away: a save with nothing to write unlinks it, and a
    // rewrite finds the name taken, unlinks it and opens it anew.
    WriteFile(tmp.Join(".h.json.tmp"), "left by a killed save");
    struct stat before;
    // Taken after the other writer's change, so a difference from the later status comes from the
    // save alone.
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    for (const auto& [k, v] : c.captured) hold[k] = v;
    ASSERT_TRUE(SaveHoldFile(path, c.captured, stamp, &hold).ok());
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(path), c.captured.count("a") != 0
                                  ? "{\"a\":\"" + std::string(c.captured.at("a")) + "\"}\n"
                                  : kelps);
    // A rewrite goes through a rename, so a new inode is the sign of one. The unchanged mtime
    // below rules out a write in place as well.
    EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
    if (!c.rewritten) {
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_EQ(after.st_mode & 07777, c.mode & 0600);
    EXPECT_FALSE(ReadFile(tmp.Join(".h.json.tmp")).has_value()) << "leftover kept";
  }
}

TEST(HoldFile, SaveReplacesALinksTargetAndOverwritesALeftoverTemporaryFile) {
  // Each link is read against its own directory; the real file is replaced
  // in its directory, through a temporary file there, and every link stays.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link -> what it says
    const char* target;
  } cases[] = {
      {"beside it", {{"h.json", "real.json"}}, "real.json"},
      {"a chain through a directory",
       {{"h.json", "d/mid.json"}, {"d/mid.json", "../e/real.json"}},
       "e/real.json"},
      {"an absolute link", {{"h.json", "@/e/real.json"}}, "e/real.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.Join("d").c_str(), 0700), 0);
    const std::string target = tmp.Join(c.target);
    WriteFile(target, "{}\n");
    for (const auto& [link, to] : c.links) {
      std::string text = to;
      // "@" stands for the test's directory, whose path is not known when the table is built.
      if (text[0] == '@') text.replace(0, 1, tmp.path());
      ASSERT_EQ(symlink(text.c_str(), tmp.Join(link).c_str()), 0);
    }
    // The name tempOf builds: for e/real.json it is e/.real.json.tmp, beside the real file and not
    // beside h.json.
    const std::string leftover = target.substr(0, target.rfind('/') + 1) + ".real.json.tmp";
    WriteFile(leftover, "left by a killed run");
    StringMap hold;
    HoldStamp stamp;
    ASSERT_TRUE(LoadHoldFile(tmp.Join("h.json"), &hold, &stamp).ok());
    ASSERT_TRUE(SaveHoldFile(tmp.Join("h.json"), {{"k", "v"}}, stamp, &hold).ok());
    for (const auto& [link, to] : c.links)
      EXPECT_TRUE(S_ISLNK(testing::ModeOf(tmp.Join(link)))) << link;
    EXPECT_EQ(ReadFile(target), "{\"k\":\"v\"}\n");
    EXPECT_FALSE(ReadFile(leftover).has_value());
  }
}

TEST(HoldFile, FailedSavesLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    bool remove;        // the hold is gone by save time
    bool block_tmp;     // a directory stands where the temporary file goes
    const char* error;  // after the path
  } cases[] = {
      {"hold removed", true, false, "open %: No such file or directory"},
      {"temporary file cannot be made", false, true, "write %: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Join("h.json");
    WriteFile(path, "{\"k\":\"old\"}\n");
    if (c.remove) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    if (c.block_tmp) {
      // The exclusive open fails with EEXIST, and unlink cannot remove a directory; the error of
      // that unlink is the one reported.
      ASSERT_EQ(mkdir(tmp.Join(".h.json.tmp").c_str(), 0700), 0);
    }
    StringMap hold = {{"k", "old"}};
    // An empty stamp matches no file, so the save reads the hold and applies the change to a
    // separate map. The caller's map is assigned only after a successful write, hence the
    // unchanged hold below.
    Status st = SaveHoldFile(path, {{"k", "new"}}, HoldStamp{}, &hold);
    ASSERT_FALSE(st.ok());
    std::string want = c.error;
    want.replace(want.find('%'), 1, path);
    EXPECT_EQ(st.message(), want);
    // No value for the removed hold: a save opens without O_CREAT and does not bring the file
    // back.
    EXPECT_EQ(ReadFile(path),
              c.remove ? std::nullopt : std::optional<std::string>("{\"k\":\"old\"}\n"));
    EXPECT_EQ(hold, (StringMap{{"k", "old"}}));
  }
}

}  // namespace
}  // namespace kelp::data
