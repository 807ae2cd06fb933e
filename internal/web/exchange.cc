#include "internal/web/exchange.h"

#include <optional>
#include <string>

#include "internal/web/headers.h"
#include "internal/web/http1.h"
#include "internal/web/socket.h"
#include "internal/web/url.h"

namespace kelp::web {

namespace {

// "GET http://host/x: cause", the shape of every failure of an exchange.
Error failure(std::string_view method, std::string_view url, std::string_view cause) {
  std::string s(method);
  if (!url.empty()) s.append(" ").append(RedactUrl(url));
  s.append(": ").append(cause);
  return Error(std::move(s));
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

  auto sock = Socket::Connect(target->host, target->port, opts.connect_timeout);
  if (!sock.ok()) return failure(method, target->text, sock.error().message());

  Outgoing out;
  out.method = method;
  out.scheme = target->https ? "https" : "http";
  out.authority = target->authority;
  out.target = target->path;
  out.lines = &headers->lines;
  out.user_agent = &headers->user_agent;
  out.accept_gzip = !headers->has_accept_encoding && !headers->has_range && method != "HEAD";
  out.content_length = !req.body.empty() || (method != "GET" && method != "HEAD");
  out.body = req.body;
  auto resp = RoundTrip1(*sock, out);
  if (!resp.ok()) return failure(method, target->text, resp.error().message());
  if (!resp->body_status.ok()) resp->body_status = failure(method, target->text, resp->body_status.message());
  return resp;
}

}  // namespace kelp::web
