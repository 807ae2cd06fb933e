#include "internal/web/idn.h"

#include <dlfcn.h>
#include <idn2.h>

#include "internal/base/strings.h"

namespace kelp::web {

namespace {

constexpr const char* kLibrary = "libidn2.so.0";

struct Api {
  decltype(&::idn2_lookup_u8) lookup = nullptr;
  decltype(&::idn2_free) free = nullptr;
  decltype(&::idn2_strerror) strerror = nullptr;
};

Api api;

Status loadOnce() {
  // The handle stays open for the life of the process.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Error(std::string("cannot load host name library ") + kLibrary + ": " +
                 (why != nullptr ? why : "not found"));
  }
  Api loaded;
  loaded.lookup = reinterpret_cast<decltype(loaded.lookup)>(dlsym(handle, "idn2_lookup_u8"));
  loaded.free = reinterpret_cast<decltype(loaded.free)>(dlsym(handle, "idn2_free"));
  loaded.strerror = reinterpret_cast<decltype(loaded.strerror)>(dlsym(handle, "idn2_strerror"));
  if (loaded.lookup == nullptr || loaded.free == nullptr || loaded.strerror == nullptr) {
    return Error(std::string("host name library ") + kLibrary + " lacks idn2_lookup_u8");
  }
  api = loaded;
  return Status::Ok();
}

Status load() {
  static const Status loaded = loadOnce();
  return loaded;
}

}  // namespace

Result<std::string> IdnToAscii(std::string_view name) {
  Status loaded = load();
  if (!loaded.ok()) return loaded.error();
  const std::string in(name);
  uint8_t* out = nullptr;
  int rc = api.lookup(reinterpret_cast<const uint8_t*>(in.c_str()), &out,
                      IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    return Error("invalid host name \"" + Printable(name) + "\": " + api.strerror(rc));
  }
  std::string ascii(reinterpret_cast<const char*>(out));
  api.free(out);
  return ascii;
}

}  // namespace kelp::web
