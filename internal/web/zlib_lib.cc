#include "internal/web/zlib_lib.h"

namespace kelp::web::zlib_lib {
namespace {

Api api;
dynamic::Library library{"libz.so.1", "gzip"};

Status loadOnce() {
  Status opened = dynamic::Open(&library);
  if (!opened.ok()) return opened;
  Api loaded;
#define KELP_RESOLVE(f) KELP_DYNAMIC_RESOLVE(library, loaded, f)
  KELP_ZLIB_FUNCTIONS(KELP_RESOLVE)
#undef KELP_RESOLVE
  api = loaded;
  return Status::Ok();
}

}  // namespace

Status Load() {
  static const Status loaded = loadOnce();
  return loaded;
}

const Api& Functions() { return api; }

}  // namespace kelp::web::zlib_lib
