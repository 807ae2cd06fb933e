// The progress line of a long exchange: while the answer is awaited, what is
// awaited and for how long; then the transfer's bytes, rate and share. Shown
// on standard error only when it is a terminal and the exchange has run for
// more than a second, and erased before anything else is printed, so scripts
// never see it.
#ifndef KELP_INTERNAL_CLI_PROGRESS_H_
#define KELP_INTERNAL_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  // Reports that the answer from `server` (host:port) has not begun yet.
  // Draws like Update.
  void Waiting(std::string_view server);
  // Reports `received` bytes so far of `total`, when known. Draws at most
  // ten times a second, and not before the first second has passed.
  void Update(uint64_t received, std::optional<uint64_t> total);
  // Erases the line if it is shown.
  void Clear();

  // The text of the transfer line, in binary units: "1.5 MiB of 3.0 MiB,
  // 750.0 KiB/s, 50%", the bytes so far in the unit of the total; without
  // the total and percentage when the length is unknown.
  static std::string Format(uint64_t received, std::optional<uint64_t> total, double seconds);
  // The text of the waiting line: "waiting for an answer from
  // example.com:8080, 3 s", in whole seconds.
  static std::string FormatWaiting(std::string_view server, double seconds);

 private:
  // True when a line may be drawn at `now`: enabled, the first second has
  // passed and the last draw is long enough ago.
  bool due(Clock::time_point now) const;
  // Shows `text` in place of the line, unless it is shown already.
  void draw(Clock::time_point now, std::string text);

  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  std::optional<Clock::time_point> transfer_start_;  // the first Update
  Clock::time_point last_draw_;
  std::string text_;  // what the line shows
};

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_PROGRESS_H_
