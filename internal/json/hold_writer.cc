#include "internal/json/hold_writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "internal/json/utf8.h"

namespace kelp::json {

namespace {

// Byte classes for the hold writer: 0 copies, 1 needs an escape, 2 starts a
// multi-byte sequence.
struct EscapeTable {
  unsigned char cls[256];
  constexpr EscapeTable() : cls() {
    for (int c = 0; c < 256; ++c) cls[c] = c < 0x20 ? 1 : c >= 0x80 ? 2 : 0;
    for (const char c : {'"', '\\', '<', '>', '&'}) cls[static_cast<unsigned char>(c)] = 1;
  }
};
constexpr EscapeTable kEscapes;

// Writes `text` at `out` and returns its end.
char* put(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes the escape of a byte of class 1 at `out` and returns its end.
char* writeEscaped(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string_view pair;
  switch (c) {
    case '"':
      pair = "\\\"";
      break;
    case '\\':
      pair = "\\\\";
      break;
    case '\n':
      pair = "\\n";
      break;
    case '\r':
      pair = "\\r";
      break;
    case '\t':
      pair = "\\t";
      break;
    default:
      break;
  }
  if (!pair.empty()) return put(pair, out);
  // Other control characters and the HTML-sensitive < > &, which stay
  // escaped so a hold file is safe to paste into a page.
  out = put("\\u00", out);
  *out++ = kHex[c >> 4];
  *out++ = kHex[c & 0xF];
  return out;
}

// The most a byte of a string can take in the hold file: "\u00XX" for a
// control character, "\ufffd" for an invalid byte.
constexpr std::size_t kMaxEscape = 6;

// The mask of the bytes of the 16 at `p` the hold writer cannot copy as they
// are: all but ASCII that needs no escape (class 0 above).
#if defined(__SSE2__)
unsigned escapeMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A signed compare puts the bytes from 0x80 up below the space too.
  __m128i stop = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  for (const char c : {'"', '\\', '<', '>', '&'}) {
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// How many bytes from `p` the hold writer copies as they are. Sixteen at a
// time where the machine can, the last block overlapping the one before.
std::size_t copiedRun(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      const unsigned mask = escapeMask(p + i);
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == n) return n;
    // The bytes before i in this block are known to copy.
    const unsigned mask = escapeMask(p + n - 16) >> (16 - (n - i));
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  while (i < n && kEscapes.cls[static_cast<unsigned char>(p[i])] == 0) ++i;
  return i;
}

// Writes `s` quoted at `out`, which has room for kMaxEscape bytes for each
// of its bytes and the two quotes, and returns the end.
char* writeQuoted(std::string_view s, char* out) {
  *out++ = '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = copiedRun(s.data() + i, s.size() - i);
    out = put(s.substr(i, run), out);
    i += run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kEscapes.cls[c] == 1) {
      out = writeEscaped(c, out);
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(s, i);
    // U+2028 and U+2029 end lines in JavaScript; they are escaped so the
    // file can be embedded in a script.
    const bool separator =
        n == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
    if (n != 0 && !separator) {
      out = put(s.substr(i, n), out);
      i += n;
      continue;
    }
    if (separator) {
      out = put(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", out);
      i += 3;
    } else {
      out = put("\\ufffd", out);
      ++i;
    }
  }
  *out++ = '"';
  return out;
}

}  // namespace

bool EncodeHoldTo(const StringMap& hold, const std::function<bool(std::string_view)>& write) {
  // One buffer of about 64 KiB, reused: a large hold never exists twice.
  // Each member is written straight into it, with room made first for the
  // longest it could be. Only that room is ever filled in (resize writes
  // zeros), so a small hold touches no more memory than it takes.
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::string out;
  out.reserve(kChunk + 256);
  std::size_t used = 0;
  const auto room = [&out, &used](std::size_t need) {
    if (out.size() - used < need) out.resize(used + need);
    return out.data() + used;
  };
  *room(1) = '{';
  used = 1;
  bool first = true;
  for (const auto& [key, value] : hold) {
    char* p = room(kMaxEscape * (key.size() + value.size()) + 6);
    if (!first) *p++ = ',';
    first = false;
    p = writeQuoted(key, p);
    *p++ = ':';
    p = writeQuoted(value, p);
    used = static_cast<std::size_t>(p - out.data());
    if (used >= kChunk) {
      if (!write(std::string_view(out.data(), used))) return false;
      used = 0;
    }
  }
  put("}\n", room(2));
  used += 2;
  return write(std::string_view(out.data(), used));
}

}  // namespace kelp::json
