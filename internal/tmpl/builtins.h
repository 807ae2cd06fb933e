// The built-in functions of the template language, in one table keyed by
// name: and, or, not, len, index, slice, print, printf, println, html, js,
// urlquery, call, eq, ne, lt, le, gt, ge; the encoders base64, base64url,
// json and pathescape; and env, file, bodyfile, prompt, secret, now and uuid,
// which ask the Host.
#ifndef KELP_INTERNAL_TMPL_BUILTINS_H_
#define KELP_INTERNAL_TMPL_BUILTINS_H_

#include <span>
#include <string>
#include <string_view>

#include "internal/tmpl/host.h"
#include "internal/tmpl/value.h"

namespace kelp::tmpl {

// The functions execution treats itself: and/or look at their arguments one
// by one and stop early; call has nothing it could call. A host function is
// called with the Host besides its arguments.
enum class BuiltinKind : unsigned char { kPlain, kAnd, kOr, kCall, kHost };

// Computes a function's result from its evaluated arguments. On failure sets
// *error (the text after "error calling NAME: ") and returns false.
using BuiltinFn = bool (*)(std::span<const Value> args, Value* out, std::string* error);
// The same for a function of the Host, which may be null.
using HostFn = bool (*)(Host* host, std::span<const Value> args, Value* out, std::string* error);

struct Builtin {
  std::string_view name;
  int fixed;          // parameters every call fills
  bool variadic;      // whether more arguments may follow them
  bool string_first;  // the first parameter takes only text (printf's format)
  BuiltinKind kind;
  BuiltinFn fn;    // null for the kinds other than kPlain
  HostFn host_fn;  // null for the kinds other than kHost
};

// The built-in called `name`, or null.
const Builtin* FindBuiltin(std::string_view name);

// Whether if, with, and, or and not take `v` as true: false, zero, nil and
// empty texts, byte lists and maps are false; everything else is true.
bool IsTrue(const Value& v);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_BUILTINS_H_
