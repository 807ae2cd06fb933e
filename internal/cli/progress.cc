#include "internal/cli/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "internal/base/strings.h"

namespace kelp::cli {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);          // short transfers show nothing
constexpr auto kRedraw = std::chrono::milliseconds(100);  // at most ten draws a second
constexpr const char* kEraseLine = "\r\033[K";

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
constexpr int kLastUnit = 4;

// The unit `n` bytes are best shown in: the largest that leaves at least 1,
// and one where rounding does not print 1024 (1048575 bytes is "1.0 MiB",
// not "1024.0 KiB").
int unitFor(double n) {
  int unit = 0;
  while (unit < kLastUnit && n >= (unit == 0 ? 1023.5 : 1023.95)) {
    n /= 1024;
    ++unit;
  }
  return unit;
}

// "512 B", "1.5 KiB": whole bytes, one decimal in the larger units.
std::string bytesIn(double n, int unit) {
  char buf[32];
  if (unit == 0) {
    (void)std::snprintf(buf, sizeof buf, "%.0f B", n);
  } else {
    for (int i = 0; i < unit; ++i) n /= 1024;
    (void)std::snprintf(buf, sizeof buf, "%.1f %s", n, kUnits[unit]);
  }
  return buf;
}

std::string bytes(double n) { return bytesIn(n, unitFor(n)); }

void writeErr(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

ProgressLine::~ProgressLine() { Clear(); }

std::string ProgressLine::Format(uint64_t received, std::optional<uint64_t> total, double seconds) {
  // Bytes so far and the total share one unit, so the two read as a pair.
  std::string s;
  if (total) {
    const int unit = unitFor(static_cast<double>(*total));
    s = bytesIn(static_cast<double>(received), unit) + " of " +
        bytesIn(static_cast<double>(*total), unit);
  } else {
    s = bytes(static_cast<double>(received));
  }
  if (seconds > 0) s += ", " + bytes(static_cast<double>(received) / seconds) + "/s";
  if (total && *total > 0) {
    char pct[16];
    (void)std::snprintf(pct, sizeof pct, ", %d%%", static_cast<int>(received * 100 / *total));
    s += pct;
  }
  return s;
}

std::string ProgressLine::FormatWaiting(std::string_view server, double seconds) {
  std::string s = "waiting for an answer from ";
  s.append(Printable(server)).append(", ");  // a host name may come from a redirect
  s += std::to_string(static_cast<long long>(seconds)) + " s";
  return s;
}

bool ProgressLine::due(Clock::time_point now) const {
  return enabled_ && now - start_ >= kQuiet && (!shown_ || now - last_draw_ >= kRedraw);
}

void ProgressLine::draw(Clock::time_point now, std::string text) {
  last_draw_ = now;
  if (shown_ && text == text_) return;  // a waiting line changes once a second
  shown_ = true;
  text_ = std::move(text);
  writeErr("\r" + text_ + "\033[K");
}

void ProgressLine::Waiting(std::string_view server) {
  const Clock::time_point now = Clock::now();
  if (!due(now)) return;
  draw(now, FormatWaiting(server, std::chrono::duration<double>(now - start_).count()));
}

void ProgressLine::Update(uint64_t received, std::optional<uint64_t> total) {
  const Clock::time_point now = Clock::now();
  // The rate counts from the first bytes of the body, not from the request:
  // a server that thought for a while before answering is not slow to send.
  if (!transfer_start_) transfer_start_ = now;
  if (!due(now)) return;
  draw(now, Format(received, total, std::chrono::duration<double>(now - *transfer_start_).count()));
}

void ProgressLine::Clear() {
  if (!shown_) return;
  shown_ = false;
  writeErr(kEraseLine);
}

}  // namespace kelp::cli
