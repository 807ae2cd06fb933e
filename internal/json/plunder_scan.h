// The plunder scan: pulls the wanted top-level string members out of a
// response body, whole or fed a piece at a time as the body arrives.
#ifndef KELP_INTERNAL_JSON_PLUNDER_SCAN_H_
#define KELP_INTERNAL_JSON_PLUNDER_SCAN_H_

#include <memory>
#include <string_view>

#include "internal/base/byte_sink.h"
#include "internal/base/maps.h"
#include "internal/base/status.h"

namespace kelp::json {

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

#endif  // KELP_INTERNAL_JSON_PLUNDER_SCAN_H_
