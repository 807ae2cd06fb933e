// Header policy: which of the caller's headers are sent and how, the names
// the client supplies itself, and the canonical form of response names.
#ifndef KELP_INTERNAL_WEB_HEADERS_H_
#define KELP_INTERNAL_WEB_HEADERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/base/strings.h"
#include "internal/web/message.h"

namespace kelp::web {

// One header line as it goes on the wire.
struct HeaderLine {
  std::string name;
  std::string value;
};

// The caller's headers, checked and cleaned once per exchange.
struct OutgoingHeaders {
  // In ascending byte order of name, values of one name in order; without
  // Host, Content-Length, Transfer-Encoding, Trailer and User-Agent (exact
  // names), which the client writes itself.
  std::vector<HeaderLine> lines;
  // The User-Agent line's value; nullopt sends none.
  std::optional<std::string> user_agent;
  bool has_accept_encoding = false;  // exact name: the caller negotiates encodings
  bool has_range = false;            // exact name: gzip would spoil byte ranges
  bool has_referer = false;          // exact name: redirects add none of their own
};

// The User-Agent sent unless the caller gives one.
inline constexpr std::string_view kDefaultUserAgent = "kelp/0.1";

// Checks and cleans `headers`: CR and LF in values become spaces, values are
// trimmed. Fails, naming the header, on a name that is not an HTTP token or a
// value holding another control character.
Result<OutgoingHeaders> PrepareHeaders(const HeaderMap& headers);

// True for a non-empty RFC 9110 token (the characters allowed in names).
bool IsToken(std::string_view s);

// "content-TYPE" -> "Content-Type": the first letter and each letter after a
// '-' in upper case, the rest in lower case.
std::string CanonicalName(std::string_view name);

// "Basic " and the base64 of "user:password", an Authorization (or
// Proxy-Authorization) value.
std::string BasicAuthorization(std::string_view user, std::string_view password);

// True for the names that must not follow a redirect to another site:
// Authorization, Www-Authenticate, Cookie, Cookie2, Proxy-Authorization and
// Proxy-Authenticate, in any letter case.
bool IsCredentialHeader(std::string_view name);

// True for the names that describe a request's content (Content-Type,
// Content-Encoding, Content-Language, Content-Location), in any letter
// case: they go when a redirect drops the body.
bool IsContentHeader(std::string_view name);

// True for the lower-case names that HTTP/2 forbids (connection-specific
// headers) or that the client writes itself there; "te" may stay only as
// "trailers".
bool IsDroppedOnHttp2(std::string_view lower_name, std::string_view value);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_HEADERS_H_
