#include "internal/web/openssl.h"

#include <dlfcn.h>

#include <string>

namespace kelp::web::openssl {
namespace {

// The library of the OpenSSL 3 series the headers we build with describe.
constexpr const char* kLibrary = "libssl.so.3";

Api api;

Status loadOnce() {
  // dlopen searches the usual library paths, the same the loader uses for a
  // linked library; the handle stays open for the life of the process.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Error(std::string("cannot load TLS library ") + kLibrary + ": " +
                 (why ? why : "not found"));
  }
  Api loaded;
#define KELP_OPENSSL_RESOLVE(f)                                   \
  loaded.f = reinterpret_cast<decltype(&::f)>(dlsym(handle, #f)); \
  if (loaded.f == nullptr) return Error(std::string("TLS library ") + kLibrary + " lacks " #f);
  KELP_OPENSSL_FUNCTIONS(KELP_OPENSSL_RESOLVE)
#undef KELP_OPENSSL_RESOLVE
  api = loaded;
  return Status::Ok();
}

}  // namespace

Status Load() {
  static const Status loaded = loadOnce();
  return loaded;
}

const Api& Functions() { return api; }

}  // namespace kelp::web::openssl
