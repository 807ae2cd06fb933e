// gzip for tests and fuzz targets: the bodies servers send compressed.
#ifndef KELP_INTERNAL_TESTING_GZIP_H_
#define KELP_INTERNAL_TESTING_GZIP_H_

#include <string>
#include <string_view>

namespace kelp::testing {

// `data` as one gzip member, compressed at zlib's `level` (1 to 9). Aborts
// the program when zlib fails.
std::string Gzip(std::string_view data, int level = 6);

}  // namespace kelp::testing

#endif  // KELP_INTERNAL_TESTING_GZIP_H_
