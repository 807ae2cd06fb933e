/*
 * Turns a double into Go's text for one verb. FormatFloat settles NaN, the infinities and the sign
 * first, so the helpers see a finite value that is not negative. The binary forms are cut from the
 * bits of the double, while %f and %e with a precision come straight from to_chars. Everything
 * else passes through Digits, a digit string with the place of its decimal point, which fmtE, fmtF
 * and fmtG lay out. The layout helpers append to the result string, and no state is kept between
 * calls.
 */
#include "internal/tmpl/float_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelp::tmpl {

namespace {

// The decimal digits of a finite float: value = 0.d1d2d3... x 10^dp.
struct Digits {
  // 12.5 is d = "125" with dp = 2, and 0.05 is d = "5" with dp = -1.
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
  // from_chars accepts a '-' but not a '+', so a plus sign has to be stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  // Scientific form has one digit before the point and Digits has none, hence the extra one:
  // 1.25e+01 gives "125" and dp = 2.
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
  // The digits take n bytes; the spare 32 hold the point and the exponent.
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
  // The exponent has at least two digits: 5 becomes 05, while 100 stays as it is.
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
    // The digits can end before the precision does: "15" with prec 4 copies the 5 and is then
    // filled up to 1.5000.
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
    // A number whose digits end before the point is filled with zeros: "12" with dp = 4 gives
    // 1200.
    int m = std::min(nd, d.dp);
    out->append(d.d, 0, m);
    for (; m < d.dp; ++m) out->push_back('0');
  } else {
    out->push_back('0');
  }
  if (prec > 0) {
    out->push_back('.');
    for (int i = 0; i < prec; ++i) {
      // j is the place in d of this decimal, negative for the zeros that lead a small value: "5"
      // with dp = -1 and prec 2 reads j = -1 and 0, giving 0.05.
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
  // Dropped trailing zeros must not count. At precision 10, 1234.5 has nd = 5 and dp = 4, so the
  // limit falls to 5; the exponent 3 is below it, and fmtF gets 5 - 4 = 1 decimal.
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
  // The mantissa is printed as a whole number, so its 52 fraction bits come off the exponent. A
  // negative exponent brings its own '-'.
  exp -= 52;
  if (exp >= 0) out->push_back('+');
  out->append(std::to_string(exp));
}

// %x: -0x1.yyyyp±dd, with `prec` hex digits after the point (-1: as many as
// needed).
void fmtX(uint64_t mant, int exp, int prec, bool upper, std::string* out) {
  const std::string_view digits = upper ? kUpperDigits : kLowerDigits;
  if (mant == 0) exp = 0;
  // Puts the leading 1 at bit 60, so that the fraction below it falls into groups of four bits,
  // one per hex digit. Subnormals need the loop, which lowers the exponent with each shift.
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even: a tie passes the test only when the last kept bit is 1. For 1.5 at prec
    // 0 the tie rounds 1 up to 2, which reaches bit 61 and is renormalized to 0x1p+01.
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

}  // namespace

std::string FormatFloat(double v, char verb, int prec) {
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
      // A stored exponent of 0 marks zero and the subnormals, which have no implicit leading 1 and
      // share the scale of stored exponent 1.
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
    // The largest double has 309 digits before the point, so 400 spare bytes are enough.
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
    // Only the %g forms get here with a precision. It counts significant digits, so 0 is taken as
    // 1.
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

}  // namespace kelp::tmpl
