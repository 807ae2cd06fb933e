// Reference models the fuzz targets compare kelp against. They are written
// for plainness, not speed, and share no code with the layers they check.
#ifndef KELP_FUZZ_ORACLE_H_
#define KELP_FUZZ_ORACLE_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/maps.h"

namespace kelp::fuzz {

// `s` cut at every `sep` byte; an empty `s` gives no fields.
std::vector<std::string> SplitAt(std::string_view s, char sep);

// The code point of the well-formed UTF-8 sequence at s[i] and its length,
// or a length of 0 where s[i] starts none.
struct Decoded {
  char32_t cp = 0;
  size_t len = 0;
};
Decoded DecodeUtf8(std::string_view s, size_t i);

bool WellFormedUtf8(std::string_view s);

// `s` with every byte that is not part of a well-formed sequence replaced
// by U+FFFD (one replacement per byte).
std::string ReplaceBadUtf8(std::string_view s);

// The parts of JSON text that Boost.JSON refuses although kelp reads them:
// an escape of a UTF-16 surrogate, and an exponent of ten or more digits.
// Where the reference parser fails on such a text, the targets do not
// compare.
bool HasForeignJsonForms(std::string_view s);

// A JSON value as a reference parser read it, down to kMaxJsonDepth levels
// (the top-level value is level 0); deeper values keep only their kind.
// Objects keep their members in document order, repeated names included.
inline constexpr size_t kMaxJsonDepth = 3;
struct JsonMember;
struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;  // kString: the bytes as parsed, invalid UTF-8 kept; kNumber, kBool: as written
  std::vector<JsonMember> members;  // kObject
  std::vector<JsonNode> items;      // kArray
};
struct JsonMember {
  std::string name;
  JsonNode value;
};

// Parses the first JSON value of `text` with Boost.JSON (invalid UTF-8
// allowed, nesting up to 10000 levels). On success sets *used to the bytes
// the value took. Nothing on a syntax error or a cut value.
std::optional<JsonNode> ParseFirstJson(std::string_view text, size_t* used);

// Text that is only JSON white space.
bool OnlyJsonSpace(std::string_view s);

}  // namespace kelp::fuzz

#endif  // KELP_FUZZ_ORACLE_H_
