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

// Writes `a` and then `b` to standard output in one call, so a large body is
// never copied to add its line feed. A closed standard output ends the output.
void WriteOut(std::string_view a, std::string_view b = {});

// Writes `line` and a line feed to standard output.
inline void WriteOutLine(std::string_view line) { WriteOut(line, "\n"); }

// True when `path` exists (links followed) and is not a directory.
bool FileExists(const std::string& path);

// True when `path` exists (links followed) and is a directory.
bool DirExists(const std::string& path);

// Every file and directory below `dir`, depth first, names in byte order,
// relative to `dir` as passed. Empty when `dir` is missing or is a link.
std::vector<std::string> ListFiles(const std::string& dir);

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_HELPERS_H_
