// Printing of template values the way Go's fmt prints them: the %v forms that
// actions insert, print/println spacing, and printf with its verbs, flags,
// width, precision, '*' and [n] argument indexes, including the in-text error
// forms (%!d(string=x), %!(EXTRA ...), %!d(MISSING), %!(NOVERB)).
#ifndef KELP_INTERNAL_TMPL_FORMAT_H_
#define KELP_INTERNAL_TMPL_FORMAT_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/tmpl/value.h"

namespace kelp::tmpl {

// The most text one formatting call may produce. Formatting stops there, so
// a hostile width or a doubling recursion cannot exhaust memory.
constexpr size_t kMaxFormatted = size_t{64} << 20;

// Appends the %v form of `v` (what an action prints).
void AppendValue(const Value& v, std::string* out);

// print: each operand in its %v form, with a space between two operands
// when neither is text. Returns false when the result would pass
// kMaxFormatted (the text is then cut short).
bool Sprint(std::span<const Value> args, std::string* out);

// println: operands separated by spaces, then a line feed.
bool Sprintln(std::span<const Value> args, std::string* out);

// printf: `format` applied to `args`. Returns false as Sprint does.
bool Sprintf(std::string_view format, std::span<const Value> args, std::string* out);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_FORMAT_H_
