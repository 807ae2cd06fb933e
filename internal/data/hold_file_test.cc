// The hold file protocol on real files in a temporary directory: creation,
// reading, and the locked rewrite with its merge, mode, link and failure
// rules. Crashes and parallel runs are covered by the whole-program fault
// tests.
#include "internal/data/hold_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/testing/process.h"

namespace kelp::data {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(HoldFile, LoadAddsTheMembersOrCreatesAMissingFilePrivate) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    StringMap want;       // starting from {"old": "o"}
    const char* after;    // the file's content afterwards
  } cases[] = {
      {"missing", nullptr, {{"old", "o"}}, ""},
      {"members",
       "{\"a\":\"1\",\"old\":\"new\"}\n",
       {{"a", "1"}, {"old", "new"}},
       "{\"a\":\"1\",\"old\":\"new\"}\n"},
      {"empty", "", {{"old", "o"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Join("h.json");
    if (c.content != nullptr) WriteFile(path, c.content);
    StringMap hold = {{"old", "o"}};
    ASSERT_TRUE(LoadHoldFile(path, &hold).ok());
    EXPECT_EQ(hold, c.want);
    EXPECT_EQ(ReadFile(path), c.after);
    if (c.content == nullptr) {
      EXPECT_EQ(modeOf(path) & 07777, 0600u);
    }
  }
}

TEST(HoldFile, LoadFailsWhenTheFileCanNeitherBeReadNorCreated) {
  TempDir tmp;
  const std::string path = tmp.Join("h.json");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  StringMap hold;
  Status st = LoadHoldFile(path, &hold);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "open " + path + ": Is a directory");
}

TEST(HoldFile, SaveAppliesTheCapturesToTheFileAsItIsNow) {
  TempDir tmp;
  const std::string path = tmp.Join("h.json");
  WriteFile(path, "{\"mine\":\"old\"}");
  StringMap hold;
  ASSERT_TRUE(LoadHoldFile(path, &hold).ok());
  // Another run saves between this run's load and its save.
  WriteFile(path, "{ \"mine\": \"old\", \"theirs\": \"t\" }");
  ASSERT_TRUE(chmod(path.c_str(), 0640) == 0);
  ASSERT_TRUE(SaveHoldFile(path, {{"mine", "new"}, {"<", "&"}}, &hold).ok());
  EXPECT_EQ(ReadFile(path), "{\"\\u003c\":\"\\u0026\",\"mine\":\"new\",\"theirs\":\"t\"}\n");
  EXPECT_EQ(hold, (StringMap{{"<", "&"}, {"mine", "new"}, {"theirs", "t"}}));
  EXPECT_EQ(modeOf(path) & 07777, 0640u);
  EXPECT_FALSE(ReadFile(tmp.Join(".h.json.tmp")).has_value()) << "temporary file left behind";
}

TEST(HoldFile, SaveReplacesALinksTargetAndOverwritesALeftoverTemporaryFile) {
  TempDir tmp;
  const std::string target = tmp.Join("real.json");
  const std::string link = tmp.Join("h.json");
  WriteFile(target, "{}\n");
  ASSERT_EQ(symlink("real.json", link.c_str()), 0);
  WriteFile(tmp.Join(".real.json.tmp"), "left by a killed run");
  StringMap hold;
  ASSERT_TRUE(SaveHoldFile(link, {{"k", "v"}}, &hold).ok());
  EXPECT_TRUE(S_ISLNK(modeOf(link)));
  EXPECT_EQ(ReadFile(target), "{\"k\":\"v\"}\n");
  EXPECT_FALSE(ReadFile(tmp.Join(".real.json.tmp")).has_value());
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
      ASSERT_EQ(mkdir(tmp.Join(".h.json.tmp").c_str(), 0700), 0);
    }
    StringMap hold = {{"k", "old"}};
    Status st = SaveHoldFile(path, {{"k", "new"}}, &hold);
    ASSERT_FALSE(st.ok());
    std::string want = c.error;
    want.replace(want.find('%'), 1, path);
    EXPECT_EQ(st.message(), want);
    EXPECT_EQ(ReadFile(path),
              c.remove ? std::nullopt : std::optional<std::string>("{\"k\":\"old\"}\n"));
    EXPECT_EQ(hold, (StringMap{{"k", "old"}}));
  }
}

}  // namespace
}  // namespace kelp::data
