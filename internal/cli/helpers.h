// Terminal and file utilities: the one interactive question, error lines,
// the recursive listing behind `kelp -l` and `kelp -L`, and the directories
// made for names that are paths below a directory.
#ifndef KELP_INTERNAL_CLI_HELPERS_H_
#define KELP_INTERNAL_CLI_HELPERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"

namespace kelp::cli {

// Writes `label`, ": " and a line feed to `question` (standard output unless
// the caller picks the terminal), reads one line of standard input and
// returns it trimmed of white space. End of input or a read error yields what
// was read, possibly empty.
std::string Prompt(std::string_view label, int question = 1);

// Asks on the controlling terminal, not standard input or output: writes
// "TEXT: " there and reads one line, returned without its line ending;
// with `secret` the line is not echoed. Fails with "no terminal to ask for
// TEXT" when the process has no controlling terminal.
Result<std::string> AskTerminal(std::string_view text, bool secret);

// Prompt, answering `def` when the trimmed answer is empty.
std::string PromptWDefault(std::string_view label, std::string_view def, int question = 1);

// What standard output and standard error are, as the command layer found
// them once at start. On a terminal, what kelp prints about a transfer (error
// and warning lines, the -v lines, a -h value) goes through Printable, so
// bytes a server chose cannot drive the terminal; the body never does.
// Until it is set, neither is a terminal.
struct Terminals {
  bool out = false;
  bool err = false;
};
void SetTerminals(Terminals terminals);
Terminals GetTerminals();

// Writes `message` and a line feed to standard error, through PrintableLines
// when standard error is a terminal.
void PrintErr(std::string_view message);

// Writes `text`, kelp's own and laid out with tabs and line feeds (the usage
// listing), to standard error as it is.
void PrintErrText(std::string_view text);

// Writes `a` and then `b` to standard output in one call, so a large body is
// never copied to add its line feed; waits while a non-blocking output is
// full. Fails with "write error: REASON" ("No space left on device"), of kind
// kClosedPipe when standard output is a pipe nobody reads any more. Whatever
// fails, the caller reports it with ReportWriteError.
Status WriteOut(std::string_view a, std::string_view b = {});

// Writes `line` and a line feed to standard output, as WriteOut.
inline Status WriteOutLine(std::string_view line) { return WriteOut(line, "\n"); }

// Reports the failed write `st` (not ok) and returns the exit status 1. The
// error goes to standard error, except for a closed pipe: a reader that stops
// early (kelp q | head -c 10) has what it wanted, and the run ends quietly.
int ReportWriteError(const Status& st);

// Every file and directory below `dir`, depth first, names in byte order, as
// paths relative to `dir` ("b", "b/c") however `dir` is written ("d/", "./d",
// "d//", "a/../d" list as "d" does). Empty when `dir` is missing, is not a
// directory or is a link (a trailing slash lets the system follow the link).
std::vector<std::string> ListFiles(const std::string& dir);

// Creates the directories that the elements of `rel` before its last slash
// name below `base` (for "a/b/new": base/a, then base/a/b) with permission
// bits `mode` (before the umask), leaving those that exist. Appends each
// directory it creates to `created`, outermost first, so a caller can take
// them back. Fails with "mkdir PATH: REASON" on the first one that cannot be
// made, or that exists but is not a directory; those made before stay.
Status MakeDirs(const std::string& base, std::string_view rel, unsigned mode,
                std::vector<std::string>* created);

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_HELPERS_H_
