#include "internal/cli/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelp::cli {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);          // short transfers show nothing
constexpr auto kRedraw = std::chrono::milliseconds(100);  // at most ten draws a second
constexpr const char* kEraseLine = "\r\033[K";

std::string bytes(double n) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (n >= 1024 && unit < 4) {
    n /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0) {
    (void)std::snprintf(buf, sizeof buf, "%.0f B", n);
  } else {
    (void)std::snprintf(buf, sizeof buf, "%.1f %s", n, kUnits[unit]);
  }
  return buf;
}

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

bool ProgressLine::StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string ProgressLine::Format(uint64_t received, std::optional<uint64_t> total, double seconds) {
  std::string s = bytes(static_cast<double>(received));
  if (total) s += " of " + bytes(static_cast<double>(*total));
  if (seconds > 0) s += ", " + bytes(static_cast<double>(received) / seconds) + "/s";
  if (total && *total > 0) {
    char pct[16];
    (void)std::snprintf(pct, sizeof pct, ", %d%%", static_cast<int>(received * 100 / *total));
    s += pct;
  }
  return s;
}

void ProgressLine::Update(uint64_t received, std::optional<uint64_t> total) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuiet || (shown_ && now - last_draw_ < kRedraw)) return;
  last_draw_ = now;
  shown_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  writeErr("\r" + Format(received, total, seconds) + "\033[K");
}

void ProgressLine::Clear() {
  if (!shown_) return;
  shown_ = false;
  writeErr(kEraseLine);
}

}  // namespace kelp::cli
