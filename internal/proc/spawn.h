// Starting a child program: the editor the edit modes open.
#ifndef KELP_INTERNAL_PROC_SPAWN_H_
#define KELP_INTERNAL_PROC_SPAWN_H_

#include <string>

#include "internal/base/status.h"

namespace kelp::proc {

// Runs `program` with the single argument `arg` and waits for it. The program
// is one name or path as a whole (never split at spaces); a name without a
// slash is looked up in PATH. It shares this process's standard input and
// output; its standard error is discarded, and SIGPIPE and SIGXFSZ, which
// kelp ignores, are back at their defaults in it. Fails when the program
// cannot be started, exits with a non-zero status or is killed by a signal.
Status RunAndWait(const std::string& program, const std::string& arg);

}  // namespace kelp::proc

#endif  // KELP_INTERNAL_PROC_SPAWN_H_
