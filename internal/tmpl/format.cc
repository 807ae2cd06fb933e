#include "internal/tmpl/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "internal/base/unicode.h"
#include "internal/tmpl/template.h"

namespace kelp::tmpl {

namespace {

// Digits for bases up to 16, then the letter of the 0x prefix.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

constexpr int kMaxWidth = 1000000;  // widths and precisions from here up are refused

bool tooLarge(int64_t x) { return !(-kMaxWidth < x && x < kMaxWidth); }

// The decimal digits of a finite float: value = 0.d1d2d3... x 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

// Reads "d.ddde±x" as written by to_chars in scientific form.
Digits scientificDigits(std::string_view s) {
  Digits out;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') out.d.push_back(s[i]);
  }
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  out.dp = exp + 1;
  return out;
}

// The shortest digits that read back as v (v finite and not negative).
Digits shortestDigits(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return scientificDigits(std::string_view(buf, r.ptr - buf));
}

// v rounded to n significant digits, trailing zeros dropped.
Digits roundedDigits(double v, int n) {
  std::string buf(static_cast<size_t>(n) + 32, '\0');
  auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
  Digits d = scientificDigits(std::string_view(buf.data(), r.ptr - buf.data()));
  while (d.d.size() > 1 && d.d.back() == '0') d.d.pop_back();
  return d;
}

void appendExponent(int exp, char letter, std::string* out) {
  out->push_back(letter);
  out->push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out->push_back('0');
  out->append(std::to_string(exp));
}

// %e: d.dddde±dd with `prec` digits after the point.
void fmtE(const Digits& d, int prec, char letter, std::string* out) {
  const int nd = static_cast<int>(d.d.size());
  out->push_back(nd == 0 ? '0' : d.d[0]);
  if (prec > 0) {
    out->push_back('.');
    int i = 1;
    const int m = std::min(nd, prec + 1);
    if (i < m) {
      out->append(d.d, i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out->push_back('0');
  }
  int exp = d.dp - 1;
  if (nd == 0 || (nd == 1 && d.d[0] == '0')) exp = 0;
  appendExponent(exp, letter, out);
}

// %f: ddd.ddd with `prec` digits after the point.
void fmtF(const Digits& d, int prec, std::string* out) {
  const int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out->append(d.d, 0, m);
    for (; m < d.dp; ++m) out->push_back('0');
  } else {
    out->push_back('0');
  }
  if (prec > 0) {
    out->push_back('.');
    for (int i = 0; i < prec; ++i) {
      const int j = d.dp + i;
      out->push_back(j >= 0 && j < nd ? d.d[j] : '0');
    }
  }
}

// %g: %e for large and small exponents, %f otherwise, with the exponent
// limit at the precision (6 for the shortest form).
void fmtG(const Digits& d, int prec, bool shortest, char letter, std::string* out) {
  const int nd = static_cast<int>(d.d.size());
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    if (prec > nd) prec = nd;
    fmtE(d, prec - 1, letter == 'G' ? 'E' : 'e', out);
    return;
  }
  if (prec > d.dp) prec = nd;
  fmtF(d, std::max(prec - d.dp, 0), out);
}

// %b: decimal mantissa and binary exponent, 4503599627370496p-52.
void fmtB(uint64_t mant, int exp, std::string* out) {
  out->append(std::to_string(mant));
  out->push_back('p');
  exp -= 52;
  if (exp >= 0) out->push_back('+');
  out->append(std::to_string(exp));
}

// %x: -0x1.yyyyp±dd, with `prec` hex digits after the point (-1: as many as
// needed).
void fmtX(uint64_t mant, int exp, int prec, bool upper, std::string* out) {
  const std::string_view digits = upper ? kUpperDigits : kLowerDigits;
  if (mant == 0) exp = 0;
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  out->push_back('0');
  out->push_back(upper ? 'X' : 'x');
  out->push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out->push_back('.');
    while (mant != 0) {
      out->push_back(digits[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out->push_back('.');
    for (int i = 0; i < prec; ++i) {
      out->push_back(digits[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  appendExponent(exp, upper ? 'P' : 'p', out);
}

// A float in the form of verb ('e', 'E', 'f', 'g', 'G', 'b', 'x', 'X') with
// `prec` digits (-1: the shortest that reads back), signed when negative,
// and "+Inf", "-Inf" or "NaN" for those.
std::string formatFloat(double v, char verb, int prec) {
  std::string out;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::signbit(v)) {
    out.push_back('-');
    v = -v;
  }
  if (verb == 'b' || verb == 'x' || verb == 'X') {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;
    } else {
      mant |= uint64_t{1} << 52;
    }
    exp -= 1023;
    if (verb == 'b') {
      fmtB(mant, exp, &out);
    } else {
      fmtX(mant, exp, prec, verb == 'X', &out);
    }
    return out;
  }
  if (verb == 'f' && prec >= 0) {
    std::string buf(static_cast<size_t>(prec) + 400, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, prec);
    out.append(buf.data(), r.ptr - buf.data());
    return out;
  }
  if ((verb == 'e' || verb == 'E') && prec >= 0) {
    std::string buf(static_cast<size_t>(prec) + 32, '\0');
    auto r =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, prec);
    std::string_view s(buf.data(), r.ptr - buf.data());
    if (verb == 'E') {
      size_t e = s.find('e');
      out.append(s.substr(0, e)).push_back('E');
      out.append(s.substr(e + 1));
    } else {
      out.append(s);
    }
    return out;
  }
  const bool shortest = prec < 0;
  Digits d;
  if (shortest) {
    d = shortestDigits(v);
    if (v == 0) d = Digits{"0", 1};
  } else {
    d = roundedDigits(v, prec == 0 ? 1 : prec);
    if (prec == 0) prec = 1;
  }
  const int nd = static_cast<int>(d.d.size());
  switch (verb) {
    case 'e':
    case 'E':
      fmtE(d, shortest ? std::max(nd - 1, 0) : prec, verb, &out);
      break;
    case 'f':
      fmtF(d, shortest ? std::max(nd - d.dp, 0) : prec, &out);
      break;
    default:
      fmtG(d, shortest ? nd : prec, shortest, verb, &out);
      break;
  }
  return out;
}

bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    i += r.size;
    if (r.size > 1) {
      if (r.rune == 0xFEFF) return false;  // an invisible byte-order mark
      continue;
    }
    if (r.rune == kRuneError) return false;
    if ((r.rune < ' ' && r.rune != '\t') || r.rune == '`' || r.rune == 0x7F) return false;
  }
  return true;
}

struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v
  bool sharp_v = false;  // %#v
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

class Printer {
 public:
  explicit Printer(std::string* out) : out_(out), limit_(out->size() + kMaxFormatted) {}

  bool ok() const { return !overflow_; }

  void print(std::span<const Value> args, bool ln) {
    bool prev_string = false;
    for (size_t i = 0; i < args.size() && !overflow_; ++i) {
      const bool is_string = args[i].kind() == Kind::kString;
      if (i > 0 && (ln || (!is_string && !prev_string))) writeByte(' ');
      f_ = Flags();
      printArg(args[i], 'v');
      prev_string = is_string;
    }
    if (ln) writeByte('\n');
  }

  void printf(std::string_view format, std::span<const Value> a);

  void printArg(const Value& v, char32_t verb) {
    if (v.is_nil()) {
      if (verb == 'T' || verb == 'v') {
        padString("<nil>");
      } else {
        badVerb(verb, v);
      }
      return;
    }
    if (verb == 'T') {
      fmtS(TypeName(v));
      return;
    }
    printValue(v, verb, 0);
  }

 private:
  void write(std::string_view s) {
    if (overflow_ || out_->size() + s.size() > limit_) {
      overflow_ = true;
      return;
    }
    out_->append(s);
  }
  void writeByte(char c) { write(std::string_view(&c, 1)); }
  void writePadding(int n) {
    if (n <= 0) return;
    if (overflow_ || out_->size() + n > limit_) {
      overflow_ = true;
      return;
    }
    out_->append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  // Writes s within the field width, padding on the left or (with '-') on
  // the right; the width counts characters, not bytes.
  void pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      write(s);
      return;
    }
    const int width = f_.wid - static_cast<int>(RuneCount(s));
    if (!f_.minus) {
      writePadding(width);
      write(s);
    } else {
      write(s);
      writePadding(width);
    }
  }
  void padString(std::string_view s) { pad(s); }

  std::string_view truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    size_t i = 0;
    for (int n = 0; i < s.size() && n < f_.prec; ++n) i += DecodeRune(s, i).size;
    return s.substr(0, i);
  }

  void fmtS(std::string_view s) { padString(truncate(s)); }

  void fmtQ(std::string_view s) {
    s = truncate(s);
    std::string q;
    if (f_.sharp && canBackquote(s)) {
      q.reserve(s.size() + 2);
      q.push_back('`');
      q.append(s);
      q.push_back('`');
    } else {
      AppendQuoted(s, f_.plus, &q);
    }
    padString(q);
  }

  // Hex of each byte: %x, with ' ' between bytes and '#' for 0x prefixes.
  void fmtSbx(std::string_view s, std::string_view digits) {
    size_t length = s.size();
    if (f_.prec_present && static_cast<size_t>(f_.prec) < length) length = f_.prec;
    size_t width = 2 * length;
    if (width > 0) {
      if (f_.space) {
        if (f_.sharp) width *= 2;
        width += length - 1;
      } else if (f_.sharp) {
        width += 2;
      }
    } else {
      if (f_.wid_present) writePadding(f_.wid);
      return;
    }
    if (f_.wid_present && static_cast<size_t>(f_.wid) > width && !f_.minus) {
      writePadding(f_.wid - static_cast<int>(width));
    }
    std::string buf;
    buf.reserve(width);
    if (f_.sharp) {
      buf.push_back('0');
      buf.push_back(digits[16]);
    }
    for (size_t i = 0; i < length; ++i) {
      if (f_.space && i > 0) {
        buf.push_back(' ');
        if (f_.sharp) {
          buf.push_back('0');
          buf.push_back(digits[16]);
        }
      }
      const auto c = static_cast<unsigned char>(s[i]);
      buf.push_back(digits[c >> 4]);
      buf.push_back(digits[c & 15]);
    }
    write(buf);
    if (f_.wid_present && static_cast<size_t>(f_.wid) > width && f_.minus) {
      writePadding(f_.wid - static_cast<int>(width));
    }
  }

  void fmtIntegerBase(uint64_t u, int base, bool is_signed, char32_t verb,
                      std::string_view digits) {
    const bool negative = is_signed && static_cast<int64_t>(u) < 0;
    if (negative) u = 0 - u;
    int prec = 0;
    if (f_.prec_present) {
      prec = f_.prec;
      if (prec == 0 && u == 0) {
        // Precision 0 prints nothing for zero, but still pads.
        const bool old_zero = f_.zero;
        f_.zero = false;
        writePadding(f_.wid);
        f_.zero = old_zero;
        return;
      }
    } else if (f_.zero && !f_.minus && f_.wid_present) {
      prec = f_.wid;
      if (negative || f_.plus || f_.space) --prec;  // room for the sign
    }
    std::string buf;  // built backwards
    buf.reserve(static_cast<size_t>(prec) + 70);
    do {
      buf.push_back(digits[u % base]);
      u /= base;
    } while (u != 0);
    while (static_cast<int>(buf.size()) < prec) buf.push_back('0');
    if (f_.sharp) {
      switch (base) {
        case 2:
          buf.append("b0");
          break;
        case 8:
          if (buf.back() != '0') buf.push_back('0');
          break;
        case 16:
          buf.push_back(digits[16]);
          buf.push_back('0');
          break;
        default:
          break;
      }
    }
    if (verb == 'O') buf.append("o0");
    if (negative) {
      buf.push_back('-');
    } else if (f_.plus) {
      buf.push_back('+');
    } else if (f_.space) {
      buf.push_back(' ');
    }
    std::string forward(buf.rbegin(), buf.rend());
    const bool old_zero = f_.zero;
    f_.zero = false;  // zero padding was done above, as precision
    pad(forward);
    f_.zero = old_zero;
  }

  void fmt0x64(uint64_t u, bool leading0x) {
    const bool sharp = f_.sharp;
    f_.sharp = leading0x;
    fmtIntegerBase(u, 16, false, 'v', kLowerDigits);
    f_.sharp = sharp;
  }

  void fmtC(uint64_t c) {
    char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
    std::string s;
    AppendRune(r, &s);
    pad(s);
  }

  void fmtQc(uint64_t c) {
    char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
    if (!ValidRune(r)) r = kRuneError;
    std::string s = "'";
    AppendEscapedRune(r, '\'', f_.plus, &s);
    s.push_back('\'');
    pad(s);
  }

  void fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f_.prec_present && f_.prec > 4) prec = f_.prec;
    std::string hex;
    uint64_t x = u;
    do {
      hex.push_back(kUpperDigits[x & 15]);
      x >>= 4;
    } while (x != 0);
    while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
    std::string s = "U+";
    s.append(hex.rbegin(), hex.rend());
    if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
      s.append(" '");
      AppendRune(static_cast<char32_t>(u), &s);
      s.push_back('\'');
    }
    const bool old_zero = f_.zero;
    f_.zero = false;
    pad(s);
    f_.zero = old_zero;
  }

  void fmtInteger(uint64_t u, bool is_signed, char32_t verb, const Value& v) {
    switch (verb) {
      case 'v':
        if (f_.sharp_v && !is_signed) {
          fmt0x64(u, true);
        } else {
          fmtIntegerBase(u, 10, is_signed, verb, kLowerDigits);
        }
        return;
      case 'd':
        fmtIntegerBase(u, 10, is_signed, verb, kLowerDigits);
        return;
      case 'b':
        fmtIntegerBase(u, 2, is_signed, verb, kLowerDigits);
        return;
      case 'o':
      case 'O':
        fmtIntegerBase(u, 8, is_signed, verb, kLowerDigits);
        return;
      case 'x':
        fmtIntegerBase(u, 16, is_signed, verb, kLowerDigits);
        return;
      case 'X':
        fmtIntegerBase(u, 16, is_signed, verb, kUpperDigits);
        return;
      case 'c':
        fmtC(u);
        return;
      case 'q':
        fmtQc(u);
        return;
      case 'U':
        fmtUnicode(u);
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  void fmtFloatNum(double v, char verb, int prec) {
    if (f_.prec_present) prec = f_.prec;
    std::string num = formatFloat(v, verb, prec);
    if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    if (num[1] == 'I' || num[1] == 'N') {
      // Infinities and NaN are not padded with zeros.
      const bool old_zero = f_.zero;
      f_.zero = false;
      if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
      pad(num);
      f_.zero = old_zero;
      return;
    }
    if (f_.sharp && verb != 'b') {
      // '#' keeps the decimal point, and for %g the trailing zeros.
      int digits = 0;
      if (verb == 'g' || verb == 'G' || verb == 'x' || verb == 'X') {
        digits = prec;
        if (digits == -1) digits = 6;
      }
      std::string tail;
      bool has_point = false;
      bool saw_nonzero = false;
      for (size_t i = 1; i < num.size(); ++i) {
        const char c = num[i];
        if (c == '.') {
          has_point = true;
          continue;
        }
        if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
          tail = num.substr(i);
          num.resize(i);
          break;
        }
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
      if (!has_point) {
        if (num.size() == 2 && num[1] == '0') --digits;
        num.push_back('.');
      }
      while (digits > 0) {
        num.push_back('0');
        --digits;
      }
      num += tail;
    }
    if (f_.plus || num[0] != '+') {
      if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
        // The sign goes before the zeros.
        writeByte(num[0]);
        writePadding(f_.wid - static_cast<int>(num.size()));
        write(std::string_view(num).substr(1));
        return;
      }
      pad(num);
      return;
    }
    pad(std::string_view(num).substr(1));
  }

  bool fmtFloat(double v, char32_t verb) {
    switch (verb) {
      case 'v':
        fmtFloatNum(v, 'g', -1);
        return true;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
        fmtFloatNum(v, static_cast<char>(verb), -1);
        return true;
      case 'f':
      case 'F':
        fmtFloatNum(v, 'f', 6);
        return true;
      case 'e':
      case 'E':
        fmtFloatNum(v, static_cast<char>(verb), 6);
        return true;
      default:
        return false;
    }
  }

  void fmtComplex(const Value& v, char32_t verb) {
    switch (verb) {
      case 'v':
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
      case 'f':
      case 'F':
      case 'e':
      case 'E': {
        const bool old_plus = f_.plus;
        writeByte('(');
        fmtFloat(v.float_value(), verb);
        f_.plus = true;  // the imaginary part always has a sign
        fmtFloat(v.imag_value(), verb);
        write("i)");
        f_.plus = old_plus;
        return;
      }
      default:
        badVerb(verb, v);
    }
  }

  void fmtString(const Value& v, char32_t verb) {
    switch (verb) {
      case 'v':
        if (f_.sharp_v) {
          fmtQ(v.text());
        } else {
          fmtS(v.text());
        }
        return;
      case 's':
        fmtS(v.text());
        return;
      case 'x':
        fmtSbx(v.text(), kLowerDigits);
        return;
      case 'X':
        fmtSbx(v.text(), kUpperDigits);
        return;
      case 'q':
        fmtQ(v.text());
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  void fmtBytes(const Value& v, char32_t verb, int depth) {
    const std::string_view b = v.text();
    switch (verb) {
      case 'v':
      case 'd':
        if (f_.sharp_v) {
          write("[]byte{");
          for (size_t i = 0; i < b.size() && !overflow_; ++i) {
            if (i > 0) write(", ");
            fmt0x64(static_cast<unsigned char>(b[i]), true);
          }
          writeByte('}');
          return;
        }
        writeByte('[');
        for (size_t i = 0; i < b.size() && !overflow_; ++i) {
          if (i > 0) writeByte(' ');
          fmtIntegerBase(static_cast<unsigned char>(b[i]), 10, false, verb, kLowerDigits);
        }
        writeByte(']');
        return;
      case 's':
        fmtS(b);
        return;
      case 'x':
        fmtSbx(b, kLowerDigits);
        return;
      case 'X':
        fmtSbx(b, kUpperDigits);
        return;
      case 'q':
        fmtQ(b);
        return;
      default:
        writeByte('[');
        for (size_t i = 0; i < b.size() && !overflow_; ++i) {
          if (i > 0) writeByte(' ');
          printValue(Value::Uint8(static_cast<uint8_t>(b[i])), verb, depth + 1);
        }
        writeByte(']');
        return;
    }
  }

  template <typename M, typename ElemFn>
  void printMap(const M* m, std::string_view type, char32_t verb, int depth, ElemFn elem) {
    if (f_.sharp_v) {
      write(type);
      if (m == nullptr) {
        write("(nil)");
        return;
      }
      writeByte('{');
    } else {
      write("map[");
    }
    if (m != nullptr) {
      bool first = true;
      for (const auto& [key, val] : *m) {
        if (overflow_) return;
        if (!first) write(f_.sharp_v ? ", " : " ");
        first = false;
        printValue(Value::StringRef(&key), verb, depth + 1);
        writeByte(':');
        printValue(elem(val), verb, depth + 1);
      }
    }
    writeByte(f_.sharp_v ? '}' : ']');
  }

  void printRecord(const Record* r, char32_t verb, int depth) {
    if (f_.sharp_v) write(TypeName(Value::Record(r)));
    writeByte('{');
    const std::vector<std::string_view> names = r->FieldNames();
    for (size_t i = 0; i < names.size() && !overflow_; ++i) {
      if (i > 0) write(f_.sharp_v ? ", " : " ");
      if (f_.plus_v || f_.sharp_v) {
        write(names[i]);
        writeByte(':');
      }
      Value field;
      r->Lookup(names[i], &field);
      printValue(field, verb, depth + 1);
    }
    writeByte('}');
  }

  void printValue(const Value& v, char32_t verb, int depth) {
    switch (v.kind()) {
      case Kind::kNil:
        if (verb == 'v') {
          write("<nil>");
        } else {
          badVerb(verb, v);
        }
        return;
      case Kind::kBool:
        if (verb == 't' || verb == 'v') {
          padString(v.bool_value() ? "true" : "false");
        } else {
          badVerb(verb, v);
        }
        return;
      case Kind::kInt:
        fmtInteger(static_cast<uint64_t>(v.int_value()), true, verb, v);
        return;
      case Kind::kUint8:
        fmtInteger(v.uint8_value(), false, verb, v);
        return;
      case Kind::kFloat:
        if (!fmtFloat(v.float_value(), verb)) badVerb(verb, v);
        return;
      case Kind::kComplex:
        fmtComplex(v, verb);
        return;
      case Kind::kString:
        fmtString(v, verb);
        return;
      case Kind::kBytes:
        fmtBytes(v, verb, depth);
        return;
      case Kind::kStringMap:
        printMap(v.map(), TypeName(v), verb, depth,
                 [](const std::string& s) { return Value::StringRef(&s); });
        return;
      case Kind::kStringMapMap:
        printMap(v.map_map(), TypeName(v), verb, depth,
                 [](const Value::Map& m) { return Value::StringMap(&m); });
        return;
      case Kind::kRecord:
        if (depth > 0) {
          write("{...}");  // a record inside a record: never nested in practice
          return;
        }
        printRecord(v.record(), verb, depth);
        return;
    }
  }

  void badVerb(char32_t verb, const Value& v) {
    write("%!");
    std::string r;
    AppendRune(verb, &r);
    write(r);
    writeByte('(');
    if (!v.is_nil()) {
      write(TypeName(v));
      writeByte('=');
      printArg(v, 'v');
    } else {
      write("<nil>");
    }
    writeByte(')');
  }

  std::string* out_;
  size_t limit_;
  bool overflow_ = false;
  Flags f_;
};

// Reads a decimal number at format[*i..end). False when there is none; a
// number too long to be a width also skips the rest of the range.
bool parseNum(std::string_view format, size_t* i, size_t end, int* num) {
  int n = 0;
  bool found = false;
  size_t k = *i;
  for (; k < end && format[k] >= '0' && format[k] <= '9'; ++k) {
    if (tooLarge(n)) {
      *i = end;
      *num = 0;
      return false;
    }
    n = n * 10 + (format[k] - '0');
    found = true;
  }
  *i = k;
  *num = n;
  return found;
}

// The integer printf takes for '*': an int or a byte that fits a width.
bool intFromArg(std::span<const Value> a, size_t* arg_num, int* num) {
  bool is_int = false;
  *num = 0;
  if (*arg_num < a.size()) {
    const Value& v = a[*arg_num];
    if (v.kind() == Kind::kInt || v.kind() == Kind::kUint8) {
      const int64_t n = v.kind() == Kind::kInt ? v.int_value() : v.uint8_value();
      if (!tooLarge(n)) {
        *num = static_cast<int>(n);
        is_int = true;
      }
    }
    ++*arg_num;
  }
  return is_int;
}

}  // namespace

void Printer::printf(std::string_view format, std::span<const Value> a) {
  const size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  bool reordered = false;
  bool good_arg_num = true;

  // [n] before a verb, a width or a precision: an argument index from 1.
  const auto arg_number = [&](size_t* i) {
    if (*i >= end || format[*i] != '[') return false;
    reordered = true;
    size_t close = format.find(']', *i + 1);
    if (close == std::string_view::npos) {
      // No closing bracket: skip the '[' alone and mark the index bad.
      good_arg_num = false;
      *i += 1;
      return false;
    }
    size_t k = *i + 1;
    int index = 0;
    const bool ok = parseNum(format, &k, close, &index) && k == close;
    *i = close + 1;
    if (ok && index >= 1 && static_cast<size_t>(index - 1) < a.size()) {
      arg_num = static_cast<size_t>(index - 1);
      return true;
    }
    good_arg_num = false;
    return ok;
  };

  for (size_t i = 0; i < end && !overflow_;) {
    good_arg_num = true;
    const size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) write(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags();
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // zero padding goes only to the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    after_index = arg_number(&i);

    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = intFromArg(a, &arg_num, &f_.wid);
      if (!f_.wid_present) write("%!(BADWIDTH)");
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      f_.wid_present = parseNum(format, &i, end, &f_.wid);
      if (after_index && f_.wid_present) good_arg_num = false;  // "%[3]2d"
    }

    if (i + 1 <= end && i < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num = false;  // "%[3].2d"
      after_index = arg_number(&i);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = intFromArg(a, &arg_num, &f_.prec);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) write("%!(BADPREC)");
        after_index = false;
      } else {
        f_.prec_present = parseNum(format, &i, end, &f_.prec);
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }

    if (!after_index) arg_number(&i);

    if (i >= end) {
      write("%!(NOVERB)");
      break;
    }
    DecodedRune dr = DecodeRune(format, i);
    char32_t verb = dr.rune;
    i += dr.size;

    if (verb == '%') {
      writeByte('%');  // takes no operand, ignores width and precision
    } else if (!good_arg_num) {
      write("%!");
      std::string r;
      AppendRune(verb, &r);
      write(r);
      write("(BADINDEX)");
    } else if (arg_num >= a.size()) {
      write("%!");
      std::string r;
      AppendRune(verb, &r);
      write(r);
      write("(MISSING)");
    } else {
      if (verb == 'v') {
        if (f_.sharp) {
          f_.sharp = false;
          f_.sharp_v = true;
        }
        if (f_.plus) {
          f_.plus = false;
          f_.plus_v = true;
        }
      }
      printArg(a[arg_num], verb);
      ++arg_num;
    }
  }

  if (!reordered && arg_num < a.size()) {
    f_ = Flags();
    write("%!(EXTRA ");
    for (size_t k = arg_num; k < a.size() && !overflow_; ++k) {
      if (k > arg_num) write(", ");
      if (a[k].is_nil()) {
        write("<nil>");
      } else {
        write(TypeName(a[k]));
        writeByte('=');
        printArg(a[k], 'v');
      }
    }
    writeByte(')');
  }
}

void AppendValue(const Value& v, std::string* out) {
  Printer p(out);
  p.printArg(v, 'v');
}

bool Sprint(std::span<const Value> args, std::string* out) {
  Printer p(out);
  p.print(args, false);
  return p.ok();
}

bool Sprintln(std::span<const Value> args, std::string* out) {
  Printer p(out);
  p.print(args, true);
  return p.ok();
}

bool Sprintf(std::string_view format, std::span<const Value> args, std::string* out) {
  Printer p(out);
  p.printf(format, args);
  return p.ok();
}

}  // namespace kelp::tmpl
