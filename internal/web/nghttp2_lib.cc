#include "internal/web/nghttp2_lib.h"

namespace kelp::web::nghttp2_lib {
namespace {

dynamic::Loader<Api> loader({"libnghttp2.so.14", "HTTP/2"});

}  // namespace

Status Load() { return loader.Load(); }

const Api& Functions() { return loader.api(); }

}  // namespace kelp::web::nghttp2_lib
