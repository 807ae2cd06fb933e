// What the readers and the plunder scan agree on about JSON text: how deep
// it may nest, the kinds of value their events name, and hex digits.
#ifndef KELP_INTERNAL_JSON_GRAMMAR_H_
#define KELP_INTERNAL_JSON_GRAMMAR_H_

#include <cstddef>

namespace kelp::json {

// Deeper texts are invalid. The parser keeps its own stack on the heap and
// the readers never recurse, so this guards memory, not the call stack.
inline constexpr std::size_t kMaxDepth = 10000;

enum class Kind { kObject, kArray, kString, kNumber, kBool, kNull };

// The value of a hex digit, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_GRAMMAR_H_
