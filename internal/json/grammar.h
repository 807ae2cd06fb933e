// What the readers and the plunder scan agree on about JSON text: how deep
// it may nest, the kinds of value their events name, white space, digits,
// string escapes and hex digits.
#ifndef KELP_INTERNAL_JSON_GRAMMAR_H_
#define KELP_INTERNAL_JSON_GRAMMAR_H_

#include <cstddef>

namespace kelp::json {

// Deeper texts are invalid. The parser keeps its own stack on the heap and
// the readers never recurse, so this guards memory, not the call stack.
inline constexpr std::size_t kMaxDepth = 10000;

enum class Kind { kObject, kArray, kString, kNumber, kBool, kNull };

// White space between tokens; one comparison for the bytes that are none.
inline bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a string escape's letter (after '\', other than 'u') is one.
inline bool isEscapeLetter(char e) {
  return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
         e == 't';
}

// The value of a hex digit, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_GRAMMAR_H_
