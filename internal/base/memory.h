// Running out of memory ends a run with a message rather than an abort (see
// cli::CatchOutOfMemory). Code that handles a failed allocation itself, by
// catching std::bad_alloc, says so for as long as it does.
#ifndef KELP_INTERNAL_BASE_MEMORY_H_
#define KELP_INTERNAL_BASE_MEMORY_H_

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

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_MEMORY_H_
