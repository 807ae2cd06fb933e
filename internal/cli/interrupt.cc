#include "internal/cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

#include "internal/base/interrupted.h"
#include "internal/base/memory.h"

namespace kelp::cli {

namespace {

void onOutOfMemory() {
  if (AllocationMayFail::active()) throw std::bad_alloc();
  UndoInterruptedRun();
  static constexpr char kMessage[] = "out of memory\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

extern "C" void onInterrupt(int sig) {
  UndoInterruptedRun();
  // Ends the process by the same signal: blocked while this handler runs,
  // it is delivered with the default action as soon as it is let through.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)sigaction(sig, &dfl, nullptr);
  (void)raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction act {};
  act.sa_handler = onInterrupt;
  sigfillset(&act.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    (void)sigaction(sig, &act, nullptr);
  }
}

void CatchOutOfMemory() { std::set_new_handler(onOutOfMemory); }

}  // namespace kelp::cli
