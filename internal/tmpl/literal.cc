#include "internal/tmpl/literal.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "internal/base/unicode.h"

namespace kelp::tmpl {

namespace {

// Setting this bit lowers ASCII letters but also changes other characters, so the result is only
// good for comparing with letters.
char lower(char c) { return static_cast<char>(c | 0x20); }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  // Larger than any base used here, so the caller's d >= base test rejects the character. Letters
  // past 'f' fail the same way: 'g' is 16.
  return 99;
}

// Underscores may only stand between digits, or between a base prefix and a
// digit: 1_000 and 0x_1F, but not 1__0, _1 or 1_.
bool underscoreOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // A prefix counts as a digit, which is what allows the underscore in 0x_1F.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // In 1__0 the first '_' follows a digit and passes; the second follows '_' and fails here.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned integer in Go syntax with the base taken from its prefix.
// Returns false on bad syntax or when it does not fit in 64 bits.
bool parseUint(std::string_view s0, uint64_t* out) {
  std::string_view s = s0;
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A leading 0 without a letter means octal, so 017 is 15. For a plain "0" nothing is left
      // after the prefix, the loop does not run and the value is 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return false;
    // Tests before multiplying, as unsigned overflow would wrap silently. In base 10 with n at
    // 1844674407370955161, a next digit of 5 gives exactly the maximum and passes, while 6 lowers
    // the limit to ...160 and fails.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    n = n * base + d;
  }
  // Checks the spelling with its prefix, s0 and not s, because the underscore rule depends on the
  // prefix.
  if (underscores && !underscoreOk(s0)) return false;
  *out = n;
  return true;
}

bool parseInt(std::string_view s, int64_t* out) {
  bool neg = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t u = 0;
  if (!parseUint(digits, &u)) return false;
  // 2^63 is the magnitude of the smallest int64_t, one more than the largest positive value. It is
  // therefore accepted only with a minus sign, and the negation is done in unsigned arithmetic,
  // where it cannot overflow.
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!neg && u >= kCutoff) return false;
  if (neg && u > kCutoff) return false;
  *out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return true;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// What the scan of a float's mantissa found.
struct Mantissa {
  int digits = 0;
  // Where the first nonzero digit stands relative to the point, for telling
  // overflow from underflow.
  long magnitude = 0;
  bool nonzero = false;
  bool underscores = false;
};

// Scans a mantissa from s[*i] up to the first byte not part of it.
Mantissa scanMantissa(std::string_view s, bool hex, size_t* i) {
  Mantissa m;
  bool seen_point = false;
  for (; *i < s.size(); ++*i) {
    const char c = s[*i];
    if (c == '_') {
      m.underscores = true;
      continue;
    }
    if (c == '.') {
      if (seen_point) break;
      seen_point = true;
      continue;
    }
    if (!(hex ? isHex(c) : isDecimal(c))) break;
    ++m.digits;
    if (c != '0') m.nonzero = true;
    if (!seen_point && m.nonzero) ++m.magnitude;
    if (seen_point && !m.nonzero) --m.magnitude;
  }
  return m;
}

// Scans an exponent's sign and digits from s[*i] (past its 'e' or 'p').
// False when it has no digits.
bool scanExponent(std::string_view s, size_t* i, long* exponent, bool* underscores) {
  bool neg = false;
  if (*i < s.size() && (s[*i] == '+' || s[*i] == '-')) {
    neg = s[*i] == '-';
    ++*i;
  }
  int digits = 0;
  for (; *i < s.size() && (isDecimal(s[*i]) || s[*i] == '_'); ++*i) {
    if (s[*i] == '_') {
      *underscores = true;
      continue;
    }
    ++digits;
    if (*exponent < 100000) *exponent = *exponent * 10 + (s[*i] - '0');
  }
  if (neg) *exponent = -*exponent;
  return digits > 0;
}

// A float in Go syntax. Fails on bad syntax and when the value is too large
// for a float64; a value too small for one becomes zero, as Go has it.
bool parseFloat(std::string_view s, double* out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  const bool hex = s.size() >= i + 2 && s[i] == '0' && lower(s[i + 1]) == 'x';
  const size_t mantissa_start = hex ? i + 2 : i;
  i = mantissa_start;
  Mantissa m = scanMantissa(s, hex, &i);
  if (m.digits == 0) return false;
  long exponent = 0;
  if (i < s.size() && (hex ? lower(s[i]) == 'p' : lower(s[i]) == 'e')) {
    ++i;
    if (!scanExponent(s, &i, &exponent, &m.underscores)) return false;
  } else if (hex) {
    return false;  // a hex mantissa needs a 'p' exponent
  }
  if (i != s.size()) return false;
  if (m.underscores && !underscoreOk(s)) return false;

  std::string clean;
  clean.reserve(s.size());
  for (size_t k = mantissa_start; k < s.size(); ++k) {
    if (s[k] != '_') clean.push_back(s[k]);
  }
  double v = 0;
  auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v, fmt);
  if (ec == std::errc::result_out_of_range) {
    const long scale = hex ? m.magnitude * 4 + exponent : m.magnitude + exponent;
    if (m.nonzero && scale > 0) return false;
    v = 0;
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    return false;
  }
  if (std::isinf(v)) return false;
  *out = neg ? -v : v;
  return true;
}

bool containsAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Fills the int and uint readings of a float constant that is a whole number.
void wholeReadings(Number* n) {
  const double f = n->float_value;
  // The range test must come before the cast, since converting an out-of-range double to an
  // integer is undefined. The cast drops any fraction, so comparing back finds whole numbers: 1e3
  // passes, 1.5 does not. 1e19 is too large for the signed reading but gets the unsigned one.
  if (!n->is_int && f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
      static_cast<double>(static_cast<int64_t>(f)) == f) {
    n->is_int = true;
    n->int_value = static_cast<int64_t>(f);
  }
  if (!n->is_uint && f >= 0 && f < 18446744073709551616.0 &&
      static_cast<double>(static_cast<uint64_t>(f)) == f) {
    n->is_uint = true;
    n->uint_value = static_cast<uint64_t>(f);
  }
}

// A complex constant whose imaginary part is zero is also a float, and maybe
// a whole number; it still prints as complex.
void simplifyComplex(Number* n) {
  // So 3+0i also reads as the float 3 and the integer 3. The caller sets is_complex, which stays
  // set.
  n->is_float = n->imag == 0;
  if (n->is_float) {
    n->float_value = n->real;
    wholeReadings(n);
  }
}

std::string quoted(std::string_view text) {
  std::string s = "\"";
  s.append(text);
  s += '"';
  return s;
}

// One character of a quoted text: its value, whether it was written as a
// multi-byte character or \u escape, and its length in the text.
struct QuotedChar {
  char32_t value = 0;
  bool multibyte = false;
  size_t len = 0;
};

// The escape \xHH, \uHHHH or \UHHHHHHHH at the start of `s`.
bool unquoteHex(std::string_view s, QuotedChar* out) {
  const char e = s[1];
  const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
  if (s.size() < 2 + n) return false;
  char32_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char h = s[2 + k];
    if (!isHex(h)) return false;
    v = v * 16 + digitValue(h);
  }
  out->len = 2 + n;
  out->value = v;
  if (e == 'x') return true;  // a single byte, whatever it is
  out->multibyte = true;
  return ValidRune(v);
}

// The escape \OOO (three octal digits, at most 255) at the start of `s`.
bool unquoteOctal(std::string_view s, QuotedChar* out) {
  if (s.size() < 4) return false;
  char32_t v = 0;
  for (size_t k = 1; k <= 3; ++k) {
    if (s[k] < '0' || s[k] > '7') return false;
    v = v * 8 + (s[k] - '0');
  }
  if (v > 255) return false;
  out->value = v;
  out->len = 4;
  return true;
}

// The escape (a backslash and what follows) at the start of `s`, in a text
// quoted with `quote`.
bool unquoteEscape(std::string_view s, char quote, QuotedChar* out) {
  if (s.size() < 2) return false;
  const char e = s[1];
  out->len = 2;
  switch (e) {
    case 'a':
      out->value = '\a';
      return true;
    case 'b':
      out->value = '\b';
      return true;
    case 'f':
      out->value = '\f';
      return true;
    case 'n':
      out->value = '\n';
      return true;
    case 'r':
      out->value = '\r';
      return true;
    case 't':
      out->value = '\t';
      return true;
    case 'v':
      out->value = '\v';
      return true;
    case '\\':
      out->value = '\\';
      return true;
    case '\'':
    case '"':
      out->value = static_cast<unsigned char>(e);
      return e == quote;
    case 'x':
    case 'u':
    case 'U':
      return unquoteHex(s, out);
    default:
      return e >= '0' && e <= '7' && unquoteOctal(s, out);
  }
}

// One character of a text quoted with `quote`, at the start of `s`.
bool unquoteChar(std::string_view s, char quote, QuotedChar* out) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote)) return false;
  *out = QuotedChar();
  if (c >= 0x80) {
    DecodedRune r = DecodeRune(s, 0);
    *out = {r.rune, true, r.size};
    return true;
  }
  if (c == '\\') return unquoteEscape(s, quote, out);
  *out = {c, false, 1};
  return true;
}

}  // namespace

bool ParseNumber(std::string_view text, bool complex, Number* out, std::string* error) {
  // Filled locally and copied out only on success, so a failed call leaves *out as it was.
  Number n;
  const auto illegal = [&] {
    *error = "illegal number syntax: " + quoted(text);
    return false;
  };
  if (complex) {
    // Split 1+2i at the sign that starts the imaginary part (not one that
    // follows an exponent letter).
    size_t split = std::string_view::npos;
    // Starts at 1 to pass over a leading sign, and the last match wins. In 1e+2-3i the '+' follows
    // 'e' and is ignored, so the parts are 1e+2 and -3.
    for (size_t i = 1; i < text.size(); ++i) {
      if ((text[i] == '+' || text[i] == '-') && lower(text[i - 1]) != 'e' &&
          lower(text[i - 1]) != 'p') {
        split = i;
      }
    }
    if (split == std::string_view::npos || text.back() != 'i') return illegal();
    if (!parseFloat(text.substr(0, split), &n.real) ||
        !parseFloat(text.substr(split, text.size() - split - 1), &n.imag)) {
      return illegal();
    }
    n.is_complex = true;
    simplifyComplex(&n);
    *out = n;
    return true;
  }
  if (!text.empty() && text.back() == 'i') {
    double f = 0;
    if (parseFloat(text.substr(0, text.size() - 1), &f)) {
      n.is_complex = true;
      n.imag = f;
      simplifyComplex(&n);
      *out = n;
      return true;
    }
  }
  uint64_t u = 0;
  // The two integer readings are tried separately. 5 has both; 9223372036854775808 has only the
  // unsigned one; a signed +5 has only the signed one, as parseUint takes no sign.
  if (parseUint(text, &u)) {
    n.is_uint = true;
    n.uint_value = u;
  }
  int64_t i = 0;
  if (parseInt(text, &i)) {
    n.is_int = true;
    n.int_value = i;
    if (i == 0) {  // -0 is also an unsigned zero
      n.is_uint = true;
      n.uint_value = 0;
    }
  }
  if (n.is_int) {
    n.is_float = true;
    n.float_value = static_cast<double>(n.int_value);
  } else if (n.is_uint) {
    n.is_float = true;
    n.float_value = static_cast<double>(n.uint_value);
  } else {
    double f = 0;
    if (parseFloat(text, &f)) {
      // Spelled as an integer but too large for one.
      if (!containsAny(text, ".eEpP")) {
        *error = "integer overflow: " + quoted(text);
        return false;
      }
      n.is_float = true;
      n.float_value = f;
      // Lets a constant such as 1e3 serve where an integer is needed.
      wholeReadings(&n);
    }
  }
  if (!n.is_int && !n.is_uint && !n.is_float) return illegal();
  *out = n;
  return true;
}

bool ParseCharConstant(std::string_view text, Number* out, std::string* error) {
  QuotedChar q;
  std::string_view body = text.substr(1);
  if (body.empty() || !unquoteChar(body, '\'', &q) || body.substr(q.len) != "'") {
    *error = "malformed character constant: ";
    error->append(text);
    return false;
  }
  const char32_t r = q.value;
  Number n;
  n.is_int = n.is_uint = n.is_float = true;
  n.int_value = r;
  n.uint_value = r;
  n.float_value = r;
  *out = n;
  return true;
}

bool Unquote(std::string_view text, std::string* out) {
  if (text.size() < 2 || text.front() != text.back()) return false;
  const char quote = text.front();
  std::string_view s = text.substr(1, text.size() - 2);
  out->clear();
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return false;
    for (char c : s) {
      if (c != '\r') out->push_back(c);  // raw strings drop carriage returns
    }
    return true;
  }
  if (quote != '"' || s.find('\n') != std::string_view::npos) return false;
  out->reserve(s.size());
  while (!s.empty()) {
    QuotedChar q;
    if (!unquoteChar(s, quote, &q)) return false;
    s.remove_prefix(q.len);
    if (q.value < 0x80 || !q.multibyte) {
      out->push_back(static_cast<char>(q.value));
    } else {
      AppendRune(q.value, out);
    }
  }
  return true;
}

}  // namespace kelp::tmpl
