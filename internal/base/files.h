// Descriptor and whole-file helpers: a descriptor that closes itself, a
// write that finishes or fails, and reads of a whole file in one call.
#ifndef KELP_INTERNAL_BASE_FILES_H_
#define KELP_INTERNAL_BASE_FILES_H_

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace kelp {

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
  // Closes now and reports whether the close succeeded: it may report a
  // delayed write error, which a plain close in the destructor would lose.
  bool closeChecked();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying short writes and interrupted calls.
// False on the first error, with errno telling which.
bool WriteAll(int fd, std::string_view data);

// The whole content of `path`. Fails with "open PATH: REASON" or
// "read PATH: REASON".
Result<std::string> ReadWholeFile(const std::string& path);

// The rest of the content of the open descriptor `fd`, from its offset on;
// `path` names it in the error "WHAT PATH: REASON" ("read PATH: REASON").
Result<std::string> ReadWholeFd(int fd, const std::string& path, std::string_view what = "read");

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_FILES_H_
