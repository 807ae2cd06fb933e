#include "internal/proc/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/strings.h"

extern char** environ;

namespace kelp::proc {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether `value` as a whole names a program: an existing path, or a name
// found as an executable file in a directory of `search_path` (an empty
// element is the working directory, as the shell takes it).
bool namesProgram(const std::string& value, std::string_view search_path) {
  if (value.empty() || value.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (value.find('/') != std::string::npos) return ::stat(value.c_str(), &st) == 0;
  for (;;) {
    const size_t colon = search_path.find(':');
    std::string dir(search_path.substr(0, colon));
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + value;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    search_path.remove_prefix(colon + 1);
  }
}

std::string quoted(const std::string& program) {
  // Appended rather than "\"" + text: g++ 12 at -O3 warns (-Wrestrict) on
  // that form of operator+ with nothing wrong in it.
  std::string out = "\"";
  out.append(Printable(program)).push_back('"');
  return out;
}

}  // namespace

std::vector<std::string> EditorCommand(std::string_view value, std::string_view search_path) {
  std::string whole(value);
  if (namesProgram(whole, search_path)) return {whole};
  std::vector<std::string> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isSpace(value[i])) ++i;
    const size_t start = i;
    while (i < value.size() && !isSpace(value[i])) ++i;
    if (i > start) words.emplace_back(value.substr(start, i - start));
  }
  return words;
}

Status RunAndWait(const std::vector<std::string>& command, const std::string& arg) {
  if (command.empty()) return Error("no program given");
  std::vector<std::string> words = command;
  words.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // kelp ignores SIGPIPE and SIGXFSZ to see those failures as errors of its
  // own writes; the editor, and what it starts, get the usual defaults back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const std::string& program = command[0];
  int err = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Error("cannot start " + quoted(program) + ": " + std::strerror(err));
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return Error(OsError("wait", program, errno));
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return Status::Ok();
  if (WIFSIGNALED(wstatus))
    return Error(quoted(program) + " was killed by signal " + std::to_string(WTERMSIG(wstatus)));
  return Error(quoted(program) + " exited with status " + std::to_string(WEXITSTATUS(wstatus)));
}

}  // namespace kelp::proc
