#include "internal/base/paths.h"

#include <sys/stat.h>

namespace kelp {
namespace {

// The type bits of what `path` names, links followed; false when it names
// nothing. A path with a NUL byte names nothing: the system would otherwise
// look up only the text before it.
bool typeOf(const std::string& path, mode_t* type) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return false;
  *type = st.st_mode & S_IFMT;
  return true;
}

}  // namespace

bool FileExists(const std::string& path) {
  mode_t type = 0;
  return typeOf(path, &type) && type != S_IFDIR;
}

bool DirExists(const std::string& path) {
  mode_t type = 0;
  return typeOf(path, &type) && type == S_IFDIR;
}

bool ClimbsOut(std::string_view rel) {
  int depth = 0;
  for (;;) {
    const size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) return false;
    rel.remove_prefix(slash + 1);
  }
}

}  // namespace kelp
