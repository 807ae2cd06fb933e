// A run stopped by SIGINT, SIGTERM or SIGHUP, or one that runs out of
// memory, ends as a failed transfer does: standard output is cut back to
// where the body being written began and no temporary file is left behind.
// Then a signal ends the process as if it had not been caught (a shell sees
// 128 + its number), and a lack of memory with a message and status 1.
// What to undo is registered beforehand (interrupted.h).
#ifndef KELP_INTERNAL_CLI_INTERRUPT_H_
#define KELP_INTERNAL_CLI_INTERRUPT_H_

namespace kelp::cli {

// Catches the three signals from now on, except any the process was started
// with ignored (a job started with "nohup" or "&" stays immune).
void CatchInterrupts();

// From now on, running out of memory anywhere (outside an
// AllocationMayFail) does what a signal does, then prints "out of memory"
// and ends the run with status 1.
void CatchOutOfMemory();

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_INTERRUPT_H_
