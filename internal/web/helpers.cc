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

}  // namespace kelp::web
