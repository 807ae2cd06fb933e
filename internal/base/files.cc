#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/strings.h"

namespace kelp {

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool Fd::closeChecked() { return close(release()) == 0; }

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<std::string> ReadWholeFd(int fd, const std::string& path, std::string_view what) {
  // Read straight into the result: a regular file's size is known, and a
  // file that grows meanwhile just makes the buffer grow.
  std::string out;
  struct stat st;
  size_t want = 65536;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size > 0) {
    want = static_cast<size_t>(st.st_size) + 1;  // one more byte sees the end
  }
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::max(want, out.size() * 2));
    const size_t room = out.size() - used;
    ssize_t n = read(fd, out.data() + used, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(OsError(what, path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // A regular file reads short only at its end.
    if (regular && static_cast<size_t>(n) < room) break;
  }
  out.resize(used);
  return out;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error(OsError("open", path, errno));
  return ReadWholeFd(fd.get(), path);
}

}  // namespace kelp
