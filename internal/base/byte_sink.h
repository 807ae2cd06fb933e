// Somewhere bytes go as they arrive, a piece at a time: an answer's body on
// its way to standard output, to a buffer or to a scan of its JSON.
#ifndef KELP_INTERNAL_BASE_BYTE_SINK_H_
#define KELP_INTERNAL_BASE_BYTE_SINK_H_

#include <string_view>

#include "internal/base/status.h"

namespace kelp {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes the next piece. An error stops whoever feeds the sink.
  virtual Status Write(std::string_view data) = 0;
  // True when the sink keeps nothing of what it is given and Write never
  // fails: a feeder may then count the bytes it would give instead of
  // reading them into memory.
  virtual bool Discards() const { return false; }
};

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_BYTE_SINK_H_
