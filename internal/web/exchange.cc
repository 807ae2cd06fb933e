#include "internal/web/exchange.h"

#include <memory>
#include <optional>
#include <string>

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

// One request of the exchange: the first, or one made for a redirect.
struct Hop {
  std::string method;
  Target target;
  std::string_view body;
  std::optional<std::string> referer;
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

  const Options& opts_;
  OutgoingHeaders headers_;
  ProxySettings proxies_;
  std::unique_ptr<TlsContext> tls_;  // made for the first https hop
};

Result<std::unique_ptr<Conn>> Exchanger::connect(const Hop& hop, const std::optional<Proxy>& proxy,
                                                 bool* http2) {
  const Target& t = hop.target;
  std::unique_ptr<Conn> conn;
  if (proxy) {
    auto s = Socket::Connect(proxy->host, proxy->port, opts_.connect_timeout);
    if (!s.ok()) return Error("proxy " + proxy->authority + ": " + s.error().message());
    conn = std::make_unique<Socket>(std::move(s).value());
    if (t.https) {
      Status st = OpenTunnel(*conn, t.HostPort(), headers_.user_agent, proxy->authorization);
      if (!st.ok()) return Error("proxy " + proxy->authority + ": " + st.message());
    }
  } else {
    auto s = Socket::Connect(t.host, t.port, opts_.connect_timeout);
    if (!s.ok()) return s.error();
    conn = std::make_unique<Socket>(std::move(s).value());
  }
  *http2 = false;
  if (!t.https) return conn;
  if (tls_ == nullptr) {
    auto ctx = TlsContext::New();
    if (!ctx.ok()) return ctx.error();
    tls_ = std::move(ctx).value();
  }
  auto tls =
      TlsConn::Handshake(*tls_, std::move(conn), t.host, t.host_is_ip, opts_.tls_handshake_timeout);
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
  std::string absolute = via_proxy ? hop.target.AbsoluteForm() : std::string();
  Outgoing out;
  out.method = hop.method;
  out.scheme = hop.target.https ? "https" : "http";
  out.authority = hop.target.authority;
  out.target = via_proxy ? std::string_view(absolute) : std::string_view(hop.target.path);
  out.lines = headers_.lines;
  out.user_agent = headers_.user_agent;
  out.referer = hop.referer;
  if (via_proxy) out.proxy_authorization = (*proxy)->authorization;
  if (opts_.progress) out.progress = &opts_.progress;
  std::function<void()> waiting;
  if (opts_.waiting) {
    waiting = [this, &hop] { opts_.waiting(hop.target.authority); };
    out.waiting = &waiting;
  }
  out.accept_gzip = !headers_.has_accept_encoding && !headers_.has_range && hop.method != "HEAD";
  out.content_length = !hop.body.empty() || (hop.method != "GET" && hop.method != "HEAD");
  out.body = hop.body;
  return http2 ? RoundTrip2(**conn, out) : RoundTrip1(**conn, out);
}

Result<Response> Exchanger::Run(Hop hop) {
  bool credentials_dropped = false;
  for (int sent = 1;; ++sent) {
    auto resp = send(hop);
    if (!resp.ok()) return failure(hop.method, hop.target.text, resp.error().message());
    if (!isRedirect(resp->status)) {
      if (!resp->body_status.ok()) {
        resp->body_status = failure(hop.method, hop.target.text, resp->body_status.message());
      }
      return resp;
    }
    const int status = resp->status;
    auto loc = resp->headers.find("Location");
    if (loc == resp->headers.end() || loc->second.empty()) {
      // A 307/308 without a target is an answer like any other.
      if (status == 307 || status == 308) return resp;
      return failure(hop.method, hop.target.text,
                     std::to_string(status) + " response without a Location header");
    }
    if (sent == kMaxRequests) {
      return failure(hop.method, hop.target.text,
                     "stopped after " + std::to_string(kMaxRequests) + " redirects");
    }
    const std::string& location = loc->second.front();
    auto next = ResolveLocation(hop.target, location);
    if (!next.ok()) {
      return failure(
          hop.method, hop.target.text,
          "redirect to " + Printable(RedactUrl(location)) + ": " + next.error().message());
    }

    Hop n;
    n.target = std::move(next).value();
    if (status == 307 || status == 308) {
      n.method = hop.method;
      n.body = hop.body;
    } else {
      // 301, 302, 303: a GET (HEAD stays HEAD) without the body.
      n.method = hop.method == "HEAD" ? "HEAD" : "GET";
    }
    // Credentials stay with the site they were written for; once dropped
    // they stay dropped, even if a later hop comes back.
    if (!credentials_dropped && !IsSameOrSubdomain(n.target.host, hop.target.host)) {
      credentials_dropped = true;
      std::erase_if(headers_.lines, [](const HeaderLine& h) { return IsCredentialHeader(h.name); });
    }
    // No Referer leaks an https address to plain http.
    if (!headers_.has_referer && !(hop.target.https && !n.target.https))
      n.referer = hop.target.Referer();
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
  first.body = req.body;
  return ex.Run(std::move(first));
}

}  // namespace kelp::web
