#include "internal/web/dynamic.h"

#include <dlfcn.h>

#include <string>

namespace kelp::web::dynamic {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KELP_DYNAMIC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELP_DYNAMIC_ASAN 1
#endif
#endif

// RTLD_DEEPBIND, for the libraries that ask for it (see Library). Under
// AddressSanitizer, which refuses the flag because it must see the
// libraries' malloc calls, every library binds in the usual order.
#ifdef KELP_DYNAMIC_ASAN
constexpr int kSelfFirst = 0;
#else
constexpr int kSelfFirst = RTLD_DEEPBIND;
#endif

}  // namespace

Status Open(Library* lib) {
  // The handle stays open for the life of the process.
  lib->handle = dlopen(lib->soname, RTLD_NOW | RTLD_LOCAL | (lib->self_first ? kSelfFirst : 0));
  if (lib->handle != nullptr) return Status::Ok();
  const char* why = dlerror();
  return Error(std::string("cannot load ") + lib->use + " library " + lib->soname + ": " +
               (why != nullptr ? why : "not found"));
}

void* Find(const Library& lib, const char* name, const char** missing) {
  void* f = dlsym(lib.handle, name);
  if (f == nullptr && *missing == nullptr) *missing = name;
  return f;
}

Error Lacks(const Library& lib, const char* name) {
  return Error(std::string(lib.use) + " library " + lib.soname + " lacks " + name);
}

}  // namespace kelp::web::dynamic
