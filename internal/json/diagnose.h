// Why a ship or hold file's text is refused, and where: a plain second
// reading of a text the fast reader already refused, which finds the first
// syntax error or the first value of the wrong kind and tells its line and
// column. It runs only on failure, so it is written for clarity.
#ifndef KELP_INTERNAL_JSON_DIAGNOSE_H_
#define KELP_INTERNAL_JSON_DIAGNOSE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp::json {

// What a file's text must be.
enum class Shape {
  kShip,  // one JSON value as a whole (white space around it), an object or null
  kHold,  // a first value that is an object of strings or null; text after it is ignored
};

// The first thing in `text` that does not fit `shape`, as the rest of a
// sentence about the file ("is not valid JSON: expected ':' at line 2,
// column 7"). When nothing is found, the text's invalidity is one the
// reader alone knows (`fallback_at` is where it stopped, or npos):
// "is not valid JSON at line L, column C".
std::string Diagnose(std::string_view text, Shape shape, std::size_t fallback_at);

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_DIAGNOSE_H_
