#include "internal/web/proxy.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "internal/web/headers.h"

namespace kelp::web {

namespace {

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), or nullopt.
struct Ip {
  unsigned char bytes[16];
};

std::optional<Ip> parseIp(std::string_view text) {
  std::string s(text);
  Ip ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes + 12, &v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) return ip;
  return std::nullopt;
}

bool isV4(const Ip& ip) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.bytes, kPrefix, 12) == 0;
}

bool inRange(const Ip& ip, const Ip& net, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
  }
  return true;
}

// The port of a NO_PROXY entry; nullopt for one that is not a port number,
// so that the entry matches nothing (99999 must not stand for 34463).
std::optional<uint16_t> entryPort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// One NO_PROXY entry against the host.
bool entryMatches(std::string_view entry, std::string_view host, const std::optional<Ip>& host_ip,
                  uint16_t port) {
  if (entry == "*") return true;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = parseIp(entry.substr(0, slash));
    std::string_view len = entry.substr(slash + 1);
    int bits = -1;
    auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
    if (!net || !host_ip || ec != std::errc() || end != len.data() + len.size() || bits < 0)
      return false;
    int max = isV4(*net) ? 32 : 128;
    if (bits > max || isV4(*net) != isV4(*host_ip)) return false;
    return inRange(*host_ip, *net, isV4(*net) ? bits + 96 : bits);
  }
  // An optional port: "name:port", "[v6]:port"; a bare IPv6 address has
  // colons of its own.
  std::string_view name = entry;
  std::optional<uint16_t> want_port;
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    name = name.substr(1, close - 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      rest.remove_prefix(1);
      want_port = entryPort(rest);
      if (!want_port) return false;
    }
  } else if (size_t colon = name.find(':');
             colon != std::string_view::npos && name.rfind(':') == colon) {
    want_port = entryPort(name.substr(colon + 1));
    if (!want_port) return false;
    name = name.substr(0, colon);
  }
  if (want_port && *want_port != port) return false;
  if (auto ip = parseIp(name)) return host_ip && std::memcmp(ip->bytes, host_ip->bytes, 16) == 0;
  if (name.substr(0, 2) == "*.") name.remove_prefix(1);
  if (name.empty()) return false;
  if (name.front() == '.') {
    // ".example.com": names below it, not the name itself.
    return host.size() > name.size() && host.substr(host.size() - name.size()) == name;
  }
  return IsSameOrSubdomain(host, name);
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  auto ip = parseIp(host);
  if (!ip) return false;
  if (isV4(*ip)) return ip->bytes[12] == 127;
  static constexpr unsigned char kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip->bytes, kV6Loopback, 16) == 0;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host, uint16_t port) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto host_ip = parseIp(host);
  while (!no_proxy.empty()) {
    size_t comma = no_proxy.find(',');
    std::string entry(no_proxy.substr(0, comma));
    no_proxy.remove_prefix(comma == std::string_view::npos ? no_proxy.size() : comma + 1);
    std::string_view e = entry;
    while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\t' || e.back() == '.'))
      e.remove_suffix(1);
    std::string lower = AsciiLower(e);
    if (!lower.empty() && entryMatches(lower, host, host_ip, port)) return true;
  }
  return false;
}

Result<std::optional<Proxy>> ProxyFor(const ProxySettings& settings, const Target& target) {
  std::string value = target.https ? settings.https : settings.http;
  std::string var = target.https ? settings.https_var : settings.http_var;
  if (value.empty() && target.https) {
    value = settings.http;
    var = settings.http_var;
  }
  if (value.empty() || IsLoopbackHost(target.host) ||
      NoProxyMatches(settings.no_proxy, target.host, target.port)) {
    return std::optional<Proxy>();
  }
  // "proxy:3128" is common shorthand for http://proxy:3128.
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto u = ParseTarget(value);
  if (!u.ok()) return Error("invalid proxy URL in " + var + ": " + u.error().message());
  if (u->https) return Error("unsupported proxy scheme \"https\" in " + var);
  Proxy p;
  p.host = u->zone.empty() ? u->host : u->host + "%" + u->zone;
  p.port = u->port;
  p.authority = u->HostPort();
  if (u->url.has_userinfo()) p.authorization = BasicAuthorization(u->url.user(), u->url.password());
  return std::optional<Proxy>(std::move(p));
}

}  // namespace kelp::web
