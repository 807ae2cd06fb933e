// The plunder scan: pulls the wanted top-level string members, and the
// values JSON pointers reach, out of a response body fed a piece at a time
// as the body arrives.
#ifndef KELP_INTERNAL_JSON_PLUNDER_SCAN_H_
#define KELP_INTERNAL_JSON_PLUNDER_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/byte_sink.h"
#include "internal/base/maps.h"
#include "internal/base/status.h"

namespace kelp::json {

// Out key -> the size of a captured value longer than the scan keeps: in
// bytes, as RepairUtf8 would leave it. Its text was counted, not kept.
using SizeMap = std::map<std::string, std::size_t, std::less<>>;

// What the pointer rules found in a body.
struct PointerFinds {
  // Whether the whole body was one JSON value; when it was not, the lists
  // below are empty.
  bool whole = false;
  // Out key -> the value's text: a string as it is, a number as written,
  // true or false, an object or list as its JSON text without white space.
  StringMap found;
  SizeMap too_long;
  // The out keys whose pointer reached null or nothing.
  std::vector<std::string> missing;
};

class PlunderScan : public ByteSink {
 public:
  // `members`: out key -> top-level member name; `pointers`: out key -> an
  // RFC 6901 JSON pointer (beginning with "/"). Both maps must outlive the
  // scan. A value longer than `keep_at_most` bytes is not kept but counted.
  explicit PlunderScan(const StringMap& members, const StringMap& pointers = {},
                       std::size_t keep_at_most = SIZE_MAX);
  ~PlunderScan() override;
  PlunderScan(const PlunderScan&) = delete;
  PlunderScan& operator=(const PlunderScan&) = delete;

  // Never fails.
  Status Write(std::string_view piece) override;

  // At the end of the body. If its first JSON value is an object, then for
  // every entry of `members` whose top-level member is a JSON string, sets
  // (*out)[out key] to that string (of members of the same name, the last
  // counts). Other members are skipped without being stored; a body whose
  // first value is not a whole object sets nothing. When `finds` is given,
  // fills it for the pointers. A member's value that was too long to keep
  // goes to *too_long instead, when it is given.
  void Finish(StringMap* out, PointerFinds* finds = nullptr, SizeMap* too_long = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_PLUNDER_SCAN_H_
