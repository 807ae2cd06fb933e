// Included last by the gzip code: from here on, a call such as inflate(&zs,
// flush) goes through the function loaded at run time, and so does the one
// zlib's inflateInit2 macro expands to.
#ifndef KELP_INTERNAL_WEB_ZLIB_LIB_CALLS_H_
#define KELP_INTERNAL_WEB_ZLIB_LIB_CALLS_H_

#include "internal/web/zlib_lib.h"

#define inflate (::kelp::web::zlib_lib::Functions().inflate)
#define inflateEnd (::kelp::web::zlib_lib::Functions().inflateEnd)
#define inflateInit2_ (::kelp::web::zlib_lib::Functions().inflateInit2_)
#define inflateReset (::kelp::web::zlib_lib::Functions().inflateReset)

#endif  // KELP_INTERNAL_WEB_ZLIB_LIB_CALLS_H_
