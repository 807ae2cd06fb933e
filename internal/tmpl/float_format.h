// Go's float forms, without flags or padding: %e, %f, %g and their
// upper-case forms from shortest or rounded decimal digits, %b as a decimal
// mantissa with a binary exponent, and %x as hexadecimal with a binary
// exponent. The printer (format.h) adds signs, '#' and the field width.
#ifndef KELP_INTERNAL_TMPL_FLOAT_FORMAT_H_
#define KELP_INTERNAL_TMPL_FLOAT_FORMAT_H_

#include <string>
#include <string_view>

namespace kelp::tmpl {

// Digits for bases up to 16, then the letter of the 0x prefix.
inline constexpr std::string_view kLowerDigits = "0123456789abcdefx";
inline constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

// `v` in the form of `verb` ('e', 'E', 'f', 'g', 'G', 'b', 'x', 'X') with
// `prec` digits (-1: the shortest that reads back), signed when negative,
// and "+Inf", "-Inf" or "NaN" for those.
std::string FormatFloat(double v, char verb, int prec);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_FLOAT_FORMAT_H_
