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
#include "internal/json/json.h"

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

// Writes `content` to a temporary file beside `target` with `mode`, flushes
// it to disk and renames it over `target`. `path` names the hold in errors.
Status replaceFile(const std::string& path, const std::string& target, mode_t mode,
                   std::string_view content) {
  const size_t slash = target.rfind('/');
  const std::string tmp = slash == std::string::npos ? "." + target + ".tmp"
                                                     : target.substr(0, slash + 1) + "." +
                                                           target.substr(slash + 1) + ".tmp";
  // Only the lock holder writes the temporary file, so a fixed name is safe,
  // and a leftover of a killed run is simply overwritten.
  Fd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return Error(OsError("write", path, errno));
  int err = 0;
  if (fchmod(out.get(), mode) != 0 || !WriteAll(out.get(), content) || fsync(out.get()) != 0) {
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

}  // namespace

Status LoadHoldFile(const std::string& path, StringMap* hold) {
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error(OsError("open", path, errno));
    return Status::Ok();
  }
  json::DecodeHold(*text, hold);
  return Status::Ok();
}

Status SaveHoldFile(const std::string& path, const StringMap& captured, StringMap* hold) {
  Fd lock;
  struct stat held;
  Status locked = lockCurrent(path, &lock, &held);
  if (!locked.ok()) return locked;

  Result<std::string> current = ReadWholeFd(lock.get(), path);
  if (!current.ok()) return current.error();
  StringMap merged;
  json::DecodeHold(*current, &merged);
  for (const auto& [k, v] : captured) merged[k] = v;
  Status written =
      replaceFile(path, renameTarget(path), held.st_mode & 07777, json::EncodeHold(merged));
  if (!written.ok()) return written;
  *hold = std::move(merged);
  return Status::Ok();
}

}  // namespace kelp::data
