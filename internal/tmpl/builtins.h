// The built-in functions of the template language, in one table keyed by
// name: and, or, not, len, index, slice, print, printf, println, html, js,
// urlquery, call, eq, ne, lt, le, gt, ge.
#ifndef KELP_INTERNAL_TMPL_BUILTINS_H_
#define KELP_INTERNAL_TMPL_BUILTINS_H_

#include <span>
#include <string>
#include <string_view>

#include "internal/tmpl/value.h"

namespace kelp::tmpl {

// The functions execution treats itself: and/or look at their arguments one
// by one and stop early; call has nothing it could call.
enum class BuiltinKind : unsigned char { kPlain, kAnd, kOr, kCall };

// Computes a function's result from its evaluated arguments. On failure sets
// *error (the text after "error calling NAME: ") and returns false.
using BuiltinFn = bool (*)(std::span<const Value> args, Value* out, std::string* error);

struct Builtin {
  std::string_view name;
  int fixed;          // parameters every call fills
  bool variadic;      // whether more arguments may follow them
  bool string_first;  // the first parameter takes only text (printf's format)
  BuiltinKind kind;
  BuiltinFn fn;  // null for the kinds other than kPlain
};

// The built-in called `name`, or null.
const Builtin* FindBuiltin(std::string_view name);

// Whether if, with, and, or and not take `v` as true: false, zero, nil and
// empty texts, byte lists and maps are false; everything else is true.
bool IsTrue(const Value& v);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_BUILTINS_H_
