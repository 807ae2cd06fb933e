// UTF-8 checks shared by the JSON readers and the hold writer: both treat
// every byte that is not part of a well-formed sequence as one U+FFFD.
#ifndef KELP_INTERNAL_JSON_UTF8_H_
#define KELP_INTERNAL_JSON_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp::json {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i],
// or 0 when s[i] starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a sequence cut short).
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Whether all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// `s` with each byte that is not part of a well-formed sequence replaced by
// U+FFFD, the way the readers hand strings on.
std::string RepairUtf8(std::string_view s);

// The size of RepairUtf8(s), without making it.
size_t RepairedSize(std::string_view s);

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_UTF8_H_
