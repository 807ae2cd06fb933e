/*
 * Compresses a buffer into one gzip member with a single zlib call.
 */
#include "internal/testing/gzip.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace kelp::testing {

std::string Gzip(std::string_view data, int level) {
  z_stream zs{};
  // Adding 16 to the window bits selects a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    (void)std::fprintf(stderr, "gzip: deflateInit2 failed\n");
    std::abort();
  }
  // Needs the initialised stream; room for the worst case lets one Z_FINISH call complete.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    (void)std::fprintf(stderr, "gzip: deflate failed\n");
    std::abort();
  }
  return out;
}

}  // namespace kelp::testing
