// Hints to the system about how a buffer is used.
#ifndef KELP_INTERNAL_BASE_MEMORY_H_
#define KELP_INTERNAL_BASE_MEMORY_H_

#include <cstddef>

namespace kelp {

// Asks the system to back the `n` bytes at `p`, not yet touched, with large
// pages where it can: a buffer of tens of megabytes (a large hold's text, its
// index) then costs a few dozen page faults instead of thousands. Buffers
// under a few megabytes are left as they are; a system that declines costs
// nothing.
void AdviseLargeBuffer(void* p, std::size_t n);

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_MEMORY_H_
