// Small text helpers shared by the layers.
#ifndef KELP_INTERNAL_BASE_STRINGS_H_
#define KELP_INTERNAL_BASE_STRINGS_H_

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace kelp {

// The text of an errno value, as strerror gives it.
inline std::string ErrnoText(int err) { return std::strerror(err); }

// "<what> <path>: <strerror>", the shape of every operating-system error
// the tool reports (for instance "open .kelp/holds/prod.json: Permission denied").
inline std::string OsError(std::string_view what, std::string_view path, int err) {
  std::string s;
  s.reserve(what.size() + path.size() + 32);
  s.append(what).append(" ").append(path).append(": ").append(std::strerror(err));
  return s;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

inline bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_STRINGS_H_
