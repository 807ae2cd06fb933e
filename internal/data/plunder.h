// What a ship's plunder rules take from one answer of a quest. A rule's
// response key has one of four shapes: a top-level member name (the plain
// key), a JSON pointer into the body ("/user/id"), a header of the final
// answer ("header:Location") or a cookie set by any answer of the run
// ("cookie:session").
#ifndef KELP_INTERNAL_DATA_PLUNDER_H_
#define KELP_INTERNAL_DATA_PLUNDER_H_

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/byte_sink.h"
#include "internal/base/maps.h"
#include "internal/json/plunder_scan.h"
#include "internal/web/message.h"

namespace kelp::data {

// What the rules took: values to store, and keys to take out of the hold
// (a pointer that reached null or nothing, a header the answer lacks, a
// cookie the answer deleted), and the sizes of values too long to keep.
struct Haul {
  StringMap set;  // hold key -> value
  std::vector<std::string> removed;
  json::SizeMap too_long;  // hold key -> size
};

// The plunder of one run of a quest, given the ship's rules for it (hold key
// -> response key), which must outlive it. A value from the body longer
// than `keep_at_most` bytes is not kept, only counted.
class Plunderer {
 public:
  Plunderer(const StringMap& rules, std::size_t keep_at_most);

  // Where the body goes as it arrives; nullptr when no rule reads it.
  ByteSink* Body() { return scan_ ? &*scan_ : nullptr; }

  // After the whole answer: what the rules take from it. Plain keys take
  // what they always did; the other shapes take nothing unless the status
  // is 2xx, and pointers nothing unless the body was one JSON value. `now`
  // tells which cookies have expired.
  Haul Finish(const web::Response& answer, std::time_t now);

 private:
  StringMap members_;   // hold key -> member name
  StringMap pointers_;  // hold key -> JSON pointer
  StringMap headers_;   // hold key -> header name
  StringMap cookies_;   // hold key -> cookie name
  std::optional<json::PlunderScan> scan_;
};

// The cookie `name` as the Set-Cookie values `lines` leave it, the last
// that names it winning: its value, or std::nullopt with *deleted set when
// that line deletes it (Max-Age=0 or less, or an Expires not after `now`);
// std::nullopt with *deleted false when no line names it.
std::optional<std::string> CookieValue(const std::vector<std::string>& lines, std::string_view name,
                                       std::time_t now, bool* deleted);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_PLUNDER_H_
