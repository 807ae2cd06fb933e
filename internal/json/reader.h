// The ship file and hold file readers: each takes a file's text, stores
// only what a valid text holds, and says why and where an invalid one fails.
#ifndef KELP_INTERNAL_JSON_READER_H_
#define KELP_INTERNAL_JSON_READER_H_

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/maps.h"
#include "internal/base/status.h"

namespace kelp::json {

// Decodes a ship file's text, adding its "crew" members to *crew and its
// "plunder" rules to *rules. Member names match exactly first, then without
// regard to letter case; a number or boolean value is taken as its JSON
// text, null, an object or a list as empty text. Empty text, white space
// only and the literal null add nothing. Anything else that is not one JSON
// object as a whole (a syntax error, text after the value, a list) fails,
// adding nothing, with the rest of a sentence about the file: "is not valid
// JSON: REASON at line L, column C" or "is not a JSON object: found KIND at
// line L, column C". A leading UTF-8 byte order mark reads as nothing (and
// lines and columns count from after it).
Status DecodeShip(std::string_view text, StringMap* crew, RuleMap* rules);

// Decodes the first JSON value of a hold file's text into *hold, adding its
// members; text after that value is ignored. When *hold is empty, it keeps
// `text` and its members are views into it where the text holds them as
// they are. Empty text, white space only
// and a first value null add nothing. A first value that is not an object
// whose members are all strings, or is not valid JSON, fails, adding
// nothing, with the rest of a sentence about the file: "is not valid JSON:
// REASON at line L, column C" or "is not a JSON object of strings: ... at
// line L, column C". A leading UTF-8 byte order mark reads as nothing.
Status DecodeHold(std::shared_ptr<const std::string> text, StringMap* hold);

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_READER_H_
