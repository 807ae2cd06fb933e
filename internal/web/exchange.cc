#include "internal/web/exchange.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
Error failure(std::string_view method, std::string_view url, std::string_view cause,
              ErrorKind kind = ErrorKind::kOther) {
  std::string s(method);
  if (!url.empty()) s.append(" ").append(Printable(RedactUrl(url)));
  s.append(": ").append(cause);
  return Error(std::move(s), kind);
}

// "2 s", "2.5 s", "0.25 s": a time in seconds, as a person writes it.
std::string secondsText(std::chrono::milliseconds d) {
  std::string s = std::to_string(d.count() / 1000);
  if (int64_t ms = d.count() % 1000; ms != 0) {
    std::string frac = std::to_string(1000 + ms).substr(1);
    while (frac.back() == '0') frac.pop_back();
    s.append(".").append(frac);
  }
  return s + " s";
}

// The limit over the whole exchange, when there is one.
struct Limit {
  std::chrono::milliseconds total{0};
  std::optional<Clock::time_point> deadline;

  bool Passed() const { return deadline && Clock::now() >= *deadline; }
  // The earlier of `t` and the deadline.
  Clock::time_point Cap(Clock::time_point t) const {
    return deadline && *deadline < t ? *deadline : t;
  }
  std::string Cause() const { return "timed out after " + secondsText(total); }
};

// The methods a retry may send again (RFC 9110 9.2.2).
bool isIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" ||
         method == "PUT" || method == "DELETE";
}

// The answers worth asking again for: the server says it could not answer
// now.
bool isRetryableStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

// "503 Service Unavailable": the code and its registered reason phrase,
// the code alone for a status without one.
std::string statusText(int status) {
  std::string s = std::to_string(status);
  if (std::string_view phrase = ReasonPhrase(status); !phrase.empty()) s.append(" ").append(phrase);
  return s;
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

// A connection that notes whether any byte of an answer came through it.
class Watched : public Conn {
 public:
  Watched(std::unique_ptr<Conn> inner, bool* answered)
      : inner_(std::move(inner)), answered_(answered) {}
  Status Write(std::string_view data) override { return inner_->Write(data); }
  Status WriteV(std::span<const std::string_view> parts) override { return inner_->WriteV(parts); }
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = inner_->Read(buf, n);
    if (got.ok() && *got > 0) *answered_ = true;
    return got;
  }
  void SetDeadline(std::optional<Clock::time_point> deadline) override {
    inner_->SetDeadline(deadline);
  }
  std::optional<Clock::time_point> Deadline() const override { return inner_->Deadline(); }
  void SetIdle(const std::function<void()>* idle) override { inner_->SetIdle(idle); }

 private:
  std::unique_ptr<Conn> inner_;
  bool* answered_;
};

// One line of a trace with the credentials it carries hidden:
// Authorization and Proxy-Authorization keep their scheme word, cookies
// keep nothing.
std::string tracedLine(char direction, std::string_view line, bool secrets) {
  std::string out(1, direction);
  if (line.empty()) return out;
  out.push_back(' ');
  const size_t colon = line.find(':', 1);  // HTTP/2's own fields start with one
  if (secrets || colon == std::string_view::npos) return out.append(line);
  const std::string name = AsciiLower(line.substr(0, colon));
  if (name == "authorization" || name == "proxy-authorization") {
    std::string_view value = TrimOws(line.substr(colon + 1));
    const size_t space = value.find(' ');
    out.append(line.substr(0, colon + 1)).append(" ");
    if (space != std::string_view::npos) out.append(value.substr(0, space)).append(" ");
    return out.append("***");
  }
  if (name == "cookie" || name == "set-cookie") {
    return out.append(line.substr(0, colon + 1)).append(" ***");
  }
  return out.append(line);
}

class Exchanger {
 public:
  Exchanger(const Options& opts, OutgoingHeaders headers)
      : opts_(opts), first_headers_(std::move(headers)) {
    if (opts.total_timeout.count() > 0) {
      limit_.total = opts.total_timeout;
      limit_.deadline = Clock::now() + opts.total_timeout;
    }
  }

  // Makes the TLS context now rather than for the first https hop.
  Status PrepareTls();
  // One try: `hop` and the redirects that follow it.
  Result<Response> Run(Hop hop);
  // Whether the last Run's failure may be tried again, and its bare cause.
  bool failed_before_answer() const { return retryable_; }
  const std::string& cause() const { return cause_; }
  // Whether the answer that ends this try keeps its body, or goes nowhere
  // since another try follows a retryable status.
  void set_last_try(bool last) { last_try_ = last; }
  const Limit& limit() const { return limit_; }

 private:
  // The hop a redirect of `status` from `hop` to `target` makes.
  Hop follow(const Hop& hop, int status, Target target);
  // The failure of `hop` for `cause`, or for the time limit once it passed.
  Error failed(const Hop& hop, std::string_view cause) const;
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
  const OutgoingHeaders first_headers_;
  OutgoingHeaders headers_;          // this try's: credentials drop on the way
  std::unique_ptr<TlsContext> tls_;  // made for the first https hop
  Limit limit_;
  bool last_try_ = true;
  // Credentials stay dropped once a redirect left their site.
  bool credentials_dropped_ = false;
  bool retryable_ = false;
  bool answered_ = false;
  std::string cause_;
  // A redirect's body is dropped as it arrives, and so is that of an answer
  // another try replaces; the final answer's goes where the caller says.
  const RouteBody route_ = [this](const Response& head) {
    if (leadsOn(head) || (!last_try_ && isRetryableStatus(head.status))) {
      return BodyRoute{nullptr, /*keep=*/false};
    }
    return opts_.route_body ? opts_.route_body(head) : BodyRoute{};
  };
  const std::function<void(char, std::string_view)> trace_ = [this](char direction,
                                                                    std::string_view line) {
    opts_.trace(tracedLine(direction, line, opts_.trace_secrets));
  };
};

Status Exchanger::PrepareTls() {
  if (tls_ != nullptr) return Status::Ok();
  auto ctx = TlsContext::New(opts_.tls);
  if (!ctx.ok()) return ctx.error();
  tls_ = std::move(ctx).value();
  return Status::Ok();
}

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
    const std::string host_port = t.HostPort();
    TunnelRequest tunnel{.proxy = proxy->authority,
                         .host_port = host_port,
                         .user_agent = headers_.user_agent,
                         .authorization = proxy->authorization,
                         .trace = opts_.trace ? &trace_ : nullptr};
    Status st = OpenTunnel(*conn, tunnel);
    if (!st.ok()) return st.error();
    conn->SetDeadline(std::nullopt);
  }
  return conn;
}

Result<std::unique_ptr<Conn>> Exchanger::connect(const Hop& hop, const std::optional<Proxy>& proxy,
                                                 bool* http2) {
  const Target& t = hop.target;
  auto conn = reach(t, proxy, limit_.Cap(Clock::now() + opts_.connect_timeout));
  if (!conn.ok()) {
    const Error& e = conn.error();
    retryable_ = true;  // refused, unreachable, not found: nothing was said
    if (!e.Is(ErrorKind::kTimeout) || limit_.Passed()) return e;
    // "connect timed out after 30 s", "host lookup timed out after 30 s".
    return Error(e.message() + " after " + DurationText(opts_.connect_timeout), e.kind());
  }
  *http2 = false;
  if (!t.https) return conn;
  if (Status st = PrepareTls(); !st.ok()) return st.error();
  // The handshake's own limit starts once the connect limit is over.
  const auto now = Clock::now();
  const auto handshake = std::chrono::ceil<std::chrono::milliseconds>(
      limit_.Cap(now + opts_.tls_handshake_timeout) - now);
  auto tls = TlsConn::Handshake(*tls_, std::move(conn).value(), t.host, t.host_is_ip,
                                std::max(handshake, std::chrono::milliseconds(1)));
  if (!tls.ok()) return tls.error();
  *http2 = (*tls)->http2();
  return std::unique_ptr<Conn>(std::move(tls).value());
}

Result<Response> Exchanger::send(const Hop& hop) {
  auto proxy = ProxyFor(opts_.proxies, hop.target);
  if (!proxy.ok()) return proxy.error();
  bool http2 = false;
  auto conn = connect(hop, *proxy, &http2);
  if (!conn.ok()) return conn.error();
  if (limit_.deadline) (*conn)->SetDeadline(limit_.deadline);
  if (opts_.retries > 0) {
    answered_ = false;
    conn.value() = std::make_unique<Watched>(std::move(conn.value()), &answered_);
  }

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
  if (opts_.trace) out.trace = &trace_;
  auto resp = http2 ? RoundTrip2(**conn, out) : RoundTrip1(**conn, out);
  // Reset or closed before a word of an answer: the request may go again.
  if (!resp.ok() && opts_.retries > 0 && !answered_) retryable_ = true;
  return resp;
}

Error Exchanger::failed(const Hop& hop, std::string_view cause) const {
  // Whatever failed once the limit had passed failed for the limit.
  if (limit_.Passed()) {
    return failure(hop.method, hop.target.text, limit_.Cause(), ErrorKind::kTimeout);
  }
  return failure(hop.method, hop.target.text, cause);
}

Hop Exchanger::follow(const Hop& hop, int status, Target target) {
  Hop n;
  n.target = std::move(target);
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
  if (!credentials_dropped_ && !same_site) {
    credentials_dropped_ = true;
    std::erase_if(headers_.lines, [](const HeaderLine& h) { return IsCredentialHeader(h.name); });
  }
  n.authorization = urlCredentials(n.target);
  if (!n.authorization && same_site) n.authorization = hop.authorization;
  // No Referer leaks an https address to plain http, and another origin
  // learns only which origin sent it there, not the path or query.
  if (!headers_.has_referer && !(hop.target.https && !n.target.https)) {
    n.referer = hop.target.SameOrigin(n.target) ? hop.target.Referer() : hop.target.Origin();
  }
  return n;
}

Result<Response> Exchanger::Run(Hop hop) {
  headers_ = first_headers_;
  retryable_ = false;
  credentials_dropped_ = false;
  std::vector<std::string> cookies;  // the redirects' Set-Cookie values
  for (int sent = 1;; ++sent) {
    auto resp = send(hop);
    if (!resp.ok()) {
      cause_ = resp.error().message();
      if (limit_.Passed()) retryable_ = false;
      return failed(hop, cause_);
    }
    retryable_ = false;
    // What follows a 101 is another protocol on the connection.
    if (resp->status == 101) {
      return failure(hop.method, hop.target.text,
                     "the server switched protocols (101 Switching Protocols), which kelp does "
                     "not speak");
    }
    resp->method = hop.method;
    resp->url = hop.target.text;
    if (!isRedirect(resp->status)) {
      if (!resp->body_status.ok()) resp->body_status = failed(hop, resp->body_status.message());
      resp->redirect_cookies = std::move(cookies);
      return resp;
    }
    const int status = resp->status;
    const std::string* location = locationOf(*resp);
    if (location == nullptr) {
      // A 307/308 without a target is an answer like any other.
      resp->redirect_cookies = std::move(cookies);
      if (status == 307 || status == 308) return resp;
      return failure(hop.method, hop.target.text,
                     std::to_string(status) + " response without a Location header");
    }
    if (sent == kMaxRequests) {
      return failure(hop.method, hop.target.text,
                     "stopped after " + std::to_string(kMaxRequests) + " redirects");
    }
    if (auto set = resp->headers.find("Set-Cookie"); set != resp->headers.end()) {
      cookies.insert(cookies.end(), set->second.begin(), set->second.end());
    }
    auto next = ResolveLocation(hop.target, *location);
    if (!next.ok()) {
      return failure(
          hop.method, hop.target.text,
          "redirect to " + Printable(RedactUrl(*location)) + ": " + next.error().message());
    }
    hop = follow(hop, status, std::move(next).value());
  }
}

// The wait Retry-After asks for: delay-seconds, or an HTTP date (RFC 9110
// 10.2.3, in any of the three date forms 5.6.7 has recipients accept);
// nullopt for none or one that does not parse.
std::optional<std::chrono::milliseconds> retryAfter(const Response& resp) {
  auto it = resp.headers.find("Retry-After");
  if (it == resp.headers.end() || it->second.empty()) return std::nullopt;
  const std::string value(TrimOws(it->second.front()));
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (value.size() > 6) return std::chrono::hours(24);  // far more than anyone waits
    return std::chrono::seconds(std::stol(value));
  }
  for (const char* form :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    tm t{};
    const char* end = strptime(value.c_str(), form, &t);
    if (end == nullptr || *end != '\0') continue;
    const auto at = std::chrono::system_clock::from_time_t(timegm(&t));
    const auto left = at - std::chrono::system_clock::now();
    // A date has whole seconds: the wait ends at the next whole one.
    return std::max(std::chrono::ceil<std::chrono::seconds>(left), std::chrono::seconds(0));
  }
  return std::nullopt;
}

// A wait before another try, and what it is for ("503 Service
// Unavailable", "connection refused").
struct Retry {
  std::chrono::milliseconds wait;
  std::string reason;
};

// The retry after try `attempt` ended with `outcome`, or nullopt when the
// outcome stands: backing off 1 s, 2 s, 4 s, ... up to 30 s, or waiting as
// Retry-After asks, up to a minute.
std::optional<Retry> retryAfterTry(const Exchanger& ex, const Result<Response>& outcome,
                                   int attempt) {
  constexpr std::chrono::seconds kMaxBackoff{30}, kMaxAsked{60};
  Retry r{std::min<std::chrono::milliseconds>(std::chrono::seconds(1 << std::min(attempt - 1, 5)),
                                              kMaxBackoff),
          {}};
  if (!outcome.ok()) {
    if (!ex.failed_before_answer()) return std::nullopt;
    r.reason = ex.cause();
    return r;
  }
  if (!isRetryableStatus(outcome->status) || !outcome->body_status.ok()) return std::nullopt;
  r.reason = statusText(outcome->status);
  if (auto asked = retryAfter(*outcome))
    r.wait = std::min<std::chrono::milliseconds>(*asked, kMaxAsked);
  return r;
}

}  // namespace

Status StatusFailure(const Response& resp) {
  if (resp.status < 400) return Status::Ok();
  std::string s = "HTTP " + statusText(resp.status);
  s.append(" from ").append(resp.method).append(" ").append(Printable(RedactUrl(resp.url)));
  return Error(std::move(s),
               resp.status < 500 ? ErrorKind::kHttpClientStatus : ErrorKind::kHttpServerStatus);
}

Result<Response> Exchange(const Request& req, const Options& opts) {
  const std::string method = req.method.empty() ? "GET" : req.method;
  if (!IsToken(method)) return failure(method, req.url, "invalid method");
  auto target = ParseTarget(req.url);
  if (!target.ok()) return failure(method, req.url, target.error().message());
  auto headers = PrepareHeaders(req.headers);
  if (!headers.ok()) return failure(method, req.url, headers.error().message());
  Exchanger ex(opts, std::move(headers).value());
  // A client certificate that cannot be used fails before anything is sent.
  if (!opts.tls.client_cert.empty()) {
    if (Status st = ex.PrepareTls(); !st.ok()) return st.error();
  }
  Hop first;
  first.method = method;
  first.target = std::move(target).value();
  first.body = &req.body;
  first.authorization = urlCredentials(first.target);
  // Each try starts again from the first URL.
  const int tries = isIdempotent(method) ? 1 + std::max(opts.retries, 0) : 1;
  for (int attempt = 1;; ++attempt) {
    ex.set_last_try(attempt == tries);
    Result<Response> outcome = ex.Run(first);
    if (attempt == tries) return outcome;
    auto retry = retryAfterTry(ex, outcome, attempt);
    if (!retry) return outcome;
    if (opts.notice) {
      opts.notice("retrying in " + secondsText(retry->wait) + " (" + retry->reason + "), attempt " +
                  std::to_string(attempt + 1) + " of " + std::to_string(tries));
    }
    const Clock::time_point until = Clock::now() + retry->wait;
    const Limit& limit = ex.limit();
    std::this_thread::sleep_until(limit.Cap(until));
    if (limit.deadline && *limit.deadline <= until) {
      return failure(method, req.url, limit.Cause(), ErrorKind::kTimeout);
    }
  }
}

}  // namespace kelp::web
