// Proxy choice: an http proxy for http URLs, an https one for https URLs
// (falling back to the http one), and a list of exceptions. Loopback is
// always reached direct.
#ifndef KELP_INTERNAL_WEB_PROXY_H_
#define KELP_INTERNAL_WEB_PROXY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/web/url.h"

namespace kelp::web {

// The proxies of one exchange, as the caller read them (the command layer
// takes them from HTTP_PROXY, HTTPS_PROXY and NO_PROXY). Empty values are
// unset.
struct ProxySettings {
  std::string http, http_var;  // value and the name it came from, for messages
  std::string https, https_var;
  std::string no_proxy;
};

// A proxy to send one request through.
struct Proxy {
  std::string host;
  uint16_t port = 80;
  std::string authority;  // host:port, for messages
  // "Basic ..." from credentials in the proxy URL, sent as
  // Proxy-Authorization.
  std::optional<std::string> authorization;
};

// The proxy for `target`, or nullopt to connect directly. Fails on a proxy
// URL that does not parse or is not http://.
Result<std::optional<Proxy>> ProxyFor(const ProxySettings& settings, const Target& target);

// True when `no_proxy` (a comma-separated list of names, .domains,
// *.domains, IP addresses, CIDR ranges, any with :port, or "*") exempts
// `host` (lower case, IPv6 without brackets) on `port`.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host, uint16_t port);

// True for localhost and loopback addresses, which no proxy ever serves.
bool IsLoopbackHost(std::string_view host);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_PROXY_H_
