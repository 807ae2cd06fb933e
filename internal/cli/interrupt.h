// A run stopped by SIGINT, SIGTERM or SIGHUP ends as a failed transfer
// does: standard output is cut back to where the body being written began,
// no temporary file is left behind, and the process then ends by the signal
// as if it had not been caught (a shell sees 128 + its number). What the
// handler does is registered here beforehand, so that it only reads values
// and makes system calls that are safe in a signal handler.
#ifndef KELP_INTERNAL_CLI_INTERRUPT_H_
#define KELP_INTERNAL_CLI_INTERRUPT_H_

#include <sys/types.h>

namespace kelp::cli {

// Catches the three signals from now on, except any the process was started
// with ignored (a job started with "nohup" or "&" stays immune).
void CatchInterrupts();

// Where standard output, a regular file, is cut back to on a signal; -1
// when nothing is to be cut back.
void CutBackOnInterrupt(off_t at);

// A temporary file to remove on a signal, or nullptr for none. The text
// must stay alive until it is replaced.
void RemoveOnInterrupt(const char* path);

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_INTERRUPT_H_
