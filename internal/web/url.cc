#include "internal/web/url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <optional>

#include "internal/base/strings.h"
#include "internal/web/headers.h"
#include "internal/web/helpers.h"
#include "internal/web/idn.h"

namespace kelp::web {

namespace {

namespace urls = boost::urls;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A URI reference cut into its five parts the way RFC 3986 (appendix B)
// cuts it: views into the text, nothing decoded or checked. Cutting it
// ourselves, rather than taking the parts a URL library found, keeps the
// path and query byte for byte as written.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts split(std::string_view ref) {
  Parts p;
  if (HasScheme(ref)) {
    size_t colon = ref.find(':');
    p.scheme = ref.substr(0, colon);
    ref.remove_prefix(colon + 1);
  }
  if (ref.substr(0, 2) == "//") {
    size_t end = std::min(ref.find_first_of("/?#", 2), ref.size());
    p.authority = ref.substr(2, end - 2);
    ref.remove_prefix(end);
  }
  if (size_t hash = ref.find('#'); hash != std::string_view::npos) {
    p.fragment = ref.substr(hash + 1);
    ref = ref.substr(0, hash);
  }
  if (size_t mark = ref.find('?'); mark != std::string_view::npos) {
    p.query = ref.substr(mark + 1);
    ref = ref.substr(0, mark);
  }
  p.path = ref;
  return p;
}

// `path` without its "." and ".." segments (RFC 3986, section 5.2.4). Only
// segments that are literally dots count: "%2e%2e" is a name like any other.
// A ".." above the root is dropped.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  const auto dropLastSegment = [&out] {
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

// Characters that may not stand in a path (RFC 3986, section 3.3) but
// that people and templates write there; a query keeps them as written.
bool escapedInPath(unsigned char c) {
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// The request target: the path ("/" when empty) and query as written, with
// each byte outside ASCII percent-encoded, and each space, which would end
// the request line; in the path also each character a path may not hold.
// Escapes stay as written. Fails on a '%' that does not start an escape.
Result<std::string> requestTarget(const Parts& p) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(p.path.size() + (p.query ? p.query->size() + 1 : 0) + 1);
  const auto append = [&out](std::string_view part, bool path) -> Status {
    for (size_t i = 0; i < part.size(); ++i) {
      auto c = static_cast<unsigned char>(part[i]);
      if (c == '%' && !(i + 2 < part.size() && isHex(part[i + 1]) && isHex(part[i + 2]))) {
        return Error("invalid URL escape \"" + Printable(part.substr(i, 3)) + "\"");
      }
      if (c >= 0x80 || c == ' ' || (path && escapedInPath(c))) {
        out.push_back('%');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return Status::Ok();
  };
  if (p.path.empty()) out.push_back('/');
  Status st = append(p.path, /*path=*/true);
  if (st.ok() && p.query) {
    out.push_back('?');
    st = append(*p.query, /*path=*/false);
  }
  if (!st.ok()) return st.error();
  return out;
}

// The host of an authority as a request uses it. A name written with
// percent escapes is decoded, once, and a name holding characters outside
// ASCII is turned into its ASCII form: that name then serves for DNS, Host,
// SNI and the certificate check alike. An IPv6 literal may name a zone
// ("[fe80::1%25eth0]"), which is cut off into `zone`: it only says which
// interface to connect through, and is never sent.
Result<std::string> usedHost(std::string_view host, std::string* zone) {
  if (host.substr(0, 1) == "[") {
    size_t mark = host.find("%25");
    if (mark == std::string_view::npos || host.back() != ']') return std::string(host);
    auto z = urls::make_pct_string_view(host.substr(mark + 3, host.size() - mark - 4));
    if (z.has_error() || z->empty()) return Error("invalid IPv6 zone in URL");
    *zone = z->decode();
    std::string literal(host.substr(0, mark));
    return literal.append("]");
  }
  const bool escaped = host.find('%') != std::string_view::npos;
  const bool ascii = std::none_of(host.begin(), host.end(), [](char c) { return c & 0x80; });
  if (!escaped && ascii) return std::string(host);
  std::string name(host);
  if (escaped) {
    auto decoded = urls::make_pct_string_view(host);
    if (decoded.has_error()) return Error("invalid URL escape in host \"" + Printable(host) + "\"");
    name = decoded->decode();
  }
  if (std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; })) {
    auto idn = IdnToAscii(name);
    if (!idn.ok()) return idn.error();
    name = std::move(idn).value();
  }
  // What escapes may spell but a host name never holds ("a%2Fb", "%00").
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=";
  if (name.empty() || name.find_first_not_of(kAllowed) != std::string::npos)
    return Error("invalid host name \"" + Printable(name) + "\" in URL");
  return name;
}

// Fails on any scheme but http and https (in lower case).
Status checkScheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "https") return Status::Ok();
  return Error("unsupported protocol scheme \"" + Printable(scheme) + "\"");
}

// Fills a Target from the parts of an absolute URL; `text` is the URL.
Result<Target> fromParts(const Parts& p, std::string_view text) {
  Target t;
  const std::string scheme = AsciiLower(*p.scheme);
  if (Status st = checkScheme(scheme); !st.ok()) return st.error();
  t.https = scheme == "https";
  if (!p.authority) return Error("missing host in URL");
  const std::string_view authority = *p.authority;
  // The port is all digits or absent (RFC 3986, section 3.2.3). Checked on
  // the authority as cut above: Boost.URL 1.81 ends a port at its first
  // non-digit and takes the rest for the path ("h:8080x/" is port 8080 and
  // path "x/"), which would send the request elsewhere.
  std::string_view host_port = authority.substr(authority.rfind('@') + 1);
  size_t colon = host_port.find(':', host_port.substr(0, 1) == "[" ? host_port.find(']') : 0);
  std::string_view port =
      colon == std::string_view::npos ? std::string_view() : host_port.substr(colon + 1);
  unsigned value = 0;
  if (!port.empty()) {
    const auto ec = std::from_chars(port.data(), port.data() + port.size(), value).ec;
    if (!isDigits(port) || ec != std::errc() || value == 0 || value > 65535) {
      // A password holding a raw '/', '?' or '#' ends the authority early
      // and looks like a port here: its first part is not repeated.
      if (text.find('@', p.scheme->size() + 3 + authority.size()) != std::string_view::npos) {
        return Error("invalid port in URL");
      }
      return Error("invalid port \"" + Printable(port) + "\" in URL");
    }
  }
  // The host as the request uses it, in an authority of its own when it
  // differs from the written one.
  std::string_view host = host_port.substr(0, colon);
  auto used = usedHost(host, &t.zone);
  if (!used.ok()) return used.error();
  std::string rewritten;
  if (*used != host) {
    rewritten.assign(authority.substr(0, authority.size() - host_port.size()));
    rewritten.append(*used);
    if (colon != std::string_view::npos) rewritten.append(":").append(port);
  }
  const std::string_view parsed = rewritten.empty() ? authority : std::string_view(rewritten);
  auto a = urls::parse_authority(parsed);
  if (a.has_error()) return Error("invalid URL");
  if (a->encoded_host().empty()) return Error("missing host in URL");
  if (a->host_type() == urls::host_type::ipvfuture) return Error("unsupported host address in URL");
  t.host = AsciiLower(a->host_address());
  if (t.host.empty() || t.host.find('\0') != std::string::npos) return Error("missing host in URL");
  t.host_is_ip = a->host_type() == urls::host_type::ipv4 || a->host_type() == urls::host_type::ipv6;
  t.port = t.https ? 443 : 80;
  t.authority = a->encoded_host();
  if (!port.empty()) {
    t.port = static_cast<uint16_t>(value);
    t.authority.append(":").append(port);
  }
  auto target = requestTarget(p);
  if (!target.ok()) return target.error();
  t.path = std::move(target).value();
  const std::string origin = scheme + "://" + std::string(parsed);
  auto u = urls::parse_uri(origin);
  if (u.has_error()) return Error("invalid URL");
  t.url = *u;
  t.text = std::string(text);
  return t;
}

// Fails on a control character anywhere in `text`: never part of a URL, and
// on the wire it could end or split the request line.
Status checkControls(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return Error("invalid control character in URL");
  }
  return Status::Ok();
}

}  // namespace

std::string Target::AbsoluteForm() const {
  std::string s = https ? "https://" : "http://";
  s.append(authority).append(path);
  return s;
}

std::string Target::Referer() const {
  std::string s = https ? "https://" : "http://";
  s.append(AsciiLower(authority)).append(path);
  return s;
}

std::string Target::Origin() const {
  std::string s = https ? "https://" : "http://";
  s.append(AsciiLower(authority)).append("/");
  return s;
}

bool Target::SameOrigin(const Target& other) const {
  return https == other.https && host == other.host && port == other.port;
}

std::string Target::HostPort() const {
  std::string s = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return s + ":" + std::to_string(port);
}

Result<Target> ParseTarget(std::string_view text) {
  if (text.empty()) return Error("empty URL");
  Status st = checkControls(text);
  if (!st.ok()) return st.error();
  Parts p = split(text);
  if (!p.scheme) return Error("URL has no scheme (http:// or https://)");
  return fromParts(p, text);
}

Result<Target> ResolveLocation(const Target& base, std::string_view location) {
  // RFC 3986, section 5.2.2, on the text as written.
  const Parts r = split(location);
  const Parts b = split(base.text);
  std::string_view scheme = r.scheme ? *r.scheme : *b.scheme;
  // A scheme kelp does not speak says so, whatever else the reference
  // lacks ("javascript:", "mailto:").
  if (r.scheme) {
    if (Status st = checkScheme(AsciiLower(*r.scheme)); !st.ok()) return st.error();
  }
  std::optional<std::string_view> authority = r.authority;
  std::optional<std::string_view> query = r.query;
  std::string path;
  if (r.scheme || r.authority) {
    path = removeDotSegments(r.path);
  } else {
    authority = b.authority;
    if (r.path.empty()) {
      path = b.path;
      if (!query) query = b.query;
    } else if (r.path.front() == '/') {
      path = removeDotSegments(r.path);
    } else if (b.authority && b.path.empty()) {
      std::string rooted(1, '/');
      rooted.append(r.path);
      path = removeDotSegments(rooted);
    } else {
      std::string merged(b.path.substr(0, b.path.rfind('/') + 1));
      merged.append(r.path);
      path = removeDotSegments(merged);
    }
  }
  // Without an authority the result names no host (and a path starting
  // with "//" would read as one when written out).
  if (!authority) return Error("missing host in URL");
  std::string text(scheme);
  text.append("://").append(*authority);
  text.append(path);
  if (query) text.append("?").append(*query);
  if (r.fragment) text.append("#").append(*r.fragment);
  return ParseTarget(text);
}

std::string RedactUrl(std::string_view text) {
  size_t scheme_end = text.find("://");
  // Without "//", text that starts like a scheme may be user information
  // typed without one ("alice:s3cr3t@host/"): the authority then starts
  // at the beginning.
  if (scheme_end == std::string_view::npos && !HasScheme(text)) return std::string(text);
  const size_t auth = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The authority as a parser cuts it: up to the first '/', '?' or '#'.
  size_t auth_end = text.find_first_of("/?#", auth);
  if (auth_end == std::string_view::npos) auth_end = text.size();
  const size_t colon = text.find(':', auth);
  if (colon >= auth_end) return std::string(text);
  // The password ends at the last '@' of the authority ("p@ss" is one).
  size_t at = text.rfind('@', auth_end - 1);
  if (at != std::string_view::npos && at < auth) at = std::string_view::npos;
  if (at == std::string_view::npos || at < colon) {
    // "user@host:port", "host:port", or a password holding a raw '/', '?'
    // or '#', which cut the authority short: then the user information runs
    // on to an '@' further on, and the password with it.
    if (at != std::string_view::npos) return std::string(text);
    std::string_view after = text.substr(colon + 1, auth_end - colon - 1);
    if (after.find_first_not_of("0123456789") == std::string_view::npos) return std::string(text);
    size_t next = text.find('@', auth_end);
    if (next == std::string_view::npos) return std::string(text);
    size_t host_end = text.find_first_of("/?#", next);
    at = text.rfind('@', host_end == std::string_view::npos ? text.size() - 1 : host_end - 1);
  }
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
