/*
 * Tests words and URLs by their bytes alone, without parsing the rest of the URL.
 */
#include "internal/web/helpers.h"

namespace kelp::web {

bool IsHttpMethod(std::string_view word) {
  static constexpr std::string_view kMethods[] = {"GET",   "PUT",    "HEAD",    "POST",   "PATCH",
                                                  "TRACE", "DELETE", "CONNECT", "OPTIONS"};
  for (std::string_view m : kMethods) {
    if (word == m) return true;
  }
  return false;
}

bool HasScheme(std::string_view url) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !isAlpha(url[0])) return false;
  // The first colon or disallowed character decides: "a/b:c" fails at '/', while "localhost:80"
  // passes, its host taken for a scheme.
  for (char c : url.substr(1)) {
    if (c == ':') return true;
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace kelp::web
