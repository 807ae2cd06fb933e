// Terminal and file utilities: the one interactive question, error lines,
// existence queries and the recursive listing behind `kelp -l` and `kelp -L`.
#ifndef KELP_INTERNAL_CLI_HELPERS_H_
#define KELP_INTERNAL_CLI_HELPERS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelp::cli {

// Writes `label`, ": " and a line feed to standard output, reads one line of
// standard input and returns it trimmed of white space. End of input or a read
// error yields what was read, possibly empty.
std::string Prompt(std::string_view label);

// Prompt, answering `def` when the trimmed answer is empty.
std::string PromptWDefault(std::string_view label, std::string_view def);

// Writes `message` and a line feed to standard error.
void PrintErr(std::string_view message);

// True when `path` exists (links followed) and is not a directory.
bool FileExists(const std::string& path);

// True when `path` exists (links followed) and is a directory.
bool DirExists(const std::string& path);

// Every file and directory below `dir`, depth first, names in byte order, as
// paths relative to `dir` ("b", "b/c") however `dir` is written ("d/", "./d",
// "d//", "a/../d" list as "d" does). Empty when `dir` is missing, is not a
// directory or is a link (a trailing slash lets the system follow the link).
std::vector<std::string> ListFiles(const std::string& dir);

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_HELPERS_H_
