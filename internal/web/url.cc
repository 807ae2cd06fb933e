#include "internal/web/url.h"

#include <boost/url/parse.hpp>
#include <charconv>
#include <cstring>

#include "internal/base/strings.h"
#include "internal/web/headers.h"

namespace kelp::web {

namespace {

namespace urls = boost::urls;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the path of `ref` starts: after "scheme://authority" or
// "//authority", else at 0.
size_t pathStart(std::string_view ref) {
  size_t from = std::string_view::npos;
  size_t colon = ref.find("://");
  if (colon != std::string_view::npos && ref.find_first_of("/?#") > colon) {
    from = colon + 3;
  } else if (ref.substr(0, 2) == "//") {
    from = 2;
  }
  if (from == std::string_view::npos) return 0;
  size_t end = ref.find_first_of("/?#", from);
  return end == std::string_view::npos ? ref.size() : end;
}

// Percent-encodes, after the authority, the bytes that never stand raw in a
// URL but that people and servers write anyway, and a '%' that starts no
// escape. Control characters are left for the parser to reject.
std::string encodeLoose(std::string_view ref) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ref.size() + 16);
  size_t start = pathStart(ref);
  out.append(ref.substr(0, start));
  for (size_t i = start; i < ref.size(); ++i) {
    auto c = static_cast<unsigned char>(ref[i]);
    bool bad_escape = c == '%' && !(i + 2 < ref.size() && isHex(ref[i + 1]) && isHex(ref[i + 2]));
    if (c >= 0x80 || bad_escape || (c != 0 && std::strchr(" \"<>\\^`{|}[]", c) != nullptr)) {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Fills a Target from a parsed absolute URL.
Result<Target> fromUrl(urls::url u, std::string text) {
  Target t;
  switch (u.scheme_id()) {
    case urls::scheme::http:
      t.https = false;
      break;
    case urls::scheme::https:
      t.https = true;
      break;
    default:
      return Error("unsupported protocol scheme \"" + AsciiLower(u.scheme()) + "\"");
  }
  if (!u.has_authority() || u.encoded_host().empty()) return Error("missing host in URL");
  if (u.host_type() == urls::host_type::ipvfuture) return Error("unsupported host address in URL");
  t.host = AsciiLower(u.host_address());
  if (t.host.empty() || t.host.find('\0') != std::string::npos) return Error("missing host in URL");
  t.host_is_ip = u.host_type() == urls::host_type::ipv4 || u.host_type() == urls::host_type::ipv6;
  t.port = t.https ? 443 : 80;
  t.authority = u.encoded_host();
  if (u.has_port() && !u.port().empty()) {
    std::string_view p = u.port();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (ec != std::errc() || end != p.data() + p.size() || value == 0 || value > 65535) {
      return Error("invalid port \"" + Printable(p) + "\" in URL");
    }
    t.port = static_cast<uint16_t>(value);
    t.authority.append(":").append(p);
  }
  t.path = u.encoded_path();
  if (t.path.empty()) t.path = "/";
  if (u.has_query()) t.path.append("?").append(u.encoded_query());
  t.url = std::move(u);
  t.text = std::move(text);
  return t;
}

}  // namespace

std::string Target::AbsoluteForm() const {
  std::string s = https ? "https://" : "http://";
  s.append(authority).append(path);
  return s;
}

std::string Target::Referer() const {
  urls::url u = url;
  u.remove_userinfo();
  u.remove_fragment();
  return std::string(u.buffer());
}

std::string Target::HostPort() const {
  std::string s = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return s + ":" + std::to_string(port);
}

Result<Target> ParseTarget(std::string_view text) {
  if (text.empty()) return Error("empty URL");
  std::string loose = encodeLoose(text);
  auto r = urls::parse_uri(loose);
  if (r.has_error()) {
    if (!urls::parse_uri_reference(loose).has_error()) {
      return Error("URL has no scheme (http:// or https://)");
    }
    return Error("invalid URL");
  }
  return fromUrl(urls::url(*r), std::string(text));
}

Result<Target> ResolveLocation(const Target& base, std::string_view location) {
  std::string loose = encodeLoose(location);
  auto ref = urls::parse_uri_reference(loose);
  if (ref.has_error()) return Error("invalid Location \"" + Printable(RedactUrl(location)) + "\"");
  urls::url dest;
  auto rv = urls::resolve(base.url, *ref, dest);
  if (rv.has_error()) return Error("invalid Location \"" + Printable(RedactUrl(location)) + "\"");
  std::string text(dest.buffer());
  return fromUrl(std::move(dest), std::move(text));
}

std::string RedactUrl(std::string_view text) {
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  size_t auth = scheme_end + 3;
  size_t auth_end = text.find_first_of("/?#", auth);
  if (auth_end == std::string_view::npos) auth_end = text.size();
  size_t at = text.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  if (at == std::string_view::npos || at < auth) return std::string(text);
  size_t colon = text.find(':', auth);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out.append("***").append(text.substr(at));
  return out;
}

bool IsSameOrSubdomain(std::string_view host, std::string_view parent) {
  if (host == parent) return true;
  // IP addresses have no subdomains.
  if (host.find(':') != std::string_view::npos) return false;
  return host.size() > parent.size() && host.substr(host.size() - parent.size()) == parent &&
         host[host.size() - parent.size() - 1] == '.';
}

}  // namespace kelp::web
