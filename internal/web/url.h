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
  boost::urls::url url;
  std::string text;  // as the user or the server wrote it, for messages
  bool https = false;
  std::string host;  // lower case, IPv6 without brackets: for DNS, SNI, checks
  bool host_is_ip = false;
  uint16_t port = 0;      // explicit or the scheme's default
  std::string authority;  // host[:port] as written: the Host header
  std::string path;       // path and query ("/" when empty): the request target

  // scheme://authority/path?query, the form a proxy is sent.
  std::string AbsoluteForm() const;
  // The URL without user information and fragment: a Referer value.
  std::string Referer() const;
  // host:port with the port always given, IPv6 in brackets: a CONNECT target.
  std::string HostPort() const;
};

// Parses an absolute http or https URL. Bytes that are never valid in a URL
// but common in hand-written ones (spaces, quotes, braces, non-ASCII) are
// percent-encoded after the authority first. Fails on an empty or unparsable
// URL, a missing host, a bad port and any other scheme.
Result<Target> ParseTarget(std::string_view text);

// Resolves a Location value against the URL that answered with it.
Result<Target> ResolveLocation(const Target& base, std::string_view location);

// `text` with the password of its user information replaced by "***"
// (http://user:***@host/); works on unparsable text too.
std::string RedactUrl(std::string_view text);

// True when `host` is `parent` or a name below it (api.example.com below
// example.com). Both lower case.
bool IsSameOrSubdomain(std::string_view host, std::string_view parent);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_URL_H_
