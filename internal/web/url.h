// Request URLs: parsing (http and https only), the parts a request needs,
// Location resolution for redirects, and the password-hiding form used in
// error texts.
#ifndef KELP_INTERNAL_WEB_URL_H_
#define KELP_INTERNAL_WEB_URL_H_

#include <boost/url/url.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace kelp::web {

// One parsed request URL.
struct Target {
  boost::urls::url url;  // scheme://authority only: the parsed user information and host
  std::string text;      // as the user wrote it, or the resolved Location, for messages
  bool https = false;
  // Lower case, IPv6 without brackets, a name in ASCII form
  // ("xn--bcher-kva.example"): for DNS, SNI, checks.
  std::string host;
  bool host_is_ip = false;
  std::string zone;   // of an IPv6 literal ("eth0"): for connecting only
  uint16_t port = 0;  // explicit or the scheme's default
  // host[:port] as written, but with a name decoded and in ASCII form and no
  // IPv6 zone: the Host header.
  std::string authority;
  // Path and query ("/" when empty) as written, bytes outside ASCII and
  // spaces percent-encoded, and in the path what it may not hold: the
  // request target.
  std::string path;

  // scheme://authority/path?query, the form a proxy is sent.
  std::string AbsoluteForm() const;
  // The URL without user information and fragment, scheme and host in lower
  // case: a Referer value.
  std::string Referer() const;
  // scheme://authority/ alone, in lower case: a Referer value for another
  // origin.
  std::string Origin() const;
  // The same scheme, host and port.
  bool SameOrigin(const Target& other) const;
  // host:port with the port always given, IPv6 in brackets: a CONNECT target.
  std::string HostPort() const;
};

// Parses an absolute http or https URL. The path and query are sent as
// written, except that bytes outside ASCII and spaces are percent-encoded,
// and in the path the characters it may not hold ("<", "\\", "{" ...).
// A host name written with escapes or characters outside ASCII is decoded
// and turned into its ASCII form (see `host`).
// Fails on an empty or unparsable URL, a control character anywhere, a '%'
// in the path or query that starts no escape, a missing host, a port that is
// not all digits or out of range, and any other scheme.
Result<Target> ParseTarget(std::string_view text);

// Resolves a Location value against the URL that answered with it, keeping
// its percent-encoding as written and removing only literal "." and ".."
// segments; then checks the result as ParseTarget does.
Result<Target> ResolveLocation(const Target& base, std::string_view location);

// `text` with the password of its user information replaced by "***"
// (http://user:***@host/), however it is written: a raw '@', '/', '?' or
// '#' in it is hidden too. Works on unparsable text.
std::string RedactUrl(std::string_view text);

// True when `host` is `parent` or a name below it (api.example.com below
// example.com). Both lower case.
bool IsSameOrSubdomain(std::string_view host, std::string_view parent);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_URL_H_
