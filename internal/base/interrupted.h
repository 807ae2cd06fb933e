// What a run stopped midway (by a signal, or for want of memory) takes
// back before it ends: standard output cut back to where the body being
// written began, and the temporary files it is writing removed. What to
// undo is registered here beforehand, so that undoing only reads values and
// makes system calls that are safe in a signal handler (and need no memory).
#ifndef KELP_INTERNAL_BASE_INTERRUPTED_H_
#define KELP_INTERNAL_BASE_INTERRUPTED_H_

#include <sys/types.h>

namespace kelp {

// Where standard output, a regular file, is cut back to; -1 when nothing is
// to be cut back.
void CutBackOnInterrupt(off_t at);

// A temporary file to remove, until KeepOnInterrupt(path); the text must
// stay alive until then. Up to four at a time.
void RemoveOnInterrupt(const char* path);
void KeepOnInterrupt(const char* path);

// Takes back what is registered. Safe in a signal handler.
void UndoInterruptedRun();

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_INTERRUPTED_H_
