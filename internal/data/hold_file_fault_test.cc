// Every file system call the hold file makes, made to fail in turn: the load
// and the save each stop with the error of the call that failed, and the
// hold on disk is always the old or the new one, whole, private, with no
// temporary file left. The calls a save makes are the durable save's and no
// more.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/data/hold_file.h"
#include "internal/testing/process.h"

namespace kelp::data {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The system's calls, each one recorded as "call name" (the name relative
// to the test's directory, "." for the directory itself); the call numbered
// `fail` fails with EIO instead (a close after closing).
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(std::string dir) : dir_(std::move(dir) + "/") {}

  std::vector<std::string> calls;
  int fail = -1;

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (fails("open", path)) return -1;
    const int fd = real().Open(path, flags, mode);
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  ssize_t Read(int fd, char* buf, size_t n) override {
    return fails("read", names_[fd]) ? -1 : real().Read(fd, buf, n);
  }
  ssize_t Write(int fd, const char* buf, size_t n) override {
    return fails("write", names_[fd]) ? -1 : real().Write(fd, buf, n);
  }
  int Close(int fd) override {
    const bool failed = fails("close", names_[fd]);
    const int rc = real().Close(fd);
    if (!failed) return rc;
    errno = EIO;
    return -1;
  }
  int Fstat(int fd, struct stat* st) override {
    return fails("fstat", names_[fd]) ? -1 : real().Fstat(fd, st);
  }
  int Stat(const std::string& path, struct stat* st) override {
    return fails("stat", path) ? -1 : real().Stat(path, st);
  }
  int Fsync(int fd) override { return fails("fsync", names_[fd]) ? -1 : real().Fsync(fd); }
  int Flock(int fd, int operation) override {
    return fails("flock", names_[fd]) ? -1 : real().Flock(fd, operation);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return fails("rename", from) ? -1 : real().Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    return fails("unlink", path) ? -1 : real().Unlink(path);
  }
  int Mkdir(const std::string& path, mode_t mode) override {
    return fails("mkdir", path) ? -1 : real().Mkdir(path, mode);
  }
  int Access(const std::string& path, int mode) override {
    return fails("access", path) ? -1 : real().Access(path, mode);
  }
  ssize_t Readlink(const std::string& path, char* buf, size_t n) override {
    return fails("readlink", path) ? -1 : real().Readlink(path, buf, n);
  }

 private:
  static FileSystem& real() { return RealFileSystem(); }
  bool fails(const char* call, const std::string& path) {
    std::string name = path.rfind(dir_, 0) == 0 ? path.substr(dir_.size()) : path;
    while (!name.empty() && name.back() == '/') name.pop_back();
    calls.push_back(std::string(call) + " " + (name.empty() ? "." : name));
    if (static_cast<int>(calls.size()) - 1 != fail) return false;
    errno = EIO;
    return true;
  }

  std::string dir_;
  std::map<int, std::string> names_;
};

// One call of an operation: what the operation says when that call fails
// ("%" for the hold's path, "@" for the test's directory; empty: it succeeds
// all the same), and whether the new hold is in place afterwards.
struct Call {
  std::string call;
  std::string error;
  bool new_hold = false;
};

constexpr const char* kEio = ": Input/output error";

// `first`, then the calls of a durable rewrite through the temporary file
// `tmp`, once the lock is held and the file's status known.
std::vector<Call> thenDurableWrite(std::vector<Call> first, const std::string& tmp) {
  const std::string error = std::string("write %") + kEio;
  for (const char* call : {"open ", "write ", "fsync ", "close ", "rename "}) {
    first.push_back({call + tmp, error});
  }
  return first;
}

// `pattern` with its "%" and "@" filled in.
std::string fill(std::string pattern, const std::string& path, const std::string& dir) {
  if (size_t at = pattern.find('%'); at != std::string::npos) pattern.replace(at, 1, path);
  if (size_t at = pattern.find('@'); at != std::string::npos) pattern.replace(at, 1, dir);
  return pattern;
}

std::vector<std::string> namesOf(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  out.reserve(calls.size());
  for (const Call& c : calls) out.push_back(c.call);
  return out;
}

struct SaveCase {
  const char* name;
  bool link;             // the hold is h.json -> real.json
  bool replaced;         // another run saved between this run's load and save
  const char* captured;  // the value captured for "k" (the file holds "old")
  std::vector<Call> calls;
};

std::string entries(const std::string& dir) {
  std::string out;
  std::map<std::string, bool> sorted;
  for (const auto& e : std::filesystem::directory_iterator(dir)) sorted[e.path().filename()];
  for (const auto& [name, unused] : sorted) out.append(name).append(" ");
  return out;
}

TEST(HoldFileFaults, EverySaveCallThatFailsLeavesTheOldOrTheNewHoldAndSaysWhich) {
  const SaveCase cases[] = {
      {"a capture", false, false, "newer",
       thenDurableWrite({{"open h.json", "open %: Input/output error"},
                         {"flock h.json", "lock %: Input/output error"},
                         {"fstat h.json", "stat %: Input/output error"}},
                        ".h.json.tmp")},
      // As long as the file: its bytes are compared with those the load
      // read, which the file still holds, so it is not read again.
      {"a capture of the same length", false, false, "new",
       thenDurableWrite({{"open h.json", "open %: Input/output error"},
                         {"flock h.json", "lock %: Input/output error"},
                         {"fstat h.json", "stat %: Input/output error"}},
                        ".h.json.tmp")},
      {"a capture after another run saved", false, true, "newer",
       thenDurableWrite({{"open h.json", "open %: Input/output error"},
                         {"flock h.json", "lock %: Input/output error"},
                         {"fstat h.json", "stat %: Input/output error"},
                         {"read h.json", "read %: Input/output error"}},
                        ".h.json.tmp")},
      {"a linked hold", true, false, "newer",
       thenDurableWrite({{"open h.json", "open %: Input/output error"},
                         {"readlink h.json", "open %: Input/output error"},
                         {"open real.json", "open %: Input/output error"},
                         {"flock real.json", "lock %: Input/output error"},
                         {"fstat real.json", "stat %: Input/output error"}},
                        ".real.json.tmp")},
      // The bytes are compared with the loaded ones and found the same:
      // nothing to write or read.
      {"nothing new",
       false,
       false,
       "old",
       {{"open h.json", "open %: Input/output error"},
        {"flock h.json", "lock %: Input/output error"},
        {"fstat h.json", "stat %: Input/output error"},
        {"unlink .h.json.tmp", ""}}},
  };
  for (const SaveCase& c : cases) {
    for (int fail = -1; fail < static_cast<int>(c.calls.size()); ++fail) {
      SCOPED_TRACE(std::string(c.name) + ", failing " +
                   (fail < 0 ? std::string("nothing") : c.calls[fail].call));
      TempDir tmp;
      const std::string path = tmp.Join("h.json");
      const std::string file = c.link ? tmp.Join("real.json") : path;
      const std::string old = "{\"k\":\"old\"}\n";
      const std::string fresh = std::string("{\"k\":\"") + c.captured + "\"}\n";
      if (c.link) {
        ASSERT_EQ(symlink("real.json", path.c_str()), 0);
      }
      WriteFile(file, old);
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
      StringMap hold;
      HoldStamp stamp;
      ASSERT_TRUE(LoadHoldFile(path, &hold, &stamp).ok());
      if (c.replaced) {
        WriteFile(tmp.Join("other"), old);
        ASSERT_EQ(chmod(tmp.Join("other").c_str(), 0600), 0);
        ASSERT_EQ(rename(tmp.Join("other").c_str(), file.c_str()), 0);
      }
      hold["k"] = c.captured;

      FaultyFileSystem fs(tmp.path());
      fs.fail = fail;
      Status st = SaveHoldFile(path, {{"k", c.captured}}, stamp, &hold, fs);
      if (fail < 0) {
        EXPECT_EQ(fs.calls, namesOf(c.calls));
      }
      const std::string want = fail < 0 ? "" : fill(c.calls[fail].error, path, tmp.path());
      EXPECT_EQ(st.message(), want);
      const bool is_new = want.empty() || c.calls[fail].new_hold;
      EXPECT_EQ(ReadFile(file), is_new ? fresh : old);
      EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
      EXPECT_EQ(entries(tmp.path()), c.link ? "h.json real.json " : "h.json ");
    }
  }
}

TEST(HoldFileFaults, EveryLoadCallThatFailsStopsTheLoadWithItsError) {
  struct Case {
    const char* name;
    const char* file;     // below the test's directory
    const char* content;  // nullptr: no file
    std::vector<Call> calls;
  } cases[] = {
      {"an existing hold",
       "h.json",
       "{\"k\":\"v\"}\n",
       {{"open h.json", "open %: Input/output error"},
        {"fstat h.json", "stat %: Input/output error"},
        {"access .", "write %: Input/output error"},
        {"read h.json", "read %: Input/output error"}}},
      // The status of a new file only spares its first save a read.
      {"a new hold in a new group",
       "team/h.json",
       nullptr,
       {{"open team/h.json", "open %: Input/output error"},
        {"open team/h.json", "open %: Input/output error"},
        {"mkdir team", "mkdir @/team: Input/output error"},
        {"open team/h.json", "open %: Input/output error"},
        {"fstat team/h.json", ""}}},
  };
  for (const Case& c : cases) {
    for (int fail = -1; fail < static_cast<int>(c.calls.size()); ++fail) {
      SCOPED_TRACE(std::string(c.name) + ", failing " + std::to_string(fail));
      TempDir tmp;
      const std::string path = tmp.Join(c.file);
      if (c.content != nullptr) WriteFile(path, c.content);
      FaultyFileSystem fs(tmp.path());
      fs.fail = fail;
      StringMap hold = {{"was", "here"}};
      HoldStamp stamp;
      Status st = LoadHoldFile(path, &hold, &stamp, fs);
      const std::string want = fail < 0 ? "" : fill(c.calls[fail].error, path, tmp.path());
      EXPECT_EQ(st.message(), want);
      if (fail < 0) {
        EXPECT_EQ(fs.calls, namesOf(c.calls));
      }
      const bool loaded = want.empty() && c.content != nullptr;
      EXPECT_EQ(hold,
                loaded ? (StringMap{{"was", "here"}, {"k", "v"}}) : (StringMap{{"was", "here"}}));
      if (c.content != nullptr) {
        EXPECT_EQ(ReadFile(path), c.content);
      }
    }
  }
}

}  // namespace
}  // namespace kelp::data
