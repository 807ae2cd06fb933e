// Test-only helpers for whole-program tests: run the built kelp binary as a
// user would (arguments, standard input, environment, working directory, a
// time limit) and work with real files in a temporary directory.
#ifndef KELP_INTERNAL_TESTING_PROCESS_H_
#define KELP_INTERNAL_TESTING_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelp::testing {

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  // Bytes fed to standard input, then end of input. Unset: end of input at once.
  std::optional<std::string> input;
  // When set, the input is fed only once standard output holds this text
  // (a question asked on a terminal that `binary` relays).
  std::string input_after;
  // Variables set (or, with an unset optional, removed) on top of this
  // process's environment. Proxy variables and kelp's own settings
  // (KELP_FAIL, KELP_TRACE, ...) are removed unless set here.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;         // empty: this process's working directory
  int timeout_ms = 30000;  // the child is killed after this long
  std::string argv0;       // empty: the binary's path
  // Standard output: empty, a pipe read into RunResult::out; otherwise this
  // file, opened for writing ("/dev/full").
  std::string stdout_file;
  // Where in stdout_file writing starts: at its start, at its end (where
  // "{ echo a; kelp q; } > file" leaves kelp), or always at the end, the
  // file opened for appending (as "kelp q >> file" opens it).
  enum class At { kStart, kEnd, kAppend };
  At stdout_at = At::kStart;
  // Standard output is a pipe whose read end is closed before the child
  // starts, as when the reader of a pipeline has already gone.
  bool stdout_closed_pipe = false;
  // Standard output is read through the pipe but only counted
  // (RunResult::out_bytes), for answers too large to keep.
  bool count_out = false;
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed
  bool timed_out = false;
  std::string out;
  std::string err;
  uint64_t out_bytes = 0;  // what standard output received
  long max_rss_kb = 0;     // the child's peak resident memory
};

// Runs `binary` with `opts` and waits for it (or kills it at the time limit).
// The child starts with SIGPIPE at its default, as a shell starts it.
RunResult Run(const std::string& binary, const RunOptions& opts);

// The path of the kelp binary under test.
std::string KelpBinary();

// Run(KelpBinary(), opts).
RunResult RunKelp(const RunOptions& opts);

// A fresh directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string Join(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent directories. Aborts the test
// binary on failure: a fixture that cannot be built is a broken test.
void WriteFile(const std::string& path, const std::string& content);

// The whole content of `path`, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Every file, directory and link below `dir`, by its path relative to `dir`:
// a file's content, "<dir>" for a directory, "-> TARGET" for a link.
std::map<std::string, std::string> Tree(const std::string& dir);

// The mode of `path` itself (a link is not followed); 0 when it is missing.
mode_t ModeOf(const std::string& path);

// A Unix socket bound at `path` and left open, for a test that needs a
// file of that kind: 0 on success, -1 on failure.
int BindUnixSocket(const std::string& path);

}  // namespace kelp::testing

#endif  // KELP_INTERNAL_TESTING_PROCESS_H_
