#include "internal/cli/helpers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "internal/base/files.h"
#include "internal/base/strings.h"

namespace kelp::cli {
namespace {

// Output still buffered by stdio goes out first, so that lines written
// directly to the descriptors keep their order. (kelp itself writes to the
// descriptors only; iostreams are left out, their start-up costs every run.)
void flushStreams() {
  (void)std::fflush(stdout);  // a failure shows in the write that follows
}

// The path as written, with repeated slashes collapsed, "." elements
// removed and ".." elements resolved against the text before them.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out[0, dotdot) cannot be backtracked over
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  const size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  return out.empty() ? "." : out;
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

class Lister {
 public:
  explicit Lister(const std::string& dir) : dir_(dir) {}

  // Visits `path` and, when it is a directory that can be read, everything
  // below it. Links are looked at, never followed.
  void Walk(const std::string& path, bool known, const struct stat& st) {
    visit(path);
    if (!known || !S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    if (!readNames(path, &names)) return;
    for (const std::string& name : names) {
      std::string child = cleanPath(std::string(path).append("/").append(name));
      struct stat child_st {};
      bool child_known = statPath(child, &child_st, false);
      Walk(child, child_known, child_st);
    }
  }

  std::vector<std::string> Take() { return std::move(out_); }

 private:
  void visit(std::string_view path) {
    if (path.substr(0, dir_.size()) == dir_) path.remove_prefix(dir_.size());
    if (path.empty()) return;
    if (path[0] == '/') path.remove_prefix(1);
    out_.emplace_back(path);
  }

  const std::string& dir_;
  std::vector<std::string> out_;
};

}  // namespace

std::string Prompt(std::string_view label) {
  flushStreams();
  std::string question(label);
  question += ": \n";
  (void)WriteAll(STDOUT_FILENO, question);  // nowhere to report a failure

  // One byte at a time, so that nothing after the line is taken from input
  // that a later reader (the editor, a second question) may want.
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return std::string(TrimSpace(line));
}

std::string PromptWDefault(std::string_view label, std::string_view def) {
  std::string answer = Prompt(label);
  if (answer.empty()) return std::string(def);
  return answer;
}

void PrintErr(std::string_view message) {
  flushStreams();
  std::string line(message);
  line.push_back('\n');
  (void)WriteAll(STDERR_FILENO, line);  // nowhere left to report a failure
}

void WriteOut(std::string_view a, std::string_view b) {
  iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  int idx = 0;
  while (idx < 2) {
    ssize_t n = ::writev(STDOUT_FILENO, iov + idx, 2 - idx);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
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
}

bool FileExists(const std::string& path) {
  struct stat st;
  return statPath(path, &st, true) && !S_ISDIR(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st;
  return statPath(path, &st, true) && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& dir) {
  Lister lister(dir);
  struct stat st {};
  bool known = statPath(dir, &st, false);
  lister.Walk(dir, known, st);
  return lister.Take();
}

}  // namespace kelp::cli
