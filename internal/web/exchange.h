// The HTTP exchange: one request in, one response (or an error) out. Speaks
// HTTP/1.1 over plain sockets and TLS, and HTTP/2 where a TLS server offers
// it; follows redirects, goes through the proxies it is given and decodes
// gzip.
#ifndef KELP_INTERNAL_WEB_EXCHANGE_H_
#define KELP_INTERNAL_WEB_EXCHANGE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/byte_sink.h"
#include "internal/base/status.h"
#include "internal/web/message.h"
#include "internal/web/proxy.h"
#include "internal/web/tls.h"

namespace kelp::web {

// Where the body of the final answer goes, chosen once its head is in.
struct BodyRoute {
  // Gets the body as it arrives, gzip decoded. An error it returns ends the
  // transfer: the body is then not whole, and its status says why.
  ByteSink* sink = nullptr;
  // Also collect the body in Response::body.
  bool keep = true;
};

// Chooses where the final answer's body goes, given its status and headers
// (as the response will carry them) before any of its body arrives.
using RouteBody = std::function<BodyRoute(const Response& head)>;

// The settings of one exchange. The client reads no environment: whatever
// the process was given arrives here. By default there is no overall limit
// and none on waiting for the server's answer.
struct Options {
  // The proxies to go through; none by default.
  ProxySettings proxies;
  // Trusted certificates; the system's by default.
  TlsSettings tls;
  // Reaching the server: looking up its name, connecting to its addresses
  // and, through a proxy, the proxy's answer to CONNECT.
  std::chrono::milliseconds connect_timeout{30000};
  // The TLS handshake, after that.
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // Called as body bytes arrive from the server, with the count so far and
  // the length the server announced, when it did. Bytes are counted as they
  // travel, before any gzip decoding.
  std::function<void(uint64_t received, std::optional<uint64_t> total)> progress;
  // Where the final answer's body goes; unset, it is kept in
  // Response::body. Answers that are followed as redirects never come here.
  RouteBody route_body;
  // Called about ten times a second while a request has gone out and the
  // head of its answer has not arrived yet, with the server's host:port.
  std::function<void(std::string_view server)> waiting;

  // One limit on the whole exchange, every redirect and retry and the
  // whole body included; zero: none. The connect and handshake limits
  // above stay inside it. When it passes, the exchange (or the body) fails
  // with "METHOD URL: timed out after 2.5 s" (kTimeout).
  std::chrono::milliseconds total_timeout{0};
  // How many times an idempotent request (GET, HEAD, OPTIONS, TRACE, PUT,
  // DELETE) is sent again from its first URL after a connection that
  // failed before any byte of an answer, or a final answer of 408, 429,
  // 500, 502, 503 or 504 (whose body then goes nowhere). Waits 1 s, 2 s,
  // 4 s, ... up to 30 s between tries, or what Retry-After asks, up to 60 s.
  // The last outcome stands when no try is left.
  int retries = 0;
  // Told of each retry: "retrying in 2 s (503 Service Unavailable),
  // attempt 2 of 4".
  std::function<void(std::string_view line)> notice;
  // Given every line of every request head as sent and every answer head
  // as received ("> GET /x HTTP/1.1", "> Host: ...", ">", "< HTTP/1.1 200
  // OK", ..., "<"), credentials hidden ("Bearer ***", a cookie as "***")
  // unless trace_secrets. Unset: no trace.
  std::function<void(std::string_view line)> trace;
  bool trace_secrets = false;
};

// The status of `resp` as a failure, for a caller that treats an HTTP error
// as one: "HTTP 404 Not Found from GET https://host/path" (password hidden),
// of kind kHttpClientStatus for 400 to 499, kHttpServerStatus from 500; ok
// below 400.
Status StatusFailure(const Response& resp);

// Sends `req` and returns the final response after redirects. Any HTTP status
// is a successful exchange. Fails, before or while talking to the server, with
// a message naming the method, the URL (password hidden) and the cause.
Result<Response> Exchange(const Request& req, const Options& opts);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_EXCHANGE_H_
