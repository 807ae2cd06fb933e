#include "internal/cli/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/strings.h"

namespace kelp::cli {
namespace {

// Output still buffered by stdio goes out first, so that lines written
// directly to the descriptors keep their order. (kelp itself writes to the
// descriptors only; iostreams are left out, their start-up costs every run.)
void flushStreams() {
  (void)std::fflush(stdout);  // a failure shows in the write that follows
}

// stat or lstat of `path`. A path with a NUL byte names nothing: the system
// would otherwise look up only the text before it.
bool statPath(const std::string& path, struct stat* st, bool follow) {
  if (path.find('\0') != std::string::npos) return false;
  return (follow ? ::stat(path.c_str(), st) : ::lstat(path.c_str(), st)) == 0;
}

// The names in directory `path` in byte order, or false when it cannot be read.
bool readNames(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  if (!ok) return false;
  std::sort(names->begin(), names->end());
  return true;
}

// Lists the tree below a directory by names relative to it, whatever form
// the directory's path was written in ("d/", "./d", "d//", "a/../d"): the
// path is only handed to the system, never compared with the entries' paths.
class Lister {
 public:
  // Visits `path` (shown as `rel`, skipped when empty) and, when it is a
  // directory that can be read, everything below it. Links are looked at,
  // never followed.
  void Walk(const std::string& path, const std::string& rel, bool known, const struct stat& st) {
    if (!rel.empty()) out_.push_back(rel);
    if (!known || !S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    if (!readNames(path, &names)) return;
    for (const std::string& name : names) {
      std::string child = std::string(path).append("/").append(name);
      std::string child_rel = rel.empty() ? name : std::string(rel).append("/").append(name);
      struct stat child_st {};
      bool child_known = statPath(child, &child_st, false);
      Walk(child, child_rel, child_known, child_st);
    }
  }

  std::vector<std::string> Take() { return std::move(out_); }

 private:
  std::vector<std::string> out_;
};

// One line of `fd` with its line feed, if any. One byte at a time, so that
// nothing after the line is taken from input that a later reader (the
// editor, a second question) may want.
std::string readLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

// The terminal whose echo a secret question turned off, for the signal
// handler to turn it on again: an interrupted question must not leave the
// shell without echo.
int g_quiet_tty = -1;
termios g_echoing{};

void restoreEcho(int sig) {
  if (g_quiet_tty >= 0) (void)tcsetattr(g_quiet_tty, TCSANOW, &g_echoing);
  (void)signal(sig, SIG_DFL);
  (void)raise(sig);
}

// Turns echo off on `fd` (a line feed still shows) until the object dies.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (tcgetattr(fd, &g_echoing) != 0) return;
    termios quiet = g_echoing;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_quiet_tty = fd;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
      sighandler_t before = signal(sig, restoreEcho);
      // A signal the run ignores stays ignored.
      if (before == SIG_IGN) (void)signal(sig, SIG_IGN);
      saved_[n_++] = {sig, before};
    }
    if (tcsetattr(fd, TCSANOW, &quiet) != 0) g_quiet_tty = -1;
  }
  ~EchoOff() {
    if (g_quiet_tty >= 0) (void)tcsetattr(g_quiet_tty, TCSANOW, &g_echoing);
    g_quiet_tty = -1;
    for (int i = 0; i < n_; ++i) (void)signal(saved_[i].first, saved_[i].second);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  std::pair<int, sighandler_t> saved_[5] = {};
  int n_ = 0;
};

}  // namespace

std::string Prompt(std::string_view label, int question) {
  flushStreams();
  std::string text(label);
  text += ": \n";
  (void)WriteAll(question, text);  // nowhere to report a failure
  return std::string(TrimSpace(readLine(STDIN_FILENO)));
}

Result<std::string> AskTerminal(std::string_view text, bool secret) {
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) return Error("no terminal to ask for " + std::string(text));
  std::string question(text);
  question += ": ";
  std::string line;
  {
    // Echo goes off before the question shows, so nothing typed after it
    // is ever echoed.
    std::optional<EchoOff> quiet;
    if (secret) quiet.emplace(tty.get());
    (void)WriteAll(tty.get(), question);  // the answer is what matters
    line = readLine(tty.get());
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string PromptWDefault(std::string_view label, std::string_view def, int question) {
  std::string answer = Prompt(label, question);
  if (answer.empty()) return std::string(def);
  return answer;
}

namespace {

Terminals terminals_found;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): set once

}  // namespace

void SetTerminals(Terminals terminals) { terminals_found = terminals; }
Terminals GetTerminals() { return terminals_found; }

void PrintErr(std::string_view message) {
  PrintErrText(terminals_found.err ? PrintableLines(message) : std::string(message));
}

void PrintErrText(std::string_view text) {
  flushStreams();
  std::string line(text);
  line.push_back('\n');
  (void)WriteAll(STDERR_FILENO, line);  // nowhere left to report a failure
}

Status WriteOut(std::string_view a, std::string_view b) {
  iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  int idx = 0;
  while (idx < 2) {
    ssize_t n = ::writev(STDOUT_FILENO, iov + idx, 2 - idx);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        // Standard output was left non-blocking by whoever shares it.
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      std::string message = "write error: ";
      message.append(std::strerror(err));
      return Error(std::move(message), err == EPIPE ? ErrorKind::kClosedPipe : ErrorKind::kOther);
    }
    size_t left = static_cast<size_t>(n);
    while (idx < 2 && left >= iov[idx].iov_len) {
      left -= iov[idx].iov_len;
      ++idx;
    }
    if (idx < 2) {
      iov[idx].iov_base = static_cast<char*>(iov[idx].iov_base) + left;
      iov[idx].iov_len -= left;
    }
  }
  return Status::Ok();
}

int ReportWriteError(const Status& st) {
  if (!st.error().Is(ErrorKind::kClosedPipe)) PrintErr(st.error().message());
  return 1;
}

Status MakeDirs(const std::string& base, std::string_view rel, unsigned mode,
                std::vector<std::string>* created) {
  std::string path = base;
  for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/')) {
    const std::string_view part = rel.substr(0, slash);
    path.append("/").append(part);
    rel.remove_prefix(slash + 1);
    if (part.empty() || part == "." || part == "..") continue;  // names a directory already there
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
      created->push_back(path);
      continue;
    }
    int err = errno;
    if (err == EEXIST) {
      if (DirExists(path)) continue;
      err = ENOTDIR;
    }
    return Error(OsError("mkdir", path, err));
  }
  return Status::Ok();
}

std::vector<std::string> ListFiles(const std::string& dir) {
  Lister lister;
  struct stat st {};
  bool known = statPath(dir, &st, false);
  lister.Walk(dir, std::string(), known, st);
  return lister.Take();
}

}  // namespace kelp::cli
