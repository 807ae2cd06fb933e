// The hold file on disk: reading it when a ship loads, and the crash-safe
// rewrite after a run. Every run that captures rewrites the hold whole; the
// rewrite is safe against a crash at any point and against other runs of the
// same ship saving at the same time.
#ifndef KELP_INTERNAL_DATA_HOLD_FILE_H_
#define KELP_INTERNAL_DATA_HOLD_FILE_H_

#include <string>

#include "internal/base/maps.h"
#include "internal/base/status.h"

namespace kelp::data {

// Reads the hold file at `path`, adding its members to *hold. A file that
// cannot be read is created empty (mode 0600: holds keep tokens, so only the
// owner may read a new one; existing content is never touched); if that
// fails too, returns the open error. Unreadable content leaves *hold as it is.
Status LoadHoldFile(const std::string& path, StringMap* hold);

// Rewrites the hold file at `path` with `captured` applied. Under an
// exclusive lock on the file that is really there (another run may have
// renamed a new one over it while this one waited), it re-reads the file as
// it is now, so captures of runs that saved since this one loaded are kept,
// applies `captured`, writes a temporary file beside the real file (the
// link's target when the hold is a symbolic link) with the old file's mode,
// flushes it to disk and renames it over the real file: a crash never
// leaves a partial hold. *hold becomes what was written. A hold file that
// has gone is not created again: that is the error "open PATH: REASON";
// other failures are "lock PATH: REASON", "stat PATH: REASON", "read PATH:
// REASON" or "write PATH: REASON", and leave the file as it was.
Status SaveHoldFile(const std::string& path, const StringMap& captured, StringMap* hold);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_HOLD_FILE_H_
