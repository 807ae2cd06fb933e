// JSON for kelp's files and responses: the ship file and hold file readers,
// the hold writer with its fixed byte format, and the plunder scan that pulls
// top-level string members out of a response body.
#ifndef KELP_INTERNAL_JSON_JSON_H_
#define KELP_INTERNAL_JSON_JSON_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/byte_sink.h"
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
// line L, column C".
Status DecodeShip(std::string_view text, StringMap* crew, RuleMap* rules);

// Decodes the first JSON value of a hold file's text into *hold, adding its
// members; text after that value is ignored. Empty text, white space only
// and a first value null add nothing. A first value that is not an object
// whose members are all strings, or is not valid JSON, fails, adding
// nothing, with the rest of a sentence about the file: "is not valid JSON:
// REASON at line L, column C" or "is not a JSON object of strings: ... at
// line L, column C".
Status DecodeHold(std::string_view text, StringMap* hold);

// The hold file's content: one compact line, keys in byte order, kelp's
// escapes, then a line feed ("{}\n" when empty).
std::string EncodeHold(const StringMap& hold);

// The same bytes handed to `write` in pieces of about 64 KiB, so a large hold
// is never held twice; stops and returns false as soon as `write` does.
bool EncodeHoldTo(const StringMap& hold, const std::function<bool(std::string_view)>& write);

// Scans the first JSON value of `body`. If it is an object, then for every
// entry of `wanted` (out key -> member name) whose top-level member is a JSON
// string, sets (*out)[out key] to that string. Other members are skipped
// without being stored. Returns silently on anything that is not an object.
void ExtractStrings(std::string_view body, const StringMap& wanted, StringMap* out);

// ExtractStrings fed a piece at a time, as a body arrives: Finish, at the
// end of the body, gives what ExtractStrings gives for the whole of it.
class PlunderScan : public ByteSink {
 public:
  explicit PlunderScan(const StringMap& wanted);
  ~PlunderScan() override;
  PlunderScan(const PlunderScan&) = delete;
  PlunderScan& operator=(const PlunderScan&) = delete;

  // Never fails.
  Status Write(std::string_view piece) override;
  void Finish(StringMap* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_JSON_H_
