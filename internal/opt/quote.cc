#include "internal/opt/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kelp::opt {
namespace {

struct Range {
  uint32_t lo;
  uint32_t hi;
};

constexpr Range kPrintable[] = {
#include "internal/opt/printable.inc"
};

constexpr char kHex[] = "0123456789abcdef";

// Decodes the UTF-8 sequence at s[i]. Returns its length, or 0 when the
// bytes there are not a valid, shortest-form encoding of a scalar value.
size_t decodeRune(std::string_view s, size_t i, char32_t* r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    *r = (char32_t{c} & 0x1F) << 6 | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t v = (char32_t{c} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 0;  // overlong or surrogate
    *r = v;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t v = (char32_t{c} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 |
                 (char32_t{b(2)} & 0x3F) << 6 | (b(3) & 0x3F);
    if (v < 0x10000 || v > 0x10FFFF) return 0;
    *r = v;
    return 4;
  }
  return 0;
}

void appendHex(std::string* out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out->push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(kPrintable) && r <= std::prev(it)->hi;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t width = decodeRune(s, i, &r);
    if (width == 0) {
      out.append("\\x");
      appendHex(&out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    std::string_view bytes = s.substr(i, width);
    i += width;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.append(bytes);
      continue;
    }
    if (IsPrint(r)) {
      out.append(bytes);
      continue;
    }
    switch (r) {
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7F) {
      out.append("\\x");
      appendHex(&out, r, 2);
    } else if (r < 0x10000) {
      out.append("\\u");
      appendHex(&out, r, 4);
    } else {
      out.append("\\U");
      appendHex(&out, r, 8);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kelp::opt
