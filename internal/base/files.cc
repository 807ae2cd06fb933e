#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/memory.h"
#include "internal/base/strings.h"

namespace kelp {
namespace {

class SystemFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags, mode);
  }
  ssize_t Read(int fd, char* buf, size_t n) override { return ::read(fd, buf, n); }
  ssize_t Write(int fd, const char* buf, size_t n) override { return ::write(fd, buf, n); }
  int Close(int fd) override { return ::close(fd); }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Stat(const std::string& path, struct stat* st) override { return ::stat(path.c_str(), st); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Flock(int fd, int operation) override { return ::flock(fd, operation); }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int Mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  // Real and effective ids are the same for kelp, and the real id's check
  // is the one every kernel has.
  int Access(const std::string& path, int mode) override { return ::access(path.c_str(), mode); }
  ssize_t Readlink(const std::string& path, char* buf, size_t n) override {
    return ::readlink(path.c_str(), buf, n);
  }
};

// Constant-initialised and trivially destroyed: no start-up or exit work.
constinit SystemFileSystem system_file_system;

// "a FIFO" and the like, for a file kelp does not read; null for one it does.
const char* refusedKind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
    case S_IFCHR:
      return nullptr;
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFDIR:
      return "a directory";
    case S_IFBLK:
      return "a block device";
    default:
      return "of an unknown kind";
  }
}

}  // namespace

FileSystem& RealFileSystem() { return system_file_system; }

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool Fd::closeChecked(FileSystem& fs) { return fs.Close(release()) == 0; }

bool WriteAll(int fd, std::string_view data, FileSystem& fs) {
  while (!data.empty()) {
    ssize_t n = fs.Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Status CheckReadableKind(const struct stat& st, std::string_view what, const std::string& path) {
  const char* kind = refusedKind(st.st_mode);
  if (kind == nullptr) return Status::Ok();
  std::string message(what);
  message.append(" ").append(path).append(" is not a regular file (").append(kind).append(")");
  return Error(std::move(message), ErrorKind::kRefusedFile);
}

Result<std::string> ReadWholeFd(int fd, const struct stat& st, std::string_view what,
                                const std::string& path, FileSystem& fs) {
  // Read straight into the result: a regular file's size is known, and a
  // file that grows meanwhile just makes the buffer grow.
  std::string out;
  size_t want = 65536;
  const bool regular = S_ISREG(st.st_mode);
  const bool device = S_ISCHR(st.st_mode);
  if (regular && st.st_size > 0) {
    want = static_cast<size_t>(st.st_size) + 1;  // one more byte sees the end
  }
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      size_t grown = std::max(want, out.size() * 2);
      // One byte past the limit tells a device that goes on from one that
      // ends there.
      if (device) grown = std::min(grown, kMaxDeviceRead + 1);
      if (grown > out.capacity()) {
        out.reserve(grown);
        AdviseLargeBuffer(out.data(), out.capacity());
      }
      out.resize(grown);
    }
    const size_t room = out.size() - used;
    ssize_t n = fs.Read(fd, out.data() + used, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(OsError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (device && used > kMaxDeviceRead) {
      return Error(std::string(what) + " " + path + " is a device that gives more than 64 MiB",
                   ErrorKind::kRefusedFile);
    }
    // A regular file reads short only at its end.
    if (regular && static_cast<size_t>(n) < room) break;
  }
  out.resize(used);
  return out;
}

Result<std::string> ReadWholeFile(const std::string& path, std::string_view what, FileSystem& fs) {
  struct stat st;
  Fd fd(fs.Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.valid()) {
    const int err = errno;
    // A socket cannot be opened at all: say what it is rather than why.
    if (fs.Stat(path, &st) == 0) {
      Status kind = CheckReadableKind(st, what, path);
      if (!kind.ok()) return kind.error();
    }
    return Error(OsError("open", path, err));
  }
  if (fs.Fstat(fd.get(), &st) != 0) return Error(OsError("stat", path, errno));
  Status kind = CheckReadableKind(st, what, path);
  if (!kind.ok()) return kind.error();
  return ReadWholeFd(fd.get(), st, what, path, fs);
}

}  // namespace kelp
