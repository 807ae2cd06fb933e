#include "internal/cli/body_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/base/interrupted.h"
#include "internal/base/strings.h"
#include "internal/cli/helpers.h"

namespace kelp::cli {

namespace {

// /dev/null and /dev/zero take every write and keep nothing.
bool keepsNothing(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         (minor(st.st_rdev) == 3 || minor(st.st_rdev) == 5);
}

// The most a pipe is grown to for a large body (the system's limit for
// users without privileges, as shipped).
constexpr int kPipeSize = 1 << 20;

// A body larger than a pipe holds goes through it in far fewer wake-ups of
// both ends when the pipe is larger: grows it, never shrinks it. A pipe
// that cannot grow takes the body as it is.
void growPipe(size_t body) {
  const int now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (now < 0 || static_cast<size_t>(now) >= body || now >= kPipeSize) return;
  const int want = body >= static_cast<size_t>(kPipeSize) ? kPipeSize : static_cast<int>(body);
  (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, want);
}

// A held body up to this size stays on the heap; a larger one moves to
// memory of its own (see Held).
constexpr size_t kSmallHold = size_t{64} * 1024;
// The first mapping for a large held body; it doubles as the body grows.
constexpr size_t kFirstMap = size_t{4} << 20;
// A held body larger than this moves to a temporary file: memory stays
// bounded however large the answer (or what a small gzip answer unpacks to).
constexpr size_t kSpillAt = size_t{64} << 20;

std::string spill_dir =
    "/tmp";  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): set once

// A new file in `dir` that no name leads to, read and written by this
// process alone; it is gone when closed. Where the file system cannot make
// one without a name, a named one is unlinked at once.
int openUnnamed(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = dir + "/.kelp-body-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) (void)::unlink(name.c_str());
  return fd;
}

// Hands `data` to the pipe on standard output by reference (the pipe takes
// the pages themselves, and its reader copies them out once), as far as the
// pipe takes it that way; false leaves the rest to be written.
bool spliceOut(std::string_view& data) {
  while (!data.empty()) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    ssize_t n = ::vmsplice(STDOUT_FILENO, &iov, 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Memory mapped for the body alone. Pages a pipe took by reference must
// not change until its reader has them, which may be after this process
// ends: heap memory could be written again when it is freed or reused; a
// mapping of its own is only ever unmapped, which leaves the pipe's pages
// as they are. It grows by moving its pages (mremap), never by copying.
struct BodyOutput::Held {
  char* data = nullptr;
  size_t size = 0;
  size_t cap = 0;

  Held() = default;
  ~Held() {
    if (data != nullptr) munmap(data, cap);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  bool Append(std::string_view more) {
    if (more.empty()) return true;
    if (cap - size < more.size()) {
      size_t want = cap == 0 ? kFirstMap : cap;
      while (want - size < more.size()) want *= 2;
      void* p =
          cap == 0 ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                   : mremap(data, cap, want, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) return false;
      data = static_cast<char*>(p);
      cap = want;
    }
    std::memcpy(data + size, more.data(), more.size());
    size += more.size();
    return true;
  }
};

BodyOutput::BodyOutput() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return;
  if (keepsNothing(st)) {
    streams_ = true;
    discards_ = true;
    return;
  }
  if (S_ISFIFO(st.st_mode)) pipe_ = true;
  if (!S_ISREG(st.st_mode)) return;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  // Appended writes go wherever the file ends when they happen, and bytes
  // past the offset would be lost when the file is cut back: hold the body.
  if (flags < 0 || (flags & O_APPEND) != 0 || at < 0 || at != st.st_size) return;
  streams_ = true;
  file_ = true;
  start_ = at;
  // A run stopped by a signal takes the body back as a failed one does.
  CutBackOnInterrupt(start_);
}

BodyOutput::~BodyOutput() {
  if (file_) CutBackOnInterrupt(-1);
}

void BodyOutput::SetSpillDirectory(std::string_view dir) { spill_dir = dir; }

Status BodyOutput::emit(std::string_view a, std::string_view b) {
  Status st = WriteOut(a, b);
  if (!st.ok()) error_ = st.error();
  return st;
}

Status BodyOutput::WriteHead(std::string_view text) {
  if (discards_) return Status::Ok();
  if (error_) return *error_;
  Status st = emit(text);
  if (st.ok() && file_) {
    start_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    CutBackOnInterrupt(start_);
  }
  return st;
}

Status BodyOutput::Write(std::string_view data) {
  if (discards_) return Status::Ok();
  if (error_) return *error_;
  if (!streams_) return hold(data);
  return emit(data);
}

Status BodyOutput::hold(std::string_view data) {
  if (spilled_.valid() || (large_ != nullptr && large_->size + data.size() > kSpillAt)) {
    return spill(data);
  }
  if (large_ == nullptr && small_.size() + data.size() <= kSmallHold) {
    small_.append(data);
    return Status::Ok();
  }
  if (large_ == nullptr) {
    large_ = std::make_unique<Held>();
    if (!large_->Append(small_)) return outOfMemory();
    std::string().swap(small_);
  }
  return large_->Append(data) ? Status::Ok() : outOfMemory();
}

Status BodyOutput::spill(std::string_view data) {
  if (!spilled_.valid()) {
    spilled_.reset(openUnnamed(std::string(spill_dir)));
    if (!spilled_.valid()) return spillFailed(errno);
    if (!WriteAll(spilled_.get(), std::string_view(large_->data, large_->size))) {
      return spillFailed(errno);
    }
    spilled_size_ = static_cast<off_t>(large_->size);
    large_.reset();
  }
  if (!WriteAll(spilled_.get(), data)) return spillFailed(errno);
  spilled_size_ += static_cast<off_t>(data.size());
  return Status::Ok();
}

Status BodyOutput::spillFailed(int err) {
  large_.reset();
  spilled_.reset();
  error_ = Error(OsError("cannot keep the body in a temporary file in", spill_dir, err));
  return *error_;
}

Status BodyOutput::finishSpilled() {
  if (!WriteAll(spilled_.get(), "\n")) return spillFailed(errno);
  ++spilled_size_;
  if (pipe_) growPipe(static_cast<size_t>(spilled_size_));
  off_t at = 0;
  // The kernel copies from the file's pages to the output; where it cannot
  // (or the output fails), the rest goes through memory a piece at a time,
  // and a failing output is reported as every other write error is.
  while (at < spilled_size_) {
    ssize_t n =
        ::sendfile(STDOUT_FILENO, spilled_.get(), &at, static_cast<size_t>(spilled_size_ - at));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    break;
  }
  std::string buf;
  while (at < spilled_size_) {
    buf.resize(static_cast<size_t>(std::min<off_t>(spilled_size_ - at, off_t{1} << 20)));
    ssize_t n = ::pread(spilled_.get(), buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return spillFailed(n < 0 ? errno : EIO);
    Status st = emit(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (!st.ok()) return st;
    at += n;
  }
  spilled_.reset();
  return Status::Ok();
}

Status BodyOutput::outOfMemory() {
  error_ = Error("out of memory for the body");
  return *error_;
}

void BodyOutput::Undo() {
  small_.clear();
  large_.reset();
  spilled_.reset();
  if (!file_) return;
  // Nothing is left to report a failure to: the run fails already.
  if (ftruncate(STDOUT_FILENO, start_) == 0) (void)lseek(STDOUT_FILENO, start_, SEEK_SET);
}

Status BodyOutput::Finish() {
  if (discards_) return Status::Ok();
  if (error_) return *error_;
  if (file_) {
    // Delivered: the body stays whatever comes now.
    Status st = emit(small_, "\n");
    if (st.ok()) CutBackOnInterrupt(-1);
    return st;
  }
  if (spilled_.valid()) return finishSpilled();
  if (large_ == nullptr) return emit(small_, "\n");
  // The line feed goes with the body, in memory that stays as it is.
  if (!large_->Append("\n")) return outOfMemory();
  std::string_view rest(large_->data, large_->size);
  if (pipe_) {
    growPipe(rest.size());
    if (spliceOut(rest)) return Status::Ok();
  }
  return emit(rest);
}

}  // namespace kelp::cli
