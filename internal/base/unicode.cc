/*
 * Converts between UTF-8 bytes and code points, classifies code points, and writes them quoted and
 * escaped. DecodeRune is the base: RuneCount and AppendQuoted step through a text by the size it
 * returns, which is at least 1 even for invalid bytes, so their loops advance. Classification
 * answers ASCII directly and searches range tables for the rest. AppendQuoted relies on it,
 * through AppendEscapedRune, to decide what is written as itself.
 */
#include "internal/base/unicode.h"

#include <algorithm>
#include <iterator>

#include "internal/base/strings.h"

namespace kelp {

namespace {

// Both ends belong to the range.
struct CodeRange {
  char32_t lo;
  char32_t hi;
};

#include "internal/base/unicode_tables.inc"

// Binary search for the last range that starts at or below `r`, whose upper end then decides. The
// table must be sorted by `lo` without overlaps. A value below the first range has no such
// predecessor, hence the test against begin.
template <size_t N>
bool inTable(const CodeRange (&table)[N], char32_t r) {
  auto it = std::upper_bound(std::begin(table), std::end(table), r,
                             [](char32_t v, const CodeRange& c) { return v < c.lo; });
  return it != std::begin(table) && r <= std::prev(it)->hi;
}

}  // namespace

// Needs i < s.size(). A bad sequence takes up only its first byte, so decoding resumes at the very
// next one and a valid character there is not lost.
DecodedRune DecodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  const auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out as lead bytes because they could only encode values below 0x80. The
  // bytes c3 a9 give 3 << 6 | 0x29, which is U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {kRuneError, 1};
    char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Rejects values that fit in fewer bytes, and surrogates: e0 80 af would give 0x2F, and ed a0
    // 80 gives 0xD800.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
    return {r, 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {kRuneError, 1};
    char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (r < 0x10000 || r > kMaxRune) return {kRuneError, 1};
    return {r, 4};
  }
  return {kRuneError, 1};
}

// Each byte that does not decode counts as one rune.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s, i).size;
  }
  return n;
}

void AppendRune(char32_t r, std::string* out) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return inTable(kLetterRanges, r);
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return inTable(kDigitRanges, r);
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return inTable(kPrintRanges, r);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendEscapedRune(char32_t r, char quote, bool ascii_only, std::string* out) {
  // Comes before the printable test, since the quote and the backslash are printable themselves
  // and would otherwise go out unescaped.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(r, out);
    return;
  }
  switch (r) {
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\v':
      out->append("\\v");
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexEscape(static_cast<unsigned char>(r), out);
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  const int n = r < 0x10000 ? 4 : 8;
  out->append(n == 4 ? "\\u" : "\\U");
  for (int shift = (n - 1) * 4; shift >= 0; shift -= 4) out->push_back(kHex[(r >> shift) & 15]);
}

void AppendQuoted(std::string_view s, bool ascii_only, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    // Writes the original byte, so invalid input stays distinguishable from a kRuneError character
    // that is really in the text.
    if (r.size == 1 && r.rune == kRuneError) {
      AppendHexEscape(static_cast<unsigned char>(s[i]), out);
    } else {
      AppendEscapedRune(r.rune, '"', ascii_only, out);
    }
    i += r.size;
  }
  out->push_back('"');
}

}  // namespace kelp
