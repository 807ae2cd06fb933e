#include "internal/cli/body_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

}  // namespace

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
}

Status BodyOutput::WriteHead(std::string_view text) {
  Status st = Write(text);
  if (st.ok() && file_) start_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  return st;
}

Status BodyOutput::Write(std::string_view data) {
  if (discards_) return Status::Ok();
  if (error_) return *error_;
  Status st = WriteOut(data);
  if (!st.ok()) error_ = st.error();
  return st;
}

void BodyOutput::Undo() {
  if (!file_) return;
  // Nothing is left to report a failure to: the run fails already.
  if (ftruncate(STDOUT_FILENO, start_) == 0) (void)lseek(STDOUT_FILENO, start_, SEEK_SET);
}

Status BodyOutput::Finish(std::string_view held) {
  if (discards_) return Status::Ok();
  if (error_) return *error_;
  if (pipe_) growPipe(held.size() + 1);
  Status st = WriteOut(held, "\n");
  if (!st.ok()) error_ = st.error();
  return st;
}

}  // namespace kelp::cli
