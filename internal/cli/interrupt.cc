#include "internal/cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "internal/base/memory.h"

namespace kelp::cli {

namespace {

// Set by the main thread, read by the handler, which runs on the main
// thread too (the threads kelp starts block every signal).
std::atomic<off_t> cut_back_at{-1};
std::atomic<const char*> temp_files[4] = {};
static_assert(std::atomic<off_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

// Takes back what the run has written so far.
void undoRun() {
  const off_t at = cut_back_at.load();
  if (at >= 0) (void)ftruncate(STDOUT_FILENO, at);
  for (const auto& file : temp_files) {
    if (const char* path = file.load(); path != nullptr) (void)unlink(path);
  }
}

void onOutOfMemory() {
  if (AllocationMayFail::active()) throw std::bad_alloc();
  undoRun();
  static constexpr char kMessage[] = "out of memory\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

extern "C" void onInterrupt(int sig) {
  undoRun();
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

void CutBackOnInterrupt(off_t at) { cut_back_at.store(at); }

void RemoveOnInterrupt(const char* path) {
  for (auto& file : temp_files) {
    const char* none = nullptr;
    if (file.compare_exchange_strong(none, path)) return;
  }
}

void KeepOnInterrupt(const char* path) {
  for (auto& file : temp_files) {
    const char* was = path;
    if (file.compare_exchange_strong(was, nullptr)) return;
  }
}

}  // namespace kelp::cli
