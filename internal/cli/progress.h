// The progress line of a long transfer: shown on standard error only when it
// is a terminal and the transfer has run for more than a second, and erased
// before anything else is printed, so scripts never see it.
#ifndef KELP_INTERNAL_CLI_PROGRESS_H_
#define KELP_INTERNAL_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelp::cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the clock. `enabled` false (standard error is no terminal) makes
  // every call a no-op.
  explicit ProgressLine(bool enabled);
  // Erases the line if it is shown.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // True when standard error is a terminal.
  static bool StderrIsTerminal();

  // Reports `received` bytes so far of `total`, when known. Draws at most
  // ten times a second, and not before the first second has passed.
  void Update(uint64_t received, std::optional<uint64_t> total);
  // Erases the line if it is shown.
  void Clear();

  // The text of the line: "1.5 MB of 3.0 MB, 750.0 KB/s, 50%", or without
  // the total and percentage when the length is unknown.
  static std::string Format(uint64_t received, std::optional<uint64_t> total, double seconds);

 private:
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_PROGRESS_H_
