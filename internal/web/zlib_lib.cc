#include "internal/web/zlib_lib.h"

namespace kelp::web::zlib_lib {
namespace {

dynamic::Loader<Api> loader({"libz.so.1", "gzip"});

}  // namespace

Status Load() { return loader.Load(); }

const Api& Functions() { return loader.api(); }

}  // namespace kelp::web::zlib_lib
