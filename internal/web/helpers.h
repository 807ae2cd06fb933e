// Small HTTP vocabulary helpers.
#ifndef KELP_INTERNAL_WEB_HELPERS_H_
#define KELP_INTERNAL_WEB_HELPERS_H_

#include <string_view>

namespace kelp::web {

// True for the nine request-line method words, upper case, compared byte for
// byte: GET PUT HEAD POST PATCH TRACE DELETE CONNECT OPTIONS.
bool IsHttpMethod(std::string_view word);

// True when `url` starts with a scheme and its colon ("http:", "mailto:"):
// a letter, then letters, digits, '+', '-' or '.'.
bool HasScheme(std::string_view url);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_HELPERS_H_
