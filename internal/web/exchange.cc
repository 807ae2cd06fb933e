#include "internal/web/exchange.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/web/headers.h"
#include "internal/web/http1.h"
#include "internal/web/http2.h"
#include "internal/web/proxy.h"
#include "internal/web/socket.h"
#include "internal/web/tls.h"
#include "internal/web/url.h"

namespace kelp::web {

namespace {

// At most 10 requests in one exchange: the first and 9 redirects.
constexpr int kMaxRequests = 10;

// "GET http://host/x: cause", the shape of every failure of an exchange.
Error failure(std::string_view method, std::string_view url, std::string_view cause) {
  std::string s(method);
  if (!url.empty()) s.append(" ").append(Printable(RedactUrl(url)));
  s.append(": ").append(cause);
  return Error(std::move(s));
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect answer; an empty one names nothing: it is no
// Location at all.
const std::string* locationOf(const Response& resp) {
  auto loc = resp.headers.find("Location");
  if (loc == resp.headers.end() || loc->second.empty() || loc->second.front().empty()) {
    return nullptr;
  }
  return &loc->second.front();
}

// Whether the exchange goes on from `resp` to another request (or fails
// trying), or ends on a switch of protocols, so that its head and body are
// of no use.
bool leadsOn(const Response& resp) {
  return resp.status == 101 || (isRedirect(resp.status) && locationOf(resp) != nullptr);
}

// "Basic ..." from the user information of `t`, percent-decoded, or
// nullopt when it has none.
std::optional<std::string> urlCredentials(const Target& t) {
  if (!t.url.has_userinfo()) return std::nullopt;
  return BasicAuthorization(t.url.user(), t.url.password());
}

// True when credentials written for `from` may go on to `to`: the same host
// or one below it, on the same port, and not from https down to plain http,
// where they would travel in clear text (even on the same port).
bool sameSite(const Target& from, const Target& to) {
  return IsSameOrSubdomain(to.host, from.host) && to.port == from.port &&
         !(from.https && !to.https);
}

// One request of the exchange: the first, or one made for a redirect.
struct Hop {
  std::string method;
  Target target;
  const Body* body = nullptr;  // none: no body
  std::optional<std::string> referer;
  // From user information in the URL (this one, or one that led here on
  // the same site); sent unless the caller gives an Authorization itself.
  std::optional<std::string> authorization;
};

class Exchanger {
 public:
  Exchanger(const Options& opts, OutgoingHeaders headers)
      : opts_(opts), headers_(std::move(headers)), proxies_(ProxySettings::FromEnvironment()) {}

  Result<Response> Run(Hop hop);

 private:
  // Sends one hop and reads its answer; errors are bare causes.
  Result<Response> send(const Hop& hop);
  // A connection to where `hop` goes: direct, through a proxy, through a
  // CONNECT tunnel; TLS on top for https.
  Result<std::unique_ptr<Conn>> connect(const Hop& hop, const std::optional<Proxy>& proxy,
                                        bool* http2);
  // The part of connect() under the connect limit: looking up the name,
  // connecting and, through a proxy, its answer to CONNECT, by `deadline`.
  Result<std::unique_ptr<Conn>> reach(const Target& t, const std::optional<Proxy>& proxy,
                                      Clock::time_point deadline);

  const Options& opts_;
  OutgoingHeaders headers_;
  ProxySettings proxies_;
  std::unique_ptr<TlsContext> tls_;  // made for the first https hop
  // A redirect's body is dropped as it arrives; the final answer's goes
  // where the caller says.
  const RouteBody route_ = [this](const Response& head) {
    if (leadsOn(head)) return BodyRoute{nullptr, /*keep=*/false};
    return opts_.route_body ? opts_.route_body(head) : BodyRoute{};
  };
};

Result<std::unique_ptr<Conn>> Exchanger::reach(const Target& t, const std::optional<Proxy>& proxy,
                                               Clock::time_point deadline) {
  if (!proxy) {
    auto s = Socket::Connect(t.zone.empty() ? t.host : t.host + "%" + t.zone, t.port, deadline);
    if (!s.ok()) return s.error();
    return std::unique_ptr<Conn>(std::make_unique<Socket>(std::move(s).value()));
  }
  auto s = Socket::Connect(proxy->host, proxy->port, deadline);
  if (!s.ok()) {
    return Error("proxy " + proxy->authority + ": " + s.error().message(), s.error().kind());
  }
  std::unique_ptr<Conn> conn = std::make_unique<Socket>(std::move(s).value());
  if (t.https) {
    conn->SetDeadline(deadline);
    Status st = OpenTunnel(*conn, proxy->authority, t.HostPort(), headers_.user_agent,
                           proxy->authorization);
    if (!st.ok()) return st.error();
    conn->SetDeadline(std::nullopt);
  }
  return conn;
}

Result<std::unique_ptr<Conn>> Exchanger::connect(const Hop& hop, const std::optional<Proxy>& proxy,
                                                 bool* http2) {
  const Target& t = hop.target;
  auto conn = reach(t, proxy, Clock::now() + opts_.connect_timeout);
  if (!conn.ok()) {
    const Error& e = conn.error();
    if (!e.Is(ErrorKind::kTimeout)) return e;
    // "connect timed out after 30 s", "host lookup timed out after 30 s".
    return Error(e.message() + " after " + DurationText(opts_.connect_timeout), e.kind());
  }
  *http2 = false;
  if (!t.https) return conn;
  if (tls_ == nullptr) {
    auto ctx = TlsContext::New();
    if (!ctx.ok()) return ctx.error();
    tls_ = std::move(ctx).value();
  }
  // The handshake's own limit starts once the connect limit is over.
  auto tls = TlsConn::Handshake(*tls_, std::move(conn).value(), t.host, t.host_is_ip,
                                opts_.tls_handshake_timeout);
  if (!tls.ok()) return tls.error();
  *http2 = (*tls)->http2();
  return std::unique_ptr<Conn>(std::move(tls).value());
}

Result<Response> Exchanger::send(const Hop& hop) {
  auto proxy = ProxyFor(proxies_, hop.target);
  if (!proxy.ok()) return proxy.error();
  bool http2 = false;
  auto conn = connect(hop, *proxy, &http2);
  if (!conn.ok()) return conn.error();

  // A plain request through a proxy names the whole URL; https ones go
  // through the tunnel as if direct.
  const bool via_proxy = proxy->has_value() && !hop.target.https;
  // CONNECT names only host and port, the port always given, wherever it
  // goes.
  std::string target = hop.method == "CONNECT" ? hop.target.HostPort()
                       : via_proxy             ? hop.target.AbsoluteForm()
                                               : std::string();
  Outgoing out;
  out.method = hop.method;
  out.scheme = hop.target.https ? "https" : "http";
  out.authority = hop.target.authority;
  out.target = target.empty() ? std::string_view(hop.target.path) : std::string_view(target);
  out.lines = headers_.lines;
  std::vector<HeaderLine> lines;
  const auto given = [](const HeaderLine& h) { return h.name == "Authorization"; };
  if (hop.authorization && std::none_of(headers_.lines.begin(), headers_.lines.end(), given)) {
    // In its place by name, as if the caller had written it.
    lines = headers_.lines;
    auto at = std::find_if(lines.begin(), lines.end(),
                           [](const HeaderLine& h) { return h.name > "Authorization"; });
    lines.insert(at, HeaderLine{"Authorization", *hop.authorization});
    out.lines = lines;
  }
  out.user_agent = headers_.user_agent;
  out.referer = hop.referer;
  if (via_proxy) out.proxy_authorization = (*proxy)->authorization;
  if (opts_.progress) out.progress = &opts_.progress;
  out.route = &route_;
  std::function<void()> waiting;
  if (opts_.waiting) {
    waiting = [this, &hop] { opts_.waiting(hop.target.authority); };
    out.waiting = &waiting;
  }
  out.accept_gzip = !headers_.has_accept_encoding && !headers_.has_range && hop.method != "HEAD";
  const bool has_body = hop.body != nullptr && !hop.body->empty();
  out.content_length = has_body || (hop.method != "GET" && hop.method != "HEAD");
  if (has_body) {
    out.body = hop.body->Pieces();
    out.body_size = hop.body->size();
    out.body_file = hop.body->file();
  }
  return http2 ? RoundTrip2(**conn, out) : RoundTrip1(**conn, out);
}

Result<Response> Exchanger::Run(Hop hop) {
  bool credentials_dropped = false;
  for (int sent = 1;; ++sent) {
    auto resp = send(hop);
    if (!resp.ok()) return failure(hop.method, hop.target.text, resp.error().message());
    // What follows a 101 is another protocol on the connection.
    if (resp->status == 101) {
      return failure(hop.method, hop.target.text,
                     "the server switched protocols (101 Switching Protocols), which kelp does "
                     "not speak");
    }
    if (!isRedirect(resp->status)) {
      if (!resp->body_status.ok()) {
        resp->body_status = failure(hop.method, hop.target.text, resp->body_status.message());
      }
      return resp;
    }
    const int status = resp->status;
    const std::string* location = locationOf(*resp);
    if (location == nullptr) {
      // A 307/308 without a target is an answer like any other.
      if (status == 307 || status == 308) return resp;
      return failure(hop.method, hop.target.text,
                     std::to_string(status) + " response without a Location header");
    }
    if (sent == kMaxRequests) {
      return failure(hop.method, hop.target.text,
                     "stopped after " + std::to_string(kMaxRequests) + " redirects");
    }
    auto next = ResolveLocation(hop.target, *location);
    if (!next.ok()) {
      return failure(
          hop.method, hop.target.text,
          "redirect to " + Printable(RedactUrl(*location)) + ": " + next.error().message());
    }

    Hop n;
    n.target = std::move(next).value();
    if (status == 307 || status == 308) {
      n.method = hop.method;
      n.body = hop.body;
    } else {
      // 301, 302, 303: a GET (HEAD stays HEAD) without the body, and
      // without the headers that described it.
      n.method = hop.method == "HEAD" ? "HEAD" : "GET";
      if (n.method != hop.method)
        std::erase_if(headers_.lines, [](const HeaderLine& h) { return IsContentHeader(h.name); });
    }
    // Credentials stay with the site they were written for; once dropped
    // they stay dropped, even if a later hop comes back. A Location with
    // user information brings credentials of its own.
    const bool same_site = sameSite(hop.target, n.target);
    if (!credentials_dropped && !same_site) {
      credentials_dropped = true;
      std::erase_if(headers_.lines, [](const HeaderLine& h) { return IsCredentialHeader(h.name); });
    }
    n.authorization = urlCredentials(n.target);
    if (!n.authorization && same_site) n.authorization = hop.authorization;
    // No Referer leaks an https address to plain http, and another origin
    // learns only which origin sent it there, not the path or query.
    if (!headers_.has_referer && !(hop.target.https && !n.target.https)) {
      n.referer = hop.target.SameOrigin(n.target) ? hop.target.Referer() : hop.target.Origin();
    }
    hop = std::move(n);
  }
}

}  // namespace

Result<Response> Exchange(const Request& req) { return Exchange(req, Options()); }

Result<Response> Exchange(const Request& req, const Options& opts) {
  const std::string method = req.method.empty() ? "GET" : req.method;
  if (!IsToken(method)) return failure(method, req.url, "invalid method");
  auto target = ParseTarget(req.url);
  if (!target.ok()) return failure(method, req.url, target.error().message());
  auto headers = PrepareHeaders(req.headers);
  if (!headers.ok()) return failure(method, req.url, headers.error().message());
  Exchanger ex(opts, std::move(headers).value());
  Hop first;
  first.method = method;
  first.target = std::move(target).value();
  first.body = &req.body;
  first.authorization = urlCredentials(first.target);
  return ex.Run(std::move(first));
}

}  // namespace kelp::web
