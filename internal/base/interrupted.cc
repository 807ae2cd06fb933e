#include "internal/base/interrupted.h"

#include <unistd.h>

#include <atomic>

namespace kelp {

namespace {

// Set by the main thread, read by a signal handler, which runs on the main
// thread too (the threads kelp starts block every signal).
std::atomic<off_t> cut_back_at{-1};
std::atomic<const char*> temp_files[4] = {};
static_assert(std::atomic<off_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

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

void UndoInterruptedRun() {
  const off_t at = cut_back_at.load();
  if (at >= 0) (void)ftruncate(STDOUT_FILENO, at);
  for (const auto& file : temp_files) {
    if (const char* path = file.load(); path != nullptr) (void)unlink(path);
  }
}

}  // namespace kelp
