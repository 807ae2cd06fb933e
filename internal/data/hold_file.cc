#include "internal/data/hold_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/json/hold_writer.h"
#include "internal/json/reader.h"

namespace kelp::data {
namespace {

// Replacing a hold can race with another run replacing it; after this many
// rounds of finding the file replaced under our lock something is wrong.
constexpr int kLockRounds = 1000;

// Opens and exclusively locks the hold file that is at `path` once the lock
// is held, and sets *held to its status.
Status lockCurrent(const std::string& path, Fd* fd, struct stat* held) {
  for (int round = 0;; ++round) {
    fd->reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd->valid()) return Error(OsError("open", path, errno));
    while (flock(fd->get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Error(OsError("lock", path, errno));
    }
    struct stat now;
    if (fstat(fd->get(), held) != 0) return Error(OsError("stat", path, errno));
    if (stat(path.c_str(), &now) != 0) return Error(OsError("open", path, errno));
    if (now.st_dev == held->st_dev && now.st_ino == held->st_ino) return Status::Ok();
    if (round == kLockRounds) return Error(OsError("lock", path, EAGAIN));
  }
}

// The file a rename must replace: the link's target when `path` is a
// symbolic link, so the link stays and the rename stays on one file system.
std::string renameTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

// Writes `hold` to a temporary file beside `target` with `mode`, flushes it
// to disk and renames it over `target`. `path` names the hold in errors.
Status replaceFile(const std::string& path, const std::string& target, mode_t mode,
                   const StringMap& hold) {
  const size_t slash = target.rfind('/');
  const std::string tmp = slash == std::string::npos ? "." + target + ".tmp"
                                                     : target.substr(0, slash + 1) + "." +
                                                           target.substr(slash + 1) + ".tmp";
  // Only the lock holder writes the temporary file, so a fixed name is safe,
  // and a leftover of a killed run is simply overwritten.
  Fd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return Error(OsError("write", path, errno));
  int err = 0;
  const auto write = [&out](std::string_view chunk) { return WriteAll(out.get(), chunk); };
  if (fchmod(out.get(), mode) != 0 || !json::EncodeHoldTo(hold, write) || fsync(out.get()) != 0) {
    err = errno;
  }
  if (!out.closeChecked() && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return Error(OsError("write", path, err));
  }
  return Status::Ok();
}

HoldStamp stampOf(const struct stat& st) {
  HoldStamp s;
  s.known = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

bool sameStamp(const HoldStamp& a, const HoldStamp& b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
         a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// Decodes a hold file's `text` into *hold; the error names the file.
Status decode(const std::string& path, std::string_view text, StringMap* hold) {
  Status st = json::DecodeHold(text, hold);
  if (!st.ok()) return Error("hold file " + path + " " + st.message());
  return Status::Ok();
}

}  // namespace

Status LoadHoldFile(const std::string& path, StringMap* hold, HoldStamp* stamp) {
  struct stat st;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Result<std::string> text = fd.valid() ? ReadWholeFd(fd.get(), path) : Error("");
  if (!text.ok()) {
    // Existing content is never touched: no truncation.
    fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error(OsError("open", path, errno));
    *stamp = fstat(fd.get(), &st) == 0 ? stampOf(st) : HoldStamp{};
    return Status::Ok();
  }
  *stamp = fstat(fd.get(), &st) == 0 ? stampOf(st) : HoldStamp{};
  return decode(path, *text, hold);
}

Status SaveHoldFile(const std::string& path, const StringMap& captured, const HoldStamp& loaded,
                    StringMap* hold) {
  Fd lock;
  struct stat held;
  Status locked = lockCurrent(path, &lock, &held);
  if (!locked.ok()) return locked;

  // The hold is parsed once per run: again only when someone else wrote the
  // file since this run read it.
  if (sameStamp(stampOf(held), loaded)) {
    for (const auto& [k, v] : captured) (*hold)[k] = v;
    return replaceFile(path, renameTarget(path), held.st_mode & 07777, *hold);
  }
  Result<std::string> current = ReadWholeFd(lock.get(), path);
  if (!current.ok()) return current.error();
  StringMap merged;
  Status decoded = decode(path, *current, &merged);
  if (!decoded.ok()) return decoded;
  for (const auto& [k, v] : captured) merged[k] = v;
  Status written = replaceFile(path, renameTarget(path), held.st_mode & 07777, merged);
  if (!written.ok()) return written;
  *hold = std::move(merged);
  return Status::Ok();
}

}  // namespace kelp::data
