#include "internal/data/hold_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/interrupted.h"
#include "internal/base/strings.h"
#include "internal/json/hold_writer.h"
#include "internal/json/reader.h"

namespace kelp::data {
namespace {

// Replacing a hold can race with another run replacing it; after this many
// rounds of finding the file replaced under our lock something is wrong.
constexpr int kLockRounds = 1000;
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;
constexpr std::string_view kRole = "hold file";
// Reading and writing, never blocking (a FIFO put in the hold's place would
// otherwise hold the run up), and never through a link: links are followed
// one at a time, so the real file's path is known.
constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int kCreateFlags = kOpenFlags | O_CREAT | O_EXCL;

// The directory part of `path` with its slash ("a/b/" for "a/b/c"), or
// empty text for a name in the working directory.
std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Opens the file that `path` leads to with kOpenFlags and sets *target to
// its path: `path` itself, or the last link's target. Returns the descriptor,
// or -1 with errno set.
int openTarget(const std::string& path, std::string* target, FileSystem& fs) {
  *target = path;
  for (int links = 0;; ++links) {
    const int fd = fs.Open(*target, kOpenFlags, 0);
    if (fd >= 0 || errno != ELOOP || links == kMaxLinks) return fd;
    char buf[PATH_MAX];
    const ssize_t n = fs.Readlink(*target, buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) == sizeof buf) {
      // Not a link itself: the loop is in a directory on the way.
      if (n >= 0 || errno == EINVAL) errno = ELOOP;
      return -1;
    }
    const std::string_view link(buf, static_cast<size_t>(n));
    *target =
        !link.empty() && link.front() == '/' ? std::string(link) : dirOf(*target).append(link);
  }
}

// Makes the directories missing on the way to `path`, mode 0700.
Status makeParents(const std::string& path, FileSystem& fs) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return Status::Ok();
  const std::string dir = path.substr(0, slash);
  if (fs.Mkdir(dir, 0700) == 0 || errno == EEXIST) return Status::Ok();
  if (errno == ENOENT) {
    Status up = makeParents(dir, fs);
    if (!up.ok()) return up;
    if (fs.Mkdir(dir, 0700) == 0 || errno == EEXIST) return Status::Ok();
  }
  return Error(OsError("mkdir", dir, errno));
}

// Creates the file `path` empty with mode 0600, and its missing directories
// when `make_dirs`, holding it in *fd. False when a file (or a link) is
// there already.
Result<bool> createHold(const std::string& path, bool make_dirs, Fd* fd, FileSystem& fs) {
  fd->reset(fs.Open(path, kCreateFlags, 0600));
  if (!fd->valid() && errno == ENOENT && make_dirs) {
    Status made = makeParents(path, fs);
    if (!made.ok()) return made.error();
    fd->reset(fs.Open(path, kCreateFlags, 0600));
  }
  if (fd->valid()) return true;
  if (errno == EEXIST) return false;
  return Error(OsError("open", path, errno));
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
Status decode(const std::string& path, std::shared_ptr<const std::string> text, StringMap* hold) {
  Status st = json::DecodeHold(std::move(text), hold);
  if (!st.ok()) return Error("hold file " + path + " " + st.message());
  return Status::Ok();
}

// The error for a hold that could not be opened (errno `err`): what it is,
// when it is of a kind holds never are, else the open error.
Error openError(const std::string& path, int err, FileSystem& fs) {
  struct stat st;
  if (fs.Stat(path, &st) == 0) {
    Status kind = CheckReadableKind(st, kRole, path);
    if (!kind.ok()) return kind.error();
  }
  return Error(OsError("open", path, err));
}

// The hold file opened for its rewrite, locked: its descriptor, the real
// file's path and its status.
struct Locked {
  Fd fd;
  std::string target;
  struct stat st {};
};

// Opens and exclusively locks the hold file that is at `path` once the lock
// is held.
Status lockCurrent(const std::string& path, Locked* held, FileSystem& fs) {
  for (int round = 0;; ++round) {
    held->fd.reset(openTarget(path, &held->target, fs));
    if (!held->fd.valid()) return openError(path, errno, fs);
    while (fs.Flock(held->fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Error(OsError("lock", path, errno));
    }
    if (fs.Fstat(held->fd.get(), &held->st) != 0) return Error(OsError("stat", path, errno));
    Status kind = CheckReadableKind(held->st, kRole, path);
    if (!kind.ok()) return kind;
    // A file another run renamed a new hold over has no name left; one with
    // more names than one needs a look at the name this run uses.
    if (S_ISCHR(held->st.st_mode) || held->st.st_nlink == 1) return Status::Ok();
    if (held->st.st_nlink > 1) {
      struct stat now;
      if (fs.Stat(held->target, &now) != 0) return Error(OsError("open", path, errno));
      if (now.st_dev == held->st.st_dev && now.st_ino == held->st.st_ino) return Status::Ok();
    }
    if (round == kLockRounds) return Error(OsError("lock", path, EAGAIN));
  }
}

// Compares the bytes handed to it, in order, with the file's `content`.
class SameBytes {
 public:
  explicit SameBytes(std::string_view content) : left_(content) {}

  bool operator()(std::string_view chunk) {
    if (left_.substr(0, chunk.size()) != chunk) return false;
    left_.remove_prefix(chunk.size());
    return true;
  }
  // Whether every byte of the file was matched.
  bool AtEnd() const { return left_.empty(); }

 private:
  std::string_view left_;  // file bytes not yet matched
};

// Whether the locked file already is what writing `hold` would make it:
// the same bytes, mode 0600. `content` is what this run read of it, which
// its stamp says it still holds.
bool alreadyWritten(const Locked& held, std::string_view content, const StringMap& hold) {
  if ((held.st.st_mode & 07777) != 0600) return false;
  if (content.size() != static_cast<size_t>(held.st.st_size)) return false;
  SameBytes same(content);
  return json::EncodeHoldTo(hold, [&same](std::string_view chunk) { return same(chunk); }) &&
         same.AtEnd();
}

// The temporary file a rewrite of `target` goes through, beside it.
std::string tempOf(const std::string& target) {
  const size_t slash = target.rfind('/') + 1;  // 0 when there is none
  return target.substr(0, slash) + "." + target.substr(slash) + ".tmp";
}

// Writes `hold` to a temporary file beside `held`'s target, mode `mode`,
// flushes it to disk and renames it over the target. `path` names the hold
// in errors. The file's own flush before the rename is what makes a crash
// leave the old hold or the new one whole; the directory is not flushed
// after it (that would only decide which of the two survives a power loss,
// at a sixth of a capturing run's time).
Status replaceFile(const std::string& path, const Locked& held, mode_t mode, const StringMap& hold,
                   FileSystem& fs) {
  const std::string tmp = tempOf(held.target);
  // A run stopped by a signal removes it.
  RemoveOnInterrupt(tmp.c_str());
  struct Forget {
    const char* path;
    ~Forget() { KeepOnInterrupt(path); }
  } forget{tmp.c_str()};
  // Only the lock holder makes the temporary file, so a fixed name is safe;
  // one that is there was left by a killed run, and goes.
  Fd out(fs.Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid() && errno == EEXIST && fs.Unlink(tmp) == 0) {
    out.reset(fs.Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }
  if (!out.valid()) return Error(OsError("write", path, errno));
  int err = 0;
  const auto write = [&out, &fs](std::string_view chunk) { return WriteAll(out.get(), chunk, fs); };
  if (!json::EncodeHoldTo(hold, write) || fs.Fsync(out.get()) != 0) err = errno;
  if (!out.closeChecked(fs) && err == 0) err = errno;
  if (err == 0 && fs.Rename(tmp, held.target) != 0) err = errno;
  if (err != 0) {
    (void)fs.Unlink(tmp);
    return Error(OsError("write", path, err));
  }
  return Status::Ok();
}

// Writes `hold` where the locked file is: a device in place, a file by
// replacing it unless its `content` is those bytes already.
Status writeHold(const std::string& path, const Locked& held, std::string_view content,
                 const StringMap& hold, FileSystem& fs) {
  if (S_ISCHR(held.st.st_mode)) {
    const auto write = [&held, &fs](std::string_view chunk) {
      return WriteAll(held.fd.get(), chunk, fs);
    };
    if (!json::EncodeHoldTo(hold, write)) return Error(OsError("write", path, errno));
    return Status::Ok();
  }
  if (alreadyWritten(held, content, hold)) {
    (void)fs.Unlink(tempOf(held.target));  // a leftover of a killed save, if any
    return Status::Ok();
  }
  return replaceFile(path, held, held.st.st_mode & 0600, hold, fs);
}

}  // namespace

Status CreateHoldFile(const std::string& path, FileSystem& fs) {
  Fd fd;
  Result<bool> created = createHold(path, /*make_dirs=*/true, &fd, fs);
  return created.ok() ? Status::Ok() : created.status();
}

Status LoadHoldFile(const std::string& path, StringMap* hold, HoldStamp* stamp, FileSystem& fs) {
  std::string target;
  Fd fd(openTarget(path, &target, fs));
  struct stat st;
  if (!fd.valid()) {
    if (errno != ENOENT) return openError(path, errno, fs);
    // Existing content is never touched: the file is made only where none is.
    Result<bool> created = createHold(target, target == path, &fd, fs);
    if (!created.ok()) return created.error();
    if (*created) {
      *stamp = fs.Fstat(fd.get(), &st) == 0 ? stampOf(st) : HoldStamp{};
      return Status::Ok();
    }
    // Another run made it meanwhile: read what it made.
    fd.reset(openTarget(path, &target, fs));
    if (!fd.valid()) return openError(path, errno, fs);
  }
  if (fs.Fstat(fd.get(), &st) != 0) return Error(OsError("stat", path, errno));
  Status kind = CheckReadableKind(st, kRole, path);
  if (!kind.ok()) return kind;
  if (S_ISREG(st.st_mode)) {
    const std::string dir = dirOf(target);
    if (fs.Access(dir.empty() ? "." : dir, W_OK | X_OK) != 0) {
      return Error(OsError("write", path, errno));
    }
  }
  // Stamped before the read: a write meanwhile makes the save read again.
  *stamp = stampOf(st);
  Result<std::string> text = ReadWholeFd(fd.get(), st, kRole, path, fs);
  if (!text.ok()) return text.error();
  stamp->text = std::make_shared<const std::string>(std::move(*text));
  return decode(path, stamp->text, hold);
}

namespace {

void applyChanges(const HoldChanges& changes, StringMap* hold) {
  for (const auto& [k, v] : changes.set) hold->insert_or_assign(k, v);
  for (const std::string& k : changes.removed) hold->erase(k);
}

}  // namespace

Status SaveHoldFile(const std::string& path, const HoldChanges& changes, const HoldStamp& loaded,
                    StringMap* hold, FileSystem& fs) {
  Locked held;
  Status locked = lockCurrent(path, &held, fs);
  if (!locked.ok()) return locked;

  // The hold is parsed once per run: again only when someone else wrote the
  // file since this run read it. Until then it holds the bytes loaded then.
  if (S_ISCHR(held.st.st_mode) || sameStamp(stampOf(held.st), loaded)) {
    applyChanges(changes, hold);
    const std::string_view content = loaded.text != nullptr ? *loaded.text : std::string_view();
    return writeHold(path, held, content, *hold, fs);
  }
  Result<std::string> read = ReadWholeFd(held.fd.get(), held.st, kRole, path, fs);
  if (!read.ok()) return read.error();
  const auto current = std::make_shared<const std::string>(std::move(*read));
  StringMap merged;
  Status decoded = decode(path, current, &merged);
  if (!decoded.ok()) return decoded;
  applyChanges(changes, &merged);
  Status written = writeHold(path, held, *current, merged, fs);
  if (!written.ok()) return written;
  *hold = std::move(merged);
  return Status::Ok();
}

}  // namespace kelp::data
