// JSON for kelp's files and responses: the ship file and hold file readers,
// the hold writer with its fixed byte format, and the plunder scan that pulls
// top-level string members out of a response body.
#ifndef KELP_INTERNAL_JSON_JSON_H_
#define KELP_INTERNAL_JSON_JSON_H_

#include <string>
#include <string_view>

#include "internal/base/maps.h"

namespace kelp::json {

// Decodes a ship file's text, adding its "crew" members to *crew and its
// "plunder" rules to *rules. The whole text must be one JSON value; anything
// else (invalid JSON, trailing text, a non-object) adds nothing. Member names
// match exactly first, then without regard to letter case. Never fails.
void DecodeShip(std::string_view text, StringMap* crew, RuleMap* rules);

// Decodes the first JSON value of a hold file's text into *hold, adding its
// members; text after that value is ignored. Non-string values are stored as
// empty text; text that is not a JSON object adds nothing. Never fails.
void DecodeHold(std::string_view text, StringMap* hold);

// The hold file's content: one compact line, keys in byte order, kelp's
// escapes, then a line feed ("{}\n" when empty).
std::string EncodeHold(const StringMap& hold);

// Scans the first JSON value of `body`. If it is an object, then for every
// entry of `wanted` (out key -> member name) whose top-level member is a JSON
// string, sets (*out)[out key] to that string. Other members are skipped
// without being stored. Returns silently on anything that is not an object.
void ExtractStrings(std::string_view body, const StringMap& wanted, StringMap* out);

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_JSON_H_
