/*
 * Starts a program with one argument, waits for it to end and turns the outcome into a Status.
 */
#include "internal/proc/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "internal/base/strings.h"

extern char** environ;

namespace kelp::proc {

Status RunAndWait(const std::string& program, const std::string& arg) {
  if (program.empty()) return Error("no program given");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv takes pointers to writable characters, so the child's arguments come from local copies
  // that outlive the spawn call.
  std::string argv0 = program;
  std::string arg1 = arg;
  char* argv[] = {argv0.data(), arg1.data(), nullptr};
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
  // The error number is the return value here; errno is not the place to look.
  int err = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Error(OsError("exec", program, err));
  int wstatus = 0;
  // A signal handled in this process can interrupt the wait, and giving up then would leave the
  // child unreaped.
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return Error(OsError("wait", program, errno));
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return Status::Ok();
  if (WIFSIGNALED(wstatus))
    return Error(program + ": killed by signal " + std::to_string(WTERMSIG(wstatus)));
  // Only a normal exit with a non-zero status gets here, since waitpid without WUNTRACED does not
  // report stopped children.
  return Error(program + ": exit status " + std::to_string(WEXITSTATUS(wstatus)));
}

}  // namespace kelp::proc
