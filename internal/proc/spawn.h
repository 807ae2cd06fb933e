// Starting a child program: the editor the edit modes open.
#ifndef KELP_INTERNAL_PROC_SPAWN_H_
#define KELP_INTERNAL_PROC_SPAWN_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"

namespace kelp::proc {

// The program and its first arguments that an EDITOR value `value` names,
// with `search_path` the value of PATH. The whole value is the program when
// it names one: a path with a slash that exists, or a name without one that
// is an executable file in a directory of `search_path` (a path with spaces
// in it stays whole). Otherwise it is split at white space ("code --wait",
// "vim -u NONE"), without a shell, so nothing in it is interpreted. Empty
// when the value is empty or only white space.
std::vector<std::string> EditorCommand(std::string_view value, std::string_view search_path);

// Runs `command` (a program, looked up in PATH when it has no slash, and
// its first arguments) with `arg` as its last argument, and waits for it.
// It shares this process's standard input and output; its standard error
// is discarded, and SIGPIPE and SIGXFSZ, which kelp ignores, are back at
// their defaults in it. Fails with `cannot start "nano": REASON`, `"vi"
// exited with status 1` or `"vi" was killed by signal 9`.
Status RunAndWait(const std::vector<std::string>& command, const std::string& arg);

}  // namespace kelp::proc

#endif  // KELP_INTERNAL_PROC_SPAWN_H_
