#include "internal/web/headers.h"

#include "internal/base/strings.h"

namespace kelp::web {

namespace {

char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// CR and LF turned into spaces, then trimmed.
std::string cleanValue(std::string_view v) {
  std::string s(v);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(TrimOws(s));
}

bool hasControl(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair.append(":").append(password);
  std::string out = "Basic ";
  AppendBase64(pair, /*url=*/false, &out);
  return out;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<OutgoingHeaders> PrepareHeaders(const HeaderMap& headers) {
  OutgoingHeaders out;
  out.user_agent = std::string(kDefaultUserAgent);
  // The map iterates in ascending byte order already, which is the order
  // the lines go out in.
  for (const auto& [name, values] : headers) {
    if (!IsToken(name)) return Error("invalid header name \"" + Printable(name) + "\"");
    std::vector<std::string> cleaned;
    cleaned.reserve(values.size());
    for (const std::string& v : values) {
      std::string c = cleanValue(v);
      if (hasControl(c))
        return Error("invalid value for header \"" + Printable(name) + "\": control character");
      cleaned.push_back(std::move(c));
    }
    // The client writes these from the URL and the body itself, and one
    // beside its own, in any letter case, would frame the request twice.
    if (EqualsIgnoreCase(name, "Host") || EqualsIgnoreCase(name, "Content-Length") ||
        EqualsIgnoreCase(name, "Transfer-Encoding") || EqualsIgnoreCase(name, "Trailer")) {
      continue;
    }
    if (name == "User-Agent") {
      if (!cleaned.empty()) {
        if (cleaned.front().empty()) {
          out.user_agent.reset();
        } else {
          out.user_agent = cleaned.front();
        }
      }
      continue;
    }
    if (name == "Accept-Encoding") out.has_accept_encoding = true;
    if (name == "Range") out.has_range = true;
    if (name == "Referer") out.has_referer = true;
    for (std::string& v : cleaned) out.lines.push_back({name, std::move(v)});
  }
  return out;
}

std::string CanonicalName(std::string_view name) {
  std::string s(name);
  bool upper = true;
  for (char& c : s) {
    c = upper ? toUpper(c) : toLower(c);
    upper = c == '-';
  }
  return s;
}

bool IsCredentialHeader(std::string_view name) {
  // Proxy credentials a quest writes itself belong to the proxy of the site
  // they were written for, and a redirect may leave that proxy behind.
  return EqualsIgnoreCase(name, "Authorization") || EqualsIgnoreCase(name, "Www-Authenticate") ||
         EqualsIgnoreCase(name, "Cookie") || EqualsIgnoreCase(name, "Cookie2") ||
         EqualsIgnoreCase(name, "Proxy-Authorization") ||
         EqualsIgnoreCase(name, "Proxy-Authenticate");
}

bool IsContentHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Type") || EqualsIgnoreCase(name, "Content-Encoding") ||
         EqualsIgnoreCase(name, "Content-Language") || EqualsIgnoreCase(name, "Content-Location");
}

bool IsDroppedOnHttp2(std::string_view lower_name, std::string_view value) {
  if (lower_name == "te") return !EqualsIgnoreCase(value, "trailers");
  // HTTP2-Settings belongs to the Upgrade: h2c of an HTTP/1.1 connection;
  // servers refuse a stream that carries it.
  return lower_name == "connection" || lower_name == "http2-settings" ||
         lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade" || lower_name == "host" ||
         lower_name == "content-length" || lower_name == "user-agent";
}

}  // namespace kelp::web
