#include "internal/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelp::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t left = s.size() - i;
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;  // continuation byte, or C0/C1 (always overlong)
  if (c < 0xE0) return left >= 2 && isContinuation(at(i + 1)) ? 2 : 0;
  if (c < 0xF0) {
    if (left < 3) return 0;
    // The second byte's range excludes overlong forms (E0) and the UTF-16
    // surrogates (ED).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    const unsigned char c1 = at(i + 1);
    return c1 >= lo && c1 <= hi && isContinuation(at(i + 2)) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (left < 4) return 0;
    // Excludes overlong forms (F0) and code points above U+10FFFF (F4).
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    const unsigned char c1 = at(i + 1);
    return c1 >= lo && c1 <= hi && isContinuation(at(i + 2)) && isContinuation(at(i + 3))
               ? 4
               : 0;
  }
  return 0;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: most keys and values are plain ASCII.
    if (s.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string RepairUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace kelp::json
