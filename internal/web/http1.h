// HTTP/1.1 on the wire: the request head the client writes, and an
// incremental reader for the response that works on plain byte buffers (so
// that it can be driven without a socket, by tests and fuzzers).
#ifndef KELP_INTERNAL_WEB_HTTP1_H_
#define KELP_INTERNAL_WEB_HTTP1_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/web/body.h"
#include "internal/web/headers.h"
#include "internal/web/message.h"
#include "internal/web/socket.h"

namespace kelp::web {

// Everything one hop sends, whichever protocol carries it.
struct Outgoing {
  std::string_view method;
  std::string_view scheme;            // "http" or "https"
  std::string_view authority;         // Host header / :authority
  std::string_view target;            // request target: a path, or an absolute URL for a proxy
  std::span<const HeaderLine> lines;  // the caller's, sorted and cleaned
  std::optional<std::string_view> user_agent;  // none: no User-Agent line
  std::optional<std::string> referer;
  std::optional<std::string> proxy_authorization;
  bool accept_gzip = false;
  bool content_length = false;         // send one even for an empty body
  std::vector<std::string_view> body;  // in pieces, sent from where they lie
  uint64_t body_size = 0;
  int body_file = -1;  // when not -1, the body is this file's first body_size bytes
  const std::function<void(uint64_t, std::optional<uint64_t>)>* progress = nullptr;  // may be unset
  const RouteBody* route = nullptr;  // where the body goes; unset: kept
  // Installed on the connection (Conn::SetIdle) from the request's end to
  // the answer's head; may be unset.
  const std::function<void()>* waiting = nullptr;
  // Told every line of the heads, for a trace: '>' and the request's lines
  // as sent, '<' and the answer's as received (each 1xx one too): the start
  // line (HTTP/2 written as "GET /x HTTP/2", "HTTP/2 200"), the header
  // fields as "name: value", then an empty line. May be unset.
  const std::function<void(char direction, std::string_view line)>* trace = nullptr;
};

// Hands each line of `head` (CRLF or LF ended, up to and including the
// blank line) to `trace` with `direction`.
void TraceHead(const std::function<void(char, std::string_view)>& trace, char direction,
               std::string_view head);

// The request head: request line, Host, User-Agent, Content-Length, any
// Proxy-Authorization, the caller's lines (with Referer in its place by
// name) and Accept-Encoding, then the blank line.
std::string FormatRequestHead(const Outgoing& out);

// Reads one HTTP/1.x response from bytes fed in any pieces. Informational
// (1xx) answers before the final one are skipped.
class ResponseParser {
 public:
  enum class Phase { kHead, kBody, kDone };

  // `method` is the request's: no body follows the answer to HEAD, nor a
  // 2xx answer to CONNECT (the connection is a tunnel from there on),
  // whatever the head says.
  explicit ResponseParser(std::string_view method)
      : head_request_(method == "HEAD"), connect_(method == "CONNECT") {}

  // Consumes bytes from the front of `in`. Returns as soon as the final head
  // is complete, leaving the rest in `in`, so that the caller can SetSink()
  // before feeding the body. Errors in the head phase are errors of the
  // exchange; in the body phase, of the body.
  Status Feed(std::string_view& in);
  // The peer closed the connection: ends a body that runs to the close, and
  // fails anywhere else short of the end.
  Status Finish();
  // Where body bytes go; must be set before feeding past the head.
  void SetSink(ByteSink* sink) { sink_ = sink; }
  // The bytes still due of a body framed by Content-Length, nullopt for
  // any other body or once it is whole.
  std::optional<uint64_t> LengthLeft() const;
  // `n` (at most LengthLeft()) bytes of such a body went by without being
  // fed: the sink discards them.
  void Skipped(uint64_t n);

  Phase phase() const { return phase_; }
  int status() const { return status_; }
  // The reason phrase of the status line, as the server wrote it.
  const std::string& reason() const { return reason_; }
  // Canonical names, values in arrival order; without Transfer-Encoding
  // once the reader decodes the chunks, and with one Content-Length value
  // when the server said the same length more than once.
  HeaderMap& headers() { return headers_; }
  // The announced body size, when the body is framed by Content-Length.
  std::optional<uint64_t> content_length() const;
  // True when the head announced a body at all (even an empty one).
  bool has_body() const { return framing_ != Framing::kNone; }

 private:
  enum class Framing { kNone, kLength, kChunked, kClose };
  enum class ChunkState { kSize, kData, kDataEnd, kTrailer };

  Status feedHead(std::string_view& in);
  Status parseHead(std::string_view head);
  // The header lines after the status line, into headers_.
  Status parseFields(std::span<const std::string_view> lines);
  // How the body is framed, from the status and the headers.
  Status chooseFraming();
  // The body comes in chunks, as the Transfer-Encoding field `te` says.
  Status takeChunked(HeaderMap::iterator te);
  Status feedBody(std::string_view& in);
  Status feedChunked(std::string_view& in);
  // Takes bytes up to and including the next LF into line_; true when
  // a whole line is there.
  Result<bool> takeLine(std::string_view& in, size_t limit);

  bool head_request_;
  bool connect_;
  Phase phase_ = Phase::kHead;
  std::string head_;    // head bytes so far
  size_t scanned_ = 0;  // head_ bytes searched for the blank line
  bool saw_bytes_ = false;
  bool start_checked_ = false;  // the first bytes were looked at for HTTP/2
  int status_ = 0;
  std::string reason_;
  HeaderMap headers_;
  Framing framing_ = Framing::kNone;
  uint64_t length_ = 0;     // kLength: announced size
  uint64_t remaining_ = 0;  // kLength: bytes still due; kChunked: of this chunk
  uint64_t received_ = 0;
  ChunkState chunk_ = ChunkState::kSize;
  std::string line_;
  ByteSink* sink_ = nullptr;
};

// Sends `out` on `conn` and reads the whole answer. The response's
// body_status carries body errors (a cut body, bad gzip); failures before
// the body are errors of the exchange.
Result<Response> RoundTrip1(Conn& conn, const Outgoing& out);

// What a CONNECT asks of a proxy.
struct TunnelRequest {
  std::string_view proxy;                         // its host:port, as messages name it
  std::string_view host_port;                     // the tunnel's far end
  std::optional<std::string_view> user_agent;     // none: no User-Agent line
  std::optional<std::string_view> authorization;  // sent as Proxy-Authorization
  // Told the lines of the CONNECT's head and of the proxy's answer, as
  // Outgoing::trace is; may be unset.
  const std::function<void(char direction, std::string_view line)>* trace = nullptr;
};

// Asks the proxy at the other end of `conn` for the tunnel `tunnel` names.
// Fails unless the proxy answers 2xx: "proxy PROXY refused the tunnel: 407
// Proxy Authentication Required" (whatever body follows the refusal), or
// "proxy PROXY: " and the cause, with the kind of the transport's error (a
// time-out) where it had one.
Status OpenTunnel(Conn& conn, const TunnelRequest& tunnel);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_HTTP1_H_
