// The constants of the template language, read as Go reads them: quoted and
// raw strings with every escape, character constants, and numbers (decimal,
// hex, octal and binary integers with '_' separators, floats with exponents,
// hex floats, imaginary and complex constants).
#ifndef KELP_INTERNAL_TMPL_LITERAL_H_
#define KELP_INTERNAL_TMPL_LITERAL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp::tmpl {

// What a number constant can stand for. A constant may be several at once
// (7 is an int, a uint and a float); execution picks one from its spelling.
struct Number {
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  double real = 0;
  double imag = 0;
};

// Reads the numeric token `text`. `complex` is set for tokens such as 1+2i.
// Fails with a message ("illegal number syntax: \"1__0\"").
bool ParseNumber(std::string_view text, bool complex, Number* out, std::string* error);

// Reads the character constant `text` ('a', '\n', '\x41', '\u00e9').
bool ParseCharConstant(std::string_view text, Number* out, std::string* error);

// Reads a quoted ("...") or raw (`...`) string token into its value. Invalid
// escapes, and code points beyond U+10FFFF, fail.
bool Unquote(std::string_view text, std::string* out);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_LITERAL_H_
