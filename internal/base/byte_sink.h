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
};

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_BYTE_SINK_H_
