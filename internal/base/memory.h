// Memory: running out of it ends a run with a message rather than an abort
// (see cli::CatchOutOfMemory), and code that handles a failed allocation
// itself, by catching std::bad_alloc, says so for as long as it does; large
// buffers can ask for large pages.
#ifndef KELP_INTERNAL_BASE_MEMORY_H_
#define KELP_INTERNAL_BASE_MEMORY_H_

#include <cstddef>

namespace kelp {

// While one lives on this thread, a failed allocation throws std::bad_alloc
// as usual instead of ending the run.
class AllocationMayFail {
 public:
  AllocationMayFail() { ++depth_; }
  ~AllocationMayFail() { --depth_; }
  AllocationMayFail(const AllocationMayFail&) = delete;
  AllocationMayFail& operator=(const AllocationMayFail&) = delete;

  static bool active() { return depth_ > 0; }

 private:
  static inline constinit thread_local int depth_ = 0;
};

// Asks the system to back the `n` bytes at `p`, not yet touched, with large
// pages where it can: a buffer of tens of megabytes (a large hold's text, its
// index) then costs a few dozen page faults instead of thousands. Buffers
// under a few megabytes are left as they are; a system that declines costs
// nothing.
void AdviseLargeBuffer(void* p, std::size_t n);

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_MEMORY_H_
