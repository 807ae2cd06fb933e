// kelp: runs HTTP requests kept as template files.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/kelp/app.h"
#include "internal/cli/body_output.h"
#include "internal/cli/helpers.h"
#include "internal/cli/interrupt.h"

#ifdef KELP_PGO_TRAINING
extern "C" void __gcov_dump();  // NOLINT(bugprone-reserved-identifier): the compiler's own
#endif

int main(int argc, char** argv) {
  // A peer that closes its socket early must end the exchange with an error,
  // not kill the process; so must a reader of standard output that stops
  // early, which ends the run with status 1 and, since it has gone, no message.
  (void)signal(SIGPIPE, SIG_IGN);
  // A file size limit must fail the write with an error we report, so the old
  // hold stays and the user learns why.
  (void)signal(SIGXFSZ, SIG_IGN);

  // What the two streams are is looked at once, here: on a terminal, bytes
  // a server chose are printed escaped.
  kelp::cli::SetTerminals({isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1});
  // A large body held for a pipe or terminal waits in TMPDIR.
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') kelp::cli::BodyOutput::SetSpillDirectory(tmpdir);
  // No memory is a message and status 1 wherever it runs out.
  kelp::cli::CatchOutOfMemory();
  kelp::AppState app = kelp::NewApp();
  std::vector<std::string> args(argv, argv + argc);
  kelp::Status st = app.initialize(args);
  if (!st.ok()) {
    app.Error = st.error();
    kelp::cli::PrintErr(app.Error->message());
    return 1;
  }
  if (app.ExitNow) return *app.ExitNow;
  // The run's records are left to the kernel: freeing a large hold entry by
  // entry costs milliseconds and gives nothing back to anyone, and running
  // the static destructors only faults in pages the run never needed. kelp
  // writes to its descriptors directly, so no stdio buffer is left to flush;
  // everything it writes to files is closed by the time run returns.
  const int status = app.run();
#ifdef KELP_PGO_TRAINING
  __gcov_dump();
#endif
  std::_Exit(status);
}
