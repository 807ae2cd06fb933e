#include "internal/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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

std::string NameFault(const std::string& dir, std::string_view rel) {
  if (ClimbsOut(rel)) return "the name leads out of " + dir;
  long name_max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  bool too_long = dir.size() + 1 + rel.size() >= PATH_MAX;
  for (std::string_view left = rel; !too_long;) {
    const size_t slash = left.find('/');
    too_long = left.substr(0, slash).size() > static_cast<size_t>(name_max);
    if (slash == std::string_view::npos) break;
    left.remove_prefix(slash + 1);
  }
  return too_long ? "the name is too long for the file system" : std::string();
}

}  // namespace kelp
