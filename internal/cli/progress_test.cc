#include "internal/cli/progress.h"

#include <gtest/gtest.h>

namespace kelp::cli {
namespace {

TEST(Progress, LineShowsSizeRateAndShareWhenTheLengthIsKnown) {
  struct Case {
    const char* name;
    uint64_t received;
    std::optional<uint64_t> total;
    double seconds;
    std::string want;
  };
  const Case cases[] = {
      {"known length", uint64_t{1536} * 1024, uint64_t{3} * 1024 * 1024, 2.0,
       "1.5 MB of 3.0 MB, 768.0 KB/s, 50%"},
      {"unknown length", 512, std::nullopt, 1.0, "512 B, 512 B/s"},
      {"done", 10, 10, 1.0, "10 B of 10 B, 10 B/s, 100%"},
      {"announced empty", 0, 0, 1.5, "0 B of 0 B, 0 B/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressLine::Format(c.received, c.total, c.seconds), c.want);
  }
}

}  // namespace
}  // namespace kelp::cli
