// The hold file on disk: reading it when a ship loads, and the crash-safe
// rewrite after a run. The hold keeps tokens, so it is private to its owner
// (mode 0600 or stricter). Every run that changes the hold rewrites it whole;
// the rewrite is safe against a crash at any point and against other runs of
// the same ship saving at the same time. A hold that is a character device
// (a link to /dev/null keeps nothing) is read and written in place.
#ifndef KELP_INTERNAL_DATA_HOLD_FILE_H_
#define KELP_INTERNAL_DATA_HOLD_FILE_H_

#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "internal/base/files.h"
#include "internal/base/maps.h"
#include "internal/base/status.h"

namespace kelp::data {

// What the hold file was when it was read: any writer that replaces it
// (a new inode) or writes it in place (size or times) changes the stamp.
struct HoldStamp {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  // The bytes read then, which the loaded hold's members point into.
  std::shared_ptr<const std::string> text;
};

// Creates the hold file at `path` empty, with mode 0600 (before the umask),
// making the directories missing on the way to it with mode 0700; a file
// already there (a link too) is left as it is. Callers pass only paths whose
// names stay below their directory. Fails with "mkdir DIR: REASON" or "open
// PATH: REASON".
Status CreateHoldFile(const std::string& path, FileSystem& fs = RealFileSystem());

// Reads the hold file at `path` (links followed), adding its members to
// *hold, and sets *stamp. A missing file is created as CreateHoldFile does
// (a dangling link's target without directories), and the hold stays as it
// was. Empty content, white space only or null is an empty hold. The file is
// opened for reading and writing without blocking, and a hold this run could
// not save fails here, before anything is sent:
//   "open PATH: REASON" (unreadable, not writable, or not to be created),
//   "write PATH: REASON" (its directory takes no new file: the rewrite's
//   temporary file goes there), "stat PATH: REASON", "read PATH: REASON",
//   "hold file PATH is not a regular file (a FIFO)" (a socket, a directory,
//   a block device) and "hold file PATH is a device that gives more than
//   64 MiB".
// Content that is not a hold fails with "hold file PATH is not valid JSON:
// REASON at line L, column C" (or "is not a JSON object of strings: ...").
// On failure the file and *hold are left as they are.
Status LoadHoldFile(const std::string& path, StringMap* hold, HoldStamp* stamp,
                    FileSystem& fs = RealFileSystem());

// What a run changes in its hold: keys set to values, and keys taken out.
struct HoldChanges {
  HoldChanges() = default;
  HoldChanges(StringMap set_keys) : set(std::move(set_keys)) {}       // NOLINT: implicit by design
  HoldChanges(std::initializer_list<StringMap::value_type> set_keys)  // NOLINT: as a map's
      : set(set_keys) {}
  StringMap set;
  std::set<std::string> removed;
};

// Writes the hold file at `path` with `changes` applied (the captures set,
// the removed keys taken out); *hold is the hold as this run loaded it
// (stamped `loaded`) with the changes applied.
// Under an exclusive lock on the file that is really there (another run may
// have renamed a new one over it while this one waited), the file is read
// and decoded again only when its stamp is not `loaded`, so the captures of
// runs that saved since this one loaded are kept; then `changes` are
// applied. When the bytes that would be written are the file's bytes and
// its mode is 0600, nothing is written (a leftover temporary file of a
// killed save is removed). Otherwise a temporary file is written beside the
// real file (the link's target when the hold is a symbolic link) with mode
// 0600 (the old mode with its group and other bits cleared), flushed to
// disk and renamed over the real file: a crash never leaves a partial
// hold. A character device is written in place. *hold becomes what the
// file holds. A hold file that has gone is not created again: that is the
// error "open PATH: REASON". Content that another writer made invalid is
// left as it is, with the load's error. Other failures are "lock PATH:
// REASON", "stat PATH: REASON", "read PATH: REASON" or "write PATH:
// REASON"; every failure before the rename leaves the file as it was and
// no temporary file.
Status SaveHoldFile(const std::string& path, const HoldChanges& changes, const HoldStamp& loaded,
                    StringMap* hold, FileSystem& fs = RealFileSystem());

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_HOLD_FILE_H_
