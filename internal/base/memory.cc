/*
 * Passes the large-page-aligned middle of a big buffer to madvise, and does nothing where
 * MADV_HUGEPAGE is not defined.
 */
#include "internal/base/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelp {

void AdviseLargeBuffer(void* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
  // Only whole large pages inside the buffer can be advised.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (n < 2 * kLargePage) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  // The start rounds up and the end down: 5 MiB at address 1 MiB gives 2 MiB to 6 MiB.
  const std::uintptr_t begin = (at + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (at + n) & ~(kLargePage - 1);
  if (end > begin) {
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace kelp
