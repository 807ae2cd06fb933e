// The files a run reads and the hold it makes, as the whole program meets
// them: files of other kinds in their place (FIFOs, sockets, directories,
// devices) refused before anything is sent, a hold linked to a device that
// keeps nothing, and new holds made private with their directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ModeOf;
using testing::Respond;
using testing::ScriptedServer;

class Holds : public KelpTest {
 protected:
  void SetUp() override {
    KelpTest::SetUp();
    server_.On("/t", Respond(200, "{\"t\":\"tok\"}"));
    conf("ships/default.json", "{\"plunder\":{\"q\":{\"t\":\"t\"}}}");
    conf("quests/q", "GET " + server_.Url("/t"));
  }
  ScriptedServer server_;
};

TEST_F(Holds, FilesOfOtherKindsFailTheRunBeforeAnythingIsSent) {
  struct Kind {
    const char* name;
    int (*make)(const std::string& path);
  } kinds[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"a socket", testing::BindUnixSocket},
      {"a block device",
       [](const std::string& p) { return mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 0)); }},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
  };
  struct Role {
    const char* file;  // below .kelp
    const char* what;
    std::vector<std::string> args;
  } roles[] = {
      {"holds/default.json", "hold file", {"q"}},
      {"ships/default.json", "ship file", {"q"}},
      {"quests/q", "quest file", {"q"}},  // read with the ship
      {"quests/q", "quest file", {"-c", "q"}},
  };
  conf("holds/default.json", "{}\n");
  std::string skipped;
  for (const Role& role : roles) {
    for (const Kind& kind : kinds) {
      // A directory names no ship or quest at all: they are not found.
      if (std::string(kind.name) == "a directory" && std::string(role.what) != "hold file") {
        continue;
      }
      SCOPED_TRACE(std::string(role.file) + " " + role.args[0] + " as " + kind.name);
      const std::string file = path(role.file);
      const std::string kept = read(role.file);
      ASSERT_EQ(unlink(file.c_str()), 0);
      if (kind.make(file) != 0) {
        skipped += std::string(kind.name) + " cannot be made here; ";
        conf(role.file, kept);
        continue;
      }
      const mode_t made = ModeOf(file);
      const size_t sent = server_.Requests().size();
      auto r = run(role.args);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string message = std::string(role.what) + " .kelp/" + role.file +
                                  " is not a regular file (" + kind.name + ")";
      EXPECT_EQ(r.err,
                role.args[0] == "-c" ? "Error loading quest: " + message + "\n" : message + "\n");
      EXPECT_EQ(server_.Requests().size(), sent);
      EXPECT_EQ(ModeOf(file), made);
      std::error_code ec;
      std::filesystem::remove(file, ec);
      conf(role.file, kept);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(Holds, AnotherUsersHoldThatCouldNotBeSavedFailsBeforeAnythingIsSent) {
  constexpr uid_t kOther = 65534;
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as a second user";
  }
  // Everything is the test's (root's) and readable to all, except where a
  // case says otherwise; the second user runs kelp in it.
  for (const char* dir : {"", ".kelp", ".kelp/quests", ".kelp/ships", ".kelp/holds"}) {
    ASSERT_EQ(chmod(tmp_.Join(dir).c_str(), 0755), 0);
  }
  struct Case {
    const char* name;
    mode_t mode;      // of the hold
    bool theirs;      // the hold belongs to the second user
    bool dir_theirs;  // and so does the holds directory
    const char* err;  // empty: the run works
  } cases[] = {
      {"their own hold", 0600, true, true, ""},
      {"unreadable to them", 0600, false, true,
       "open .kelp/holds/default.json: Permission denied\n"},
      {"readable, not writable", 0644, false, true,
       "open .kelp/holds/default.json: Permission denied\n"},
      {"theirs, in a directory they cannot write", 0600, true, false,
       "write .kelp/holds/default.json: Permission denied\n"},
  };
  const std::string hold = path("holds/default.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("holds/default.json", "{\"t\":\"old\"}\n");
    ASSERT_EQ(chmod(hold.c_str(), c.mode), 0);
    ASSERT_EQ(chown(hold.c_str(), c.theirs ? kOther : 0, c.theirs ? kOther : 0), 0);
    ASSERT_EQ(chown(path("holds").c_str(), c.dir_theirs ? kOther : 0, 0), 0);
    testing::RunOptions o;
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", testing::KelpBinary(), "q"};
    const size_t sent = server_.Requests().size();
    auto r = runProgram("/usr/bin/setpriv", o);
    EXPECT_EQ(r.err, c.err);
    const bool works = std::string(c.err).empty();
    EXPECT_EQ(r.status, works ? 0 : 1);
    EXPECT_EQ(server_.Requests().size(), sent + (works ? 1 : 0));
    EXPECT_EQ(read("holds/default.json"), works ? "{\"t\":\"tok\"}\n" : "{\"t\":\"old\"}\n");
  }
}

// A private device node: the tests never touch the machine's own.
class DeviceHolds : public Holds {
 protected:
  // Makes the character device `major:minor` at tmp/dev/`name`; false when
  // this system does not let the test make one.
  bool device(const std::string& name, int major, int minor) {
    const std::string dev = tmp_.Join("dev");
    mkdir(dev.c_str(), 0755);
    node_ = dev + "/" + name;
    if (mknod(node_.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
    // A file system mounted nodev has the node but opens no device through it.
    const int fd = open(node_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return chmod(node_.c_str(), 0666) == 0;
  }
  void linkTo(const std::string& rel) {
    std::error_code ec;
    std::filesystem::remove(path(rel), ec);
    ASSERT_EQ(symlink(node_.c_str(), path(rel).c_str()), 0);
  }
  std::string node_;
};

TEST_F(DeviceHolds, AHoldLinkedToANullDeviceKeepsNothingAndEveryRunWorks) {
  if (!device("null", 1, 3)) GTEST_SKIP() << "no device node can be made here";
  linkTo("holds/default.json");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto r = run({"q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"t\":\"tok\"}\n");
    // The node is written into, never replaced, and keeps its mode.
    EXPECT_TRUE(S_ISCHR(ModeOf(node_)));
    EXPECT_EQ(ModeOf(node_) & 07777, 0666u);
    EXPECT_TRUE(S_ISLNK(ModeOf(path("holds/default.json"))));
  }
  auto h = run({"-h", "default", "t"});
  EXPECT_EQ(h.err, "No value for 't' found\n");
  EXPECT_EQ(testing::Tree(path("holds")).size(), 1u) << "a temporary file was left";
}

TEST_F(DeviceHolds, ADeviceThatNeverEndsIsReadOnlyUpToALimit) {
  if (!device("zero", 1, 5)) GTEST_SKIP() << "no device node can be made here";
  for (const char* rel : {"holds/default.json", "ships/default.json"}) {
    SCOPED_TRACE(rel);
    const std::string kept = read(rel);
    linkTo(rel);
    auto r = run({"q"});
    EXPECT_EQ(r.status, 1);
    const std::string what = rel[0] == 'h' ? "hold file" : "ship file";
    EXPECT_EQ(r.err, what + " .kelp/" + rel + " is a device that gives more than 64 MiB\n");
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(S_ISCHR(ModeOf(node_)));
    ASSERT_EQ(unlink(path(rel).c_str()), 0);
    conf(rel, kept);
  }
}

TEST_F(Holds, AGroupedShipsFirstRunMakesItsHoldAndDirectoriesPrivate) {
  conf("ships/team/stage.json", "{\"plunder\":{\"q\":{\"t\":\"t\"}}}");
  auto r = run({"q", "team/stage", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("holds/team/stage.json"), "{\"t\":\"tok\"}\n");
  EXPECT_EQ(ModeOf(path("holds/team/stage.json")) & 07777, 0600u);
  EXPECT_EQ(ModeOf(path("holds/team")) & 07777, 0700u);

  // Printing a value of another new grouped ship makes its hold too.
  conf("ships/team/dev.json", "{}");
  auto h = run({"-h", "team/dev", "t"});
  EXPECT_EQ(h.err, "No value for 't' found\n");
  EXPECT_EQ(read("holds/team/dev.json"), "");
}

TEST_F(Holds, EditingAMissingHoldMakesItEmptyAndPrivateBeforeTheEditorStarts) {
  // The editor notes the mode and size of the file it was given.
  testing::WriteFile(tmp_.Join("bin/ed"), "#!/bin/sh\nstat -c '%a %s' \"$1\" >> \"$0.log\"\n");
  ASSERT_EQ(chmod(tmp_.Join("bin/ed").c_str(), 0755), 0);
  const std::map<std::string, std::optional<std::string>> env = {{"EDITOR", tmp_.Join("bin/ed")}};
  for (const char* ship : {"default", "team/stage"}) {
    SCOPED_TRACE(ship);
    auto r = run({"-H", ship}, env);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(testing::ReadFile(tmp_.Join("bin/ed.log")).value_or(""), "600 0\n600 0\n");
  EXPECT_EQ(ModeOf(path("holds/team")) & 07777, 0700u);

  // A hold that is there is opened as it is.
  conf("holds/kept.json", "{\"a\":\"1\"}");
  ASSERT_EQ(chmod(path("holds/kept.json").c_str(), 0640), 0);
  EXPECT_EQ(run({"-H", "kept"}, env).status, 0);
  EXPECT_EQ(read("holds/kept.json"), "{\"a\":\"1\"}");
  EXPECT_EQ(ModeOf(path("holds/kept.json")) & 07777, 0640u);

  conf("holds/file", "");
  auto e = run({"-H", "file/x"}, env);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "Error editing Hold (file/x): open .kelp/holds/file/x.json: Not a directory\n");
}

}  // namespace
}  // namespace kelp::e2e
