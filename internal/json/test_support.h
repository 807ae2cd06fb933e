// Whole-text forms of the hold writer and the plunder scan, which the
// program itself only uses a piece at a time. For tests, fuzz targets and
// benchmarks only.
#ifndef KELP_INTERNAL_JSON_TEST_SUPPORT_H_
#define KELP_INTERNAL_JSON_TEST_SUPPORT_H_

#include <string>
#include <string_view>

#include "internal/base/maps.h"
#include "internal/json/hold_writer.h"
#include "internal/json/plunder_scan.h"

namespace kelp::json {

// The hold file's content for `hold`, whole (EncodeHoldTo's bytes).
inline std::string EncodeHold(const StringMap& hold) {
  std::string out;
  EncodeHoldTo(hold, [&out](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  return out;
}

// The plunder scan over a whole body: for every entry of `wanted` (out key
// -> member name) whose top-level member is a JSON string, sets
// (*out)[out key] to that string.
inline void ExtractStrings(std::string_view body, const StringMap& wanted, StringMap* out) {
  PlunderScan scan(wanted);
  (void)scan.Write(body);
  scan.Finish(out);
}

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_TEST_SUPPORT_H_
