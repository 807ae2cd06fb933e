/*
 * Checks the two texts a ProgressLine can show through its static formatting functions. Elapsed
 * seconds are passed in, so no clock or terminal is involved.
 */
#include "internal/cli/progress.h"

#include <gtest/gtest.h>

namespace kelp::cli {
namespace {

TEST(Progress, LineShowsSizeRateAndShareInBinaryUnits) {
  struct Case {
    const char* name;
    uint64_t received;
    std::optional<uint64_t> total;
    double seconds;
    std::string want;
  };
  // Percentages are cut, not rounded: 1048575 of 1048576 is 99%, though both sizes read 1.0 MiB,
  // and 512 KiB of 3 MiB is 16%. 2047 bytes in 2 s is 1023.5 a second, just enough to move to KiB.
  // A total of 0 shows no percentage, which avoids dividing by it. uint64_t{3} keeps the shift by
  // 30 from overflowing an int.
  const Case cases[] = {
      {"known length", uint64_t{1536} * 1024, uint64_t{3} * 1024 * 1024, 2.0,
       "1.5 MiB of 3.0 MiB, 768.0 KiB/s, 50%"},
      {"unknown length", 512, std::nullopt, 1.0, "512 B, 512 B/s"},
      {"done", 10, 10, 1.0, "10 B of 10 B, 10 B/s, 100%"},
      {"announced empty", 0, 0, 1.5, "0 B of 0 B, 0 B/s"},
      // The same count reads the same whether or not the length is known,
      // and rounding never shows 1024 of a unit.
      {"just under a MiB, unknown length", 1048575, std::nullopt, 1.0, "1.0 MiB, 1.0 MiB/s"},
      {"just under a MiB of a MiB", 1048575, 1048576, 1.0, "1.0 MiB of 1.0 MiB, 1.0 MiB/s, 99%"},
      {"just under a KiB", 1023, std::nullopt, 1.0, "1023 B, 1023 B/s"},
      {"a rate that rounds up to a KiB", 2047, std::nullopt, 2.0, "2.0 KiB, 1.0 KiB/s"},
      {"bytes so far in the unit of the total", uint64_t{512} * 1024, uint64_t{3} * 1024 * 1024,
       1.0, "0.5 MiB of 3.0 MiB, 512.0 KiB/s, 16%"},
      {"gibibytes", uint64_t{3} << 30, std::nullopt, 1.0, "3.0 GiB, 3.0 GiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressLine::Format(c.received, c.total, c.seconds), c.want);
  }
}

TEST(Progress, WaitingLineNamesTheServerAndWholeSeconds) {
  // 3.99 gives 3 because the seconds are truncated.
  EXPECT_EQ(ProgressLine::FormatWaiting("127.0.0.1:8080", 3.99),
            "waiting for an answer from 127.0.0.1:8080, 3 s");
  EXPECT_EQ(ProgressLine::FormatWaiting("example.com", 1.0),
            "waiting for an answer from example.com, 1 s");
  // Control bytes must come out as visible escapes, or a terminal would act on them.
  EXPECT_EQ(ProgressLine::FormatWaiting("a\x1b]0;t\x07\x9b:1", 1.0),
            "waiting for an answer from a\\x1b]0;t\\x07\\x9b:1, 1 s");
}

}  // namespace
}  // namespace kelp::cli
