// Descriptor and whole-file helpers: the calls kelp makes on files behind
// one small interface (so tests can make any of them fail), a descriptor that
// closes itself, a write that finishes or fails, and reads of a whole file
// in one call that never block and never read without bound.
#ifndef KELP_INTERNAL_BASE_FILES_H_
#define KELP_INTERNAL_BASE_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace kelp {

// The file system calls the file readers and the hold file make. Each member
// behaves as the system call of its name: -1 (or a negative count) with
// errno set on failure. Close releases the descriptor even when it fails.
class FileSystem {
 public:
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, char* buf, size_t n) = 0;
  virtual ssize_t Write(int fd, const char* buf, size_t n) = 0;
  virtual int Close(int fd) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;
  virtual int Stat(const std::string& path, struct stat* st) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Flock(int fd, int operation) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Mkdir(const std::string& path, mode_t mode) = 0;
  virtual int Access(const std::string& path, int mode) = 0;
  virtual ssize_t Readlink(const std::string& path, char* buf, size_t n) = 0;

 protected:
  // Never destroyed through the interface: the real one lives for the whole
  // run, and a test's lives on its stack.
  ~FileSystem() = default;
};

// The system's own calls.
FileSystem& RealFileSystem();

// Owns one file descriptor and closes it when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Gives up ownership without closing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now through `fs` and reports whether the close succeeded: it may
  // report a delayed write error, which a plain close in the destructor
  // would lose.
  bool closeChecked(FileSystem& fs = RealFileSystem());

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying short writes and interrupted calls.
// False on the first error, with errno telling which.
bool WriteAll(int fd, std::string_view data, FileSystem& fs = RealFileSystem());

// The most a character device is read for one file (/dev/zero never ends).
inline constexpr size_t kMaxDeviceRead = size_t{64} << 20;

// Whether a file of `st`'s type is one kelp reads: a regular file or a
// character device. Anything else fails with "WHAT PATH is not a regular
// file (a FIFO)" (a socket, a directory, a block device), of the kind
// kRefusedFile. `what` names the file's role ("hold file").
Status CheckReadableKind(const struct stat& st, std::string_view what, const std::string& path);

// The rest of the content of the open descriptor `fd`, which `st` describes,
// from its offset on (a pipe to its end). A character device gives at most
// kMaxDeviceRead bytes:
// more fails with "WHAT PATH is a device that gives more than 64 MiB"
// (kRefusedFile).
// `path` names it in the error "read PATH: REASON".
Result<std::string> ReadWholeFd(int fd, const struct stat& st, std::string_view what,
                                const std::string& path, FileSystem& fs = RealFileSystem());

// The whole content of `path`, a file in the role `what` ("ship file"),
// links followed. It is opened without blocking, so a FIFO never holds the
// run up; a file of a kind CheckReadableKind refuses fails with its error,
// before anything is read. Other failures: "open PATH: REASON", "stat PATH:
// REASON" or ReadWholeFd's.
Result<std::string> ReadWholeFile(const std::string& path, std::string_view what,
                                  FileSystem& fs = RealFileSystem());

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_FILES_H_
