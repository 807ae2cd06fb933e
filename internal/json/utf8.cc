#include "internal/json/utf8.h"

#include <cstdint>
#include <cstring>

#include "internal/base/unicode.h"

namespace kelp::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const DecodedRune r = DecodeRune(s, i);
  // Only an error rune of size 1 means failure: a genuine U+FFFD in the input takes three bytes
  // and keeps its length.
  return r.rune == kRuneError && r.size == 1 ? 0 : r.size;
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
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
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
      // Steps over one byte, not the whole bad run, so a cut-short E2 82 gives two replacements.
      // Advancing by n would loop forever, as n is 0 here.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t RepairedSize(std::string_view s) {
  if (IsValidUtf8(s)) return s.size();
  size_t size = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = Utf8SequenceLength(s, i);
    size += n == 0 ? kReplacement.size() : n;
    i += n == 0 ? 1 : n;
  }
  return size;
}

}  // namespace kelp::json
