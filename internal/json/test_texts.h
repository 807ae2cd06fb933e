// Texts the JSON layer's tests build from: U+FFFD as the readers store it,
// and values nested as deep as a test needs. For tests only.
#ifndef KELP_INTERNAL_JSON_TEST_TEXTS_H_
#define KELP_INTERNAL_JSON_TEST_TEXTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelp::json {

inline constexpr std::string_view kFffd = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// `inner` inside `depth` lists.
inline std::string nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A list and an object nested far deeper than any reader allows, the object
// with a top-level "access_token" string before the depth.
inline std::vector<std::string> veryDeepTexts() {
  return {nested(100000), "{\"access_token\":\"abc\",\"x\":" + nested(100000, R"({"a":)") + "}"};
}

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_TEST_TEXTS_H_
