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

// The function `name` of the opened `lib`, or nullptr; the first name not
// found is noted in *missing (left as it is when set already).
void* Find(const Library& lib, const char* name, const char** missing);

// "TLS library libssl.so.3 lacks NAME".
Error Lacks(const Library& lib, const char* name);

// A library and the table of the functions the client calls in it, `Api`
// (a struct declared with KELP_DYNAMIC_TABLE). Constant-initialised, so a
// loader at namespace scope costs nothing at start.
template <typename Api>
class Loader {
 public:
  // Called once the functions are found, to start the library; its error
  // is the outcome of the load.
  using Start = Status (*)(const Library& lib, const Api& api);

  constexpr explicit Loader(Library library) : library_(library) {}

  // Opens the library, finds every function and runs `start` when given,
  // once per process: later calls return the first outcome. Fails when the
  // library or one of its functions is missing.
  Status Load(Start start = nullptr) {
    static const Status loaded = [&]() -> Status {
      if (Status opened = Open(&library_); !opened.ok()) return opened;
      Api found;
      if (Status st = found.Resolve(library_); !st.ok()) return st;
      if (start != nullptr) {
        if (Status st = start(library_, found); !st.ok()) return st;
      }
      api_ = found;
      return Status::Ok();
    }();
    return loaded;
  }

  // The functions; valid once Load has succeeded, null before.
  const Api& api() const { return api_; }
  const Library& library() const { return library_; }

 private:
  Library library_;
  Api api_;
};

}  // namespace kelp::web::dynamic

// Declares a library's function table: for each function f that `LIST`
// names, a member `f`, a pointer to the function of that name and of its
// declared type, and Resolve, which finds them all in an opened library.
#define KELP_DYNAMIC_TABLE(LIST)                                              \
  LIST(KELP_DYNAMIC_MEMBER)                                                   \
  ::kelp::Status Resolve(const ::kelp::web::dynamic::Library& lib) {          \
    const char* missing = nullptr;                                            \
    LIST(KELP_DYNAMIC_FIND)                                                   \
    if (missing != nullptr) return ::kelp::web::dynamic::Lacks(lib, missing); \
    return ::kelp::Status::Ok();                                              \
  }

#define KELP_DYNAMIC_MEMBER(f) decltype(&::f) f = nullptr;  // NOLINT(bugprone-macro-parentheses)
#define KELP_DYNAMIC_FIND(f) \
  this->f = reinterpret_cast<decltype(&::f)>(::kelp::web::dynamic::Find(lib, #f, &missing));

#endif  // KELP_INTERNAL_WEB_DYNAMIC_H_
