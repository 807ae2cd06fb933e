/*
 * Escapes, compares, trims, splits and encodes text held as bytes. The escaping walks the text
 * with DecodeRune and hands each byte that may not be shown to AppendHexEscape. White space is
 * recognised in one place, SpaceLen, on which both TrimSpace and Fields are built. The trimming
 * and splitting functions return views into their argument, so the caller's text must outlive the
 * results.
 */
#include "internal/base/strings.h"

#include <algorithm>
#include <cstdint>

#include "internal/base/unicode.h"

namespace kelp {

void AppendHexEscape(unsigned char c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->append("\\x").push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

namespace {

// Shared body of Printable and PrintableLines, which differ only in whether a line feed passes
// through. ASCII is settled byte by byte; anything from 0x80 up is decoded and then shown or
// escaped as a whole.
std::string printable(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(text[i++]);
      continue;
    }
    if (c < 0x80) {
      if (c == '\n' && keep_line_feeds) {
        out.push_back('\n');
      } else {
        AppendHexEscape(c, &out);
      }
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text, i);
    // A failed decode is kRuneError with size 1; the same rune with a larger size really stands in
    // the text and is shown. The limit 0x9f catches C1 controls in valid UTF-8: the bytes c2 9b
    // decode to U+009B, and both are escaped.
    const bool shown = !(r.rune == kRuneError && r.size == 1) && r.rune > 0x9f;
    for (size_t k = i; k < i + r.size; ++k) {
      if (shown) {
        out.push_back(text[k]);
      } else {
        AppendHexEscape(static_cast<unsigned char>(text[k]), &out);
      }
    }
    i += r.size;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return printable(text, false); }

std::string PrintableLines(std::string_view text) { return printable(text, true); }

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Needs i < s.size(), since the first byte is read unchecked. Later bytes are read only after
// `left` shows that they exist, so a character cut off at the end counts as no space.
size_t SpaceLen(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  switch (b(0)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case 0xC2:  // U+0085, U+00A0
      return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return left >= 3 && b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (left < 3) return 0;
      if (b(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
        unsigned c = b(2);
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      }
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
    case 0xE3:                                      // U+3000
      return left >= 3 && b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

namespace {

// The start of the white-space character that ends at s[end - 1], or
// `end` when none does.
size_t spaceBefore(std::string_view s, size_t end) {
  // Requiring the length to equal `len` makes the character end exactly at `end`. For e2 80 80 the
  // tries of one and two bytes start on 80 and fail; the third finds U+2000.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (SpaceLen(s, end - len) == len) return end - len;
  }
  return end;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = SpaceLen(s, start);
    if (n == 0) break;
    start += n;
  }
  size_t end = s.size();
  // When everything is white space, `start` is already at the end, this loop does not run and the
  // result is empty.
  while (end > start) {
    size_t p = spaceBefore(s, end);
    if (p == end) break;
    end = p;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = SpaceLen(s, i);
    if (n != 0) {
      i += n;
      continue;
    }
    // s[i] starts no white space here, so the field has at least one byte. Going on byte by byte
    // is enough, because no continuation byte starts a space in SpaceLen.
    size_t start = i;
    while (i < s.size() && SpaceLen(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

void AppendBase64(std::string_view in, bool url, std::string* out) {
  static constexpr char kStandard[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = url ? kUrl : kStandard;
  out->reserve(out->size() + (in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    // Three bytes form a 24-bit group, missing ones counting as zero, which is then cut into 6-bit
    // indexes from the top. A lone "a" gives 0x610000, indexes 24 and 16, so "YQ==", or "YQ" with
    // `url`.
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0U);
    }
    // n bytes carry n + 1 characters; the rest of the group is padding.
    for (size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out->push_back(alphabet[(v >> (18 - 6 * k)) & 63]);
      } else if (!url) {
        out->push_back('=');
      }
    }
  }
}

}  // namespace kelp
