// zlib, loaded when an answer first comes gzip-encoded (see dynamic.h).
#ifndef KELP_INTERNAL_WEB_ZLIB_LIB_H_
#define KELP_INTERNAL_WEB_ZLIB_LIB_H_

#include <zlib.h>

#include "internal/base/status.h"
#include "internal/web/dynamic.h"

namespace kelp::web::zlib_lib {

// Every function of the library the client calls.
// clang-format off
#define KELP_ZLIB_FUNCTIONS(X) \
  X(inflate) \
  X(inflateEnd) \
  X(inflateInit2_) \
  X(inflateReset)
// clang-format on

struct Api {
  KELP_DYNAMIC_TABLE(KELP_ZLIB_FUNCTIONS)
};

// Loads libz.so.1 and finds every function, once per process. Fails when
// the library or one of its functions is missing.
Status Load();

// The functions; valid once Load has succeeded.
const Api& Functions();

}  // namespace kelp::web::zlib_lib

#endif  // KELP_INTERNAL_WEB_ZLIB_LIB_H_
