// Small HTTP vocabulary helpers, and the line splitting that heads and PEM
// files share.
#ifndef KELP_INTERNAL_WEB_HELPERS_H_
#define KELP_INTERNAL_WEB_HELPERS_H_

#include <cstddef>
#include <string_view>

namespace kelp::web {

// True for the nine request-line method words, upper case, compared byte for
// byte: GET PUT HEAD POST PATCH TRACE DELETE CONNECT OPTIONS.
bool IsHttpMethod(std::string_view word);

// True when `url` starts with a scheme and its colon ("http:", "mailto:"):
// a letter, then letters, digits, '+', '-' or '.'.
bool HasScheme(std::string_view url);

// The line at the start of `*text`, without its LF or CRLF; moves `*text`
// past it (to its end when no LF follows).
inline std::string_view NextLine(std::string_view* text) {
  const size_t nl = text->find('\n');
  std::string_view line = text->substr(0, nl);
  text->remove_prefix(nl == std::string_view::npos ? text->size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_HELPERS_H_
