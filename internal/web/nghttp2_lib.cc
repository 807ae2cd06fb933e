/*
 * Resolves nghttp2's functions into one shared table, filled by the first Load.
 */
#include "internal/web/nghttp2_lib.h"

namespace kelp::web::nghttp2_lib {
namespace {

Api api;
dynamic::Library library{"libnghttp2.so.14", "HTTP/2"};

Status loadOnce() {
  Status opened = dynamic::Open(&library);
  if (!opened.ok()) return opened;
  Api loaded;
#define KELP_RESOLVE(f) KELP_DYNAMIC_RESOLVE(library, loaded, f)
  KELP_NGHTTP2_FUNCTIONS(KELP_RESOLVE)
#undef KELP_RESOLVE
  api = loaded;
  return Status::Ok();
}

}  // namespace

Status Load() {
  // The first outcome, success or failure, is what each later call returns.
  static const Status loaded = loadOnce();
  return loaded;
}

const Api& Functions() { return api; }

}  // namespace kelp::web::nghttp2_lib
