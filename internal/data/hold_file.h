// The hold file on disk: reading it when a ship loads, and the crash-safe
// rewrite after a run. Every run that captures rewrites the hold whole; the
// rewrite is safe against a crash at any point and against other runs of the
// same ship saving at the same time.
#ifndef KELP_INTERNAL_DATA_HOLD_FILE_H_
#define KELP_INTERNAL_DATA_HOLD_FILE_H_

#include <sys/stat.h>

#include <set>
#include <string>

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
};

// Reads the hold file at `path`, adding its members to *hold, and sets
// *stamp. A missing file is created empty (mode 0600: holds keep tokens, so
// only the owner may read a new one); if that fails, returns the open error.
// Empty content, white space only or null is an empty hold. Content that is
// not a hold fails with "hold file PATH is not valid JSON: REASON at line L,
// column C" (or "is not a JSON object of strings: ..."), leaving the file and
// *hold as they are.
Status LoadHoldFile(const std::string& path, StringMap* hold, HoldStamp* stamp);

// Rewrites the hold file at `path` with `captured` applied and the keys of
// `removed` taken out; *hold is the
// hold as this run loaded it (stamped `loaded`) with the captures applied.
// Under an exclusive lock on the file that is really there (another run may
// have renamed a new one over it while this one waited), the file is read
// and decoded again only when its stamp is not `loaded`, so the captures of
// runs that saved since this one loaded are kept; then `captured` is
// applied, a temporary file is written beside the real file (the link's
// target when the hold is a symbolic link) with the old file's mode, flushed
// to disk and renamed over the real file: a crash never leaves a partial
// hold. *hold becomes what was written. A hold file that has gone is not
// created again: that is the error "open PATH: REASON". Content that another
// writer made invalid is left as it is, with the load's error. Other
// failures are "lock PATH: REASON", "stat PATH: REASON", "read PATH: REASON"
// or "write PATH: REASON", and leave the file as it was.
Status SaveHoldFile(const std::string& path, const StringMap& captured, const HoldStamp& loaded,
                    StringMap* hold, const std::set<std::string>& removed = {});

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_HOLD_FILE_H_
