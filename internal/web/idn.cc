/*
 * Converts a Unicode host name to ASCII through libidn2, which is opened at run time. The loader
 * fills the function table, so each conversion checks the load before it calls through the table.
 */
#include "internal/web/idn.h"

#include <idn2.h>

#include "internal/base/strings.h"
#include "internal/web/dynamic.h"

namespace kelp::web {

namespace {

// The functions of the library that the conversion calls.
// clang-format off
#define KELP_IDN2_FUNCTIONS(X) \
  X(idn2_free) \
  X(idn2_lookup_u8) \
  X(idn2_strerror)
// clang-format on

struct Api {
  KELP_DYNAMIC_TABLE(KELP_IDN2_FUNCTIONS)
};

dynamic::Loader<Api> loader({"libidn2.so.0", "host name"});

}  // namespace

Result<std::string> IdnToAscii(std::string_view name) {
  Status loaded = loader.Load();
  if (!loaded.ok()) return loaded.error();
  const Api& api = loader.api();
  const std::string in(name);
  uint8_t* out = nullptr;
  int rc = api.idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), &out,
                              IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    return Error("invalid host name \"" + Printable(name) + "\": " + api.idn2_strerror(rc));
  }
  // The library allocated `out`, so its text is copied first and the buffer then goes back through
  // idn2_free.
  std::string ascii(reinterpret_cast<const char*>(out));
  api.idn2_free(out);
  return ascii;
}

}  // namespace kelp::web
