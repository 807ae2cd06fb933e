#include "internal/web/dynamic.h"

#include <dlfcn.h>

#include <string>

namespace kelp::web::dynamic {

Status Open(Library* lib) {
  // The handle stays open for the life of the process.
  lib->handle = dlopen(lib->soname, RTLD_NOW | RTLD_LOCAL);
  if (lib->handle != nullptr) return Status::Ok();
  const char* why = dlerror();
  return Error(std::string("cannot load ") + lib->use + " library " + lib->soname + ": " +
               (why != nullptr ? why : "not found"));
}

Result<void*> Find(const Library& lib, const char* name) {
  void* f = dlsym(lib.handle, name);
  if (f == nullptr)
    return Error(std::string(lib.use) + " library " + lib.soname + " lacks " + name);
  return f;
}

}  // namespace kelp::web::dynamic
