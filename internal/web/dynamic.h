// Libraries the client loads when a run first needs them rather than at
// start: loading and relocating a shared library is a good part of what a
// short run costs, and most runs need neither TLS, HTTP/2 nor gzip (nor
// host names in Unicode). Each library has a header listing the functions
// the client calls (openssl.h, nghttp2_lib.h, zlib_lib.h) and a second one,
// included last by the code that calls them, that routes those calls
// through the loaded functions; libidn2's three stay inside idn.cc.
#ifndef KELP_INTERNAL_WEB_DYNAMIC_H_
#define KELP_INTERNAL_WEB_DYNAMIC_H_

#include "internal/base/status.h"

namespace kelp::web::dynamic {

// A library opened for the life of the process.
struct Library {
  const char* soname;  // "libssl.so.3"
  const char* use;     // what it is for in messages: "TLS"
  // Binds the library's references to itself and its own dependencies
  // before the program's. Without it each of libcrypto's thousands of
  // references to its own functions first misses in the program, libc and
  // the loader, a good share of what loading it costs. Only for a library
  // (dependencies included) that uses none of the libc variables the
  // program keeps copies of (stdout, environ, __libc_single_threaded): it
  // would see libc's originals, which go stale.
  bool self_first = false;
  void* handle = nullptr;
};

// Opens `lib` (searching the paths the loader searches for a linked
// library). Fails with "cannot load TLS library libssl.so.3: REASON".
Status Open(Library* lib);

// The function `name` of the opened `lib`. Fails with "TLS library
// libssl.so.3 lacks NAME".
Result<void*> Find(const Library& lib, const char* name);

}  // namespace kelp::web::dynamic

// Declares the member `f` of a function table: a pointer to the function of
// that name, of its declared type.
#define KELP_DYNAMIC_MEMBER(f) decltype(&::f) f = nullptr;  // NOLINT(bugprone-macro-parentheses)

// Inside a function returning Status: sets `table.f` to the function f of
// the opened `lib`, or returns the error.
#define KELP_DYNAMIC_RESOLVE(lib, table, f)                      \
  {                                                              \
    auto found = ::kelp::web::dynamic::Find(lib, #f);            \
    if (!found.ok()) return found.error();                       \
    (table).f = reinterpret_cast<decltype(&::f)>(found.value()); \
  }

#endif  // KELP_INTERNAL_WEB_DYNAMIC_H_
