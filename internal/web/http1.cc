#include "internal/web/http1.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <span>

#include "internal/base/strings.h"
#include "internal/web/helpers.h"

namespace kelp::web {

namespace {

// Larger heads are refused rather than buffered without end.
constexpr size_t kMaxHead = size_t{1} << 20;
constexpr size_t kMaxChunkLine = 4096;
constexpr size_t kMaxTrailerLine = size_t{64} * 1024;
// Answers are read into a small buffer on the stack first, which a short
// answer never outgrows; a read that fills it shows that more is coming,
// and from then on reads go to a large one: 1 MiB, which for a large body
// that goes straight to a file costs a tenth less than 256 KiB reads.
constexpr size_t kFirstReadSize = size_t{16} * 1024;
constexpr size_t kReadSize = size_t{1024} * 1024;
// Bodies up to this size go out in one write with the head.
constexpr size_t kJoinBody = size_t{64} * 1024;

void appendLine(std::string& s, std::string_view name, std::string_view value) {
  s.append(name).append(": ").append(value).append("\r\n");
}

Result<uint64_t> parseLength(const std::vector<std::string>& values) {
  std::optional<uint64_t> length;
  for (const std::string& v : values) {
    std::string_view rest = v;
    // "10, 10" is one length said twice; any disagreement is an error.
    while (true) {
      size_t comma = rest.find(',');
      std::string_view item = TrimOws(rest.substr(0, comma));
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      if (item.empty() || ec != std::errc() || end != item.data() + item.size() || item[0] == '+' ||
          (length && *length != n)) {
        return Error("invalid Content-Length \"" + Printable(v) + "\"");
      }
      length = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return *length;
}

// A header value as the reader keeps it: a CR or NUL inside it, which no
// response may carry, becomes a space (HTTP/1.1 lets a recipient do that
// instead of refusing the message), and the ends are trimmed.
std::string fieldValue(std::string_view raw) {
  std::string v(raw);
  std::replace_if(
      v.begin(), v.end(), [](char c) { return c == '\r' || c == '\0'; }, ' ');
  return std::string(TrimOws(v));
}

// Whether `b` starts with an HTTP/2 SETTINGS frame header (RFC 9113, 6.5:
// type 4 on stream 0, a length of whole settings, no flag but ACK), which
// a server that speaks only HTTP/2 sends first, where a status line
// should be.
bool startsWithSettings(std::string_view b) {
  if (b.size() < 9) return false;
  const auto at = [b](size_t i) { return static_cast<unsigned char>(b[i]); };
  const uint32_t length = (uint32_t{at(0)} << 16) | (uint32_t{at(1)} << 8) | at(2);
  return at(3) == 0x04 && (at(4) & ~1u) == 0 && length % 6 == 0 && length <= 16384 && at(5) == 0 &&
         at(6) == 0 && at(7) == 0 && at(8) == 0;
}

// The lines of a response head, without their line ends, nor the blank
// lines that end it.
std::vector<std::string_view> headLines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) lines.push_back(NextLine(&head));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The code of a status line: HTTP/1.x SP 3DIGIT [SP reason].
Result<int> statusCode(std::string_view sl) {
  const auto bad = [sl] {
    return Error("malformed response: bad status line \"" + Printable(sl.substr(0, 80)) + "\"");
  };
  if (sl.size() < 12 || sl.substr(0, 7) != "HTTP/1." || sl[7] < '0' || sl[7] > '9' ||
      sl[8] != ' ' || (sl.size() > 12 && sl[12] != ' ')) {
    return bad();
  }
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (sl[i] < '0' || sl[i] > '9') return bad();
    code = code * 10 + (sl[i] - '0');
  }
  if (code < 100) return Error("malformed response: bad status code " + std::to_string(code));
  return code;
}

// Where the head at the front of `head` ends, after its blank line (a bare
// LF or CRLF), searching from `from`; npos while the head is incomplete.
size_t headEnd(std::string_view head, size_t from) {
  for (size_t i = head.find('\n', from); i != std::string_view::npos; i = head.find('\n', i + 1)) {
    if (i + 1 < head.size() && head[i + 1] == '\n') return i + 2;
    if (i + 2 < head.size() && head[i + 1] == '\r' && head[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// The size on a chunk-size line: chunk-size [; extensions].
Result<uint64_t> chunkSize(std::string_view line) {
  std::string_view digits = TrimOws(line.substr(0, line.find(';')));
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return Error("malformed chunked body: bad chunk size \"" + Printable(line.substr(0, 40)) +
                 "\"");
  }
  return n;
}

}  // namespace

std::string FormatRequestHead(const Outgoing& out) {
  std::string s;
  s.reserve(256);
  s.append(out.method).append(" ").append(out.target).append(" HTTP/1.1\r\n");
  appendLine(s, "Host", out.authority);
  if (out.user_agent) appendLine(s, "User-Agent", *out.user_agent);
  if (out.content_length || out.body_size > 0)
    appendLine(s, "Content-Length", std::to_string(out.body_size));
  if (out.proxy_authorization) appendLine(s, "Proxy-Authorization", *out.proxy_authorization);
  // Referer takes its place among the caller's names, which are in order.
  bool referer_done = !out.referer.has_value();
  for (const HeaderLine& h : out.lines) {
    if (!referer_done && h.name > std::string_view("Referer")) {
      appendLine(s, "Referer", *out.referer);
      referer_done = true;
    }
    appendLine(s, h.name, h.value);
  }
  if (!referer_done) appendLine(s, "Referer", *out.referer);
  if (out.accept_gzip) appendLine(s, "Accept-Encoding", "gzip");
  s.append("\r\n");
  return s;
}

std::optional<uint64_t> ResponseParser::content_length() const {
  if (framing_ != Framing::kLength) return std::nullopt;
  return length_;
}

Status ResponseParser::Feed(std::string_view& in) {
  if (phase_ == Phase::kHead) return feedHead(in);
  if (phase_ == Phase::kBody) return feedBody(in);
  in = {};
  return Status::Ok();
}

Status ResponseParser::feedHead(std::string_view& in) {
  const std::string_view input = in;
  if (!input.empty()) saw_bytes_ = true;
  head_.append(input);
  in = {};
  for (;;) {
    // Blank lines before a status line are tolerated.
    size_t skip = 0;
    while (skip < head_.size() && (head_[skip] == '\r' || head_[skip] == '\n')) ++skip;
    if (skip > 0) {
      head_.erase(0, skip);
      scanned_ = 0;
    }
    if (!start_checked_ && head_.size() >= 9) {
      start_checked_ = true;
      if (startsWithSettings(head_)) {
        return Error("the server speaks HTTP/2 without TLS, which kelp does not use; use https");
      }
    }
    const size_t end = headEnd(head_, scanned_ > 3 ? scanned_ - 3 : 0);
    if (end == std::string::npos) {
      scanned_ = head_.size();
      if (head_.size() > kMaxHead) return Error("response head too large");
      return Status::Ok();
    }
    if (end > kMaxHead) return Error("response head too large");
    Status st = parseHead(std::string_view(head_).substr(0, end));
    if (!st.ok()) return st;
    if (status_ >= 100 && status_ < 200 && status_ != 101) {
      // An interim answer (100 Continue, 103 Early Hints): the real one follows.
      head_.erase(0, end);
      scanned_ = 0;
      headers_.clear();
      continue;
    }
    // No earlier input held a whole head, so everything after this one came
    // in this call: the body's first bytes are the tail of the input.
    in = input.substr(input.size() - (head_.size() - end));
    std::string().swap(head_);
    break;
  }
  phase_ = framing_ == Framing::kNone ? Phase::kDone : Phase::kBody;
  if (framing_ == Framing::kLength && length_ == 0) phase_ = Phase::kDone;
  return Status::Ok();
}

Status ResponseParser::parseHead(std::string_view head) {
  const std::vector<std::string_view> lines = headLines(head);
  if (lines.empty()) return Error("malformed response: empty head");
  const std::string_view sl = lines[0];
  auto code = statusCode(sl);
  if (!code.ok()) return code.status();
  status_ = *code;
  reason_ = sl.size() > 13 ? std::string(sl.substr(13)) : std::string();
  Status st = parseFields(std::span(lines).subspan(1));
  if (!st.ok()) return st;
  return chooseFraming();
}

Status ResponseParser::parseFields(std::span<const std::string_view> lines) {
  headers_.clear();
  std::vector<std::string>* last = nullptr;
  for (std::string_view line : lines) {
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded line continues the previous value.
      if (last == nullptr) return Error("malformed response: continuation line without a header");
      std::string more = fieldValue(line);
      std::string& value = last->back();
      // A value that was empty takes the continuation as it is.
      if (!value.empty() && !more.empty()) value.push_back(' ');
      value.append(more);
      continue;
    }
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || !IsToken(name)) {
      return Error("malformed response: bad header line \"" + Printable(line.substr(0, 80)) + "\"");
    }
    last = &headers_[CanonicalName(name)];
    last->push_back(fieldValue(line.substr(colon + 1)));
  }
  return Status::Ok();
}

Status ResponseParser::chooseFraming() {
  framing_ = Framing::kClose;
  auto cl = headers_.find("Content-Length");
  if (head_request_ || (connect_ && status_ >= 200 && status_ < 300) ||
      (status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304) {
    framing_ = Framing::kNone;
    // The length still describes the resource: one value for a length said
    // twice, and no complaint about one that makes no sense.
    if (cl != headers_.end() && !cl->second.empty()) {
      if (auto n = parseLength(cl->second); n.ok()) cl->second.assign(1, std::to_string(*n));
    }
    return Status::Ok();
  }
  if (auto te = headers_.find("Transfer-Encoding"); te != headers_.end()) return takeChunked(te);
  if (cl != headers_.end() && !cl->second.empty()) {
    auto n = parseLength(cl->second);
    if (!n.ok()) return Error("malformed response: " + n.error().message());
    framing_ = Framing::kLength;
    length_ = *n;
    remaining_ = *n;
    cl->second.assign(1, std::to_string(*n));
  }
  return Status::Ok();
}

std::optional<uint64_t> ResponseParser::LengthLeft() const {
  if (phase_ != Phase::kBody || framing_ != Framing::kLength) return std::nullopt;
  return remaining_;
}

void ResponseParser::Skipped(uint64_t n) {
  remaining_ -= n;
  received_ += n;
  if (remaining_ == 0) phase_ = Phase::kDone;
}

Status ResponseParser::takeChunked(HeaderMap::iterator te) {
  std::string joined;
  for (const std::string& v : te->second) {
    if (!joined.empty()) joined.append(", ");
    joined.append(v);
  }
  if (!EqualsIgnoreCase(TrimOws(joined), "chunked")) {
    return Error("unsupported transfer encoding \"" + Printable(joined) + "\"");
  }
  framing_ = Framing::kChunked;
  chunk_ = ChunkState::kSize;
  // The chunks are undone here, so the body the caller reads has no
  // transfer coding left; a length beside chunks never counted.
  headers_.erase(te);
  headers_.erase("Content-Length");
  // The trailer fields it announces are read past and dropped, so the
  // announcement is no header of the answer either.
  headers_.erase("Trailer");
  return Status::Ok();
}

Status ResponseParser::feedBody(std::string_view& in) {
  if (sink_ == nullptr) return Error("no body sink");
  switch (framing_) {
    case Framing::kLength: {
      size_t k = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size()));
      Status st = sink_->Write(in.substr(0, k));
      in.remove_prefix(k);
      remaining_ -= k;
      received_ += k;
      if (remaining_ == 0) phase_ = Phase::kDone;
      return st;
    }
    case Framing::kClose: {
      Status st = sink_->Write(in);
      received_ += in.size();
      in = {};
      return st;
    }
    case Framing::kChunked:
      return feedChunked(in);
    case Framing::kNone:
      break;
  }
  phase_ = Phase::kDone;
  return Status::Ok();
}

Result<bool> ResponseParser::takeLine(std::string_view& in, size_t limit) {
  size_t nl = in.find('\n');
  line_.append(in.substr(0, nl));
  if (nl == std::string_view::npos) {
    in = {};
    if (line_.size() > limit) return Error("malformed chunked body: line too long");
    return false;
  }
  in.remove_prefix(nl + 1);
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.size() > limit) return Error("malformed chunked body: line too long");
  return true;
}

Status ResponseParser::feedChunked(std::string_view& in) {
  while (!in.empty() && phase_ == Phase::kBody) {
    switch (chunk_) {
      case ChunkState::kSize: {
        auto whole = takeLine(in, kMaxChunkLine);
        if (!whole.ok()) return whole.status();
        if (!*whole) break;
        auto n = chunkSize(line_);
        if (!n.ok()) return n.status();
        line_.clear();
        remaining_ = *n;
        chunk_ = *n == 0 ? ChunkState::kTrailer : ChunkState::kData;
        break;
      }
      case ChunkState::kData: {
        size_t k = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size()));
        Status st = sink_->Write(in.substr(0, k));
        if (!st.ok()) return st;
        in.remove_prefix(k);
        remaining_ -= k;
        received_ += k;
        if (remaining_ == 0) chunk_ = ChunkState::kDataEnd;
        break;
      }
      case ChunkState::kDataEnd: {
        auto whole = takeLine(in, kMaxChunkLine);
        if (!whole.ok()) return whole.status();
        if (!*whole) break;
        if (!line_.empty()) return Error("malformed chunked body: no line end after a chunk");
        chunk_ = ChunkState::kSize;
        break;
      }
      case ChunkState::kTrailer: {
        // Trailer fields are read past and dropped.
        auto whole = takeLine(in, kMaxTrailerLine);
        if (!whole.ok()) return whole.status();
        if (!*whole) break;
        if (line_.empty()) phase_ = Phase::kDone;
        line_.clear();
        break;
      }
    }
  }
  return Status::Ok();
}

Status ResponseParser::Finish() {
  switch (phase_) {
    case Phase::kDone:
      return Status::Ok();
    case Phase::kHead:
      if (!saw_bytes_) return Error("server closed the connection without a response");
      return Error("connection closed inside the response head");
    case Phase::kBody:
      break;
  }
  if (framing_ == Framing::kClose) {
    phase_ = Phase::kDone;
    return Status::Ok();
  }
  if (framing_ == Framing::kLength) {
    return Error("body cut short: connection closed after " + std::to_string(received_) + " of " +
                 std::to_string(length_) + " bytes");
  }
  return Error("body cut short: connection closed inside the chunked body after " +
               std::to_string(received_) + " bytes");
}

namespace {

// A body file goes out in blocks of this size, each read just before it is
// written, so a body of any size needs one block of memory.
constexpr size_t kFileBlock = size_t{256} * 1024;

// Writes the head, then the body file a block at a time; a file that ends
// before its size was reached fails rather than leave the server waiting.
Status sendWithFile(Conn& conn, const Outgoing& out, std::string head) {
  const size_t first = static_cast<size_t>(std::min<uint64_t>(out.body_size, kFileBlock));
  std::unique_ptr<char[]> block(new char[std::max<size_t>(first, 1)]);
  for (uint64_t sent = 0; sent < out.body_size || !head.empty();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.body_size - sent, first));
    Status read = ReadBodyFile(out.body_file, sent, {block.get(), want});
    if (!read.ok()) return read;
    sent += want;
    const std::string_view parts[] = {head, {block.get(), want}};
    Status st = conn.WriteV(parts);
    if (!st.ok()) return st;
    head.clear();
  }
  return Status::Ok();
}

// Writes the request: the head and then the body from where its pieces lie,
// in as few writes as they fit, or from its file.
Status sendRequest(Conn& conn, const Outgoing& out) {
  std::string head = FormatRequestHead(out);
  if (out.trace != nullptr) TraceHead(*out.trace, '>', head);
  if (out.body_file >= 0) return sendWithFile(conn, out, std::move(head));
  if (out.body_size <= kJoinBody) {
    for (std::string_view piece : out.body) head.append(piece);
    return conn.Write(head);
  }
  std::vector<std::string_view> parts;
  parts.reserve(out.body.size() + 1);
  parts.emplace_back(head);
  parts.insert(parts.end(), out.body.begin(), out.body.end());
  return conn.WriteV(parts);
}

// After sending failed, the answer is wanted only if it is on its way
// already: a server that is still reading would wait for the rest of the
// request for ever.
constexpr std::chrono::seconds kEarlyAnswerWait{5};

// Reads the answer to the request `out` from `conn`; its head by
// `head_deadline`, when given, or by the connection's own deadline if that
// comes first, which holds again for the body.
Result<Response> readAnswer(Conn& conn, const Outgoing& out,
                            std::optional<Clock::time_point> head_deadline = std::nullopt);

}  // namespace

void TraceHead(const std::function<void(char, std::string_view)>& trace, char direction,
               std::string_view head) {
  // Blank lines before a status line are no part of the head.
  while (!head.empty() && (head.front() == '\r' || head.front() == '\n')) head.remove_prefix(1);
  while (!head.empty()) trace(direction, NextLine(&head));
}

Result<Response> RoundTrip1(Conn& conn, const Outgoing& out) {
  Status sent = sendRequest(conn, out);
  if (!sent.ok()) {
    // A server may answer before it has read the whole request and close
    // (a 413 for a body too large): then its answer is what there is to
    // tell, and it may well have arrived.
    auto early = readAnswer(conn, out, Clock::now() + kEarlyAnswerWait);
    if (early.ok()) return early;
    return Error("sending the request: " + sent.message());
  }
  return readAnswer(conn, out);
}

namespace {

// Takes the rest of a body framed by Content-Length off `conn` without
// reading it into memory, for a body that discards it; `scratch` is for a
// transport that must read it anyway. Leaves any other body to be read.
Status dropBody(Conn& conn, ResponseParser& parser, ResponseBody& body, std::span<char> scratch) {
  while (std::optional<uint64_t> left = parser.LengthLeft()) {
    auto n = conn.Drop(scratch.data(), scratch.size(),
                       static_cast<size_t>(std::min<uint64_t>(*left, kReadSize)));
    if (!n.ok()) return Error("body cut short: " + n.error().message());
    if (*n == 0) return parser.Finish();
    parser.Skipped(*n);
    body.Skipped(*n);
  }
  return Status::Ok();
}

Result<Response> readAnswer(Conn& conn, const Outgoing& out,
                            std::optional<Clock::time_point> head_deadline) {
  ResponseParser parser(out.method);
  const std::optional<Clock::time_point> overall = conn.Deadline();
  if (head_deadline)
    conn.SetDeadline(overall ? std::min(*overall, *head_deadline) : *head_deadline);
  char first[kFirstReadSize];
  std::unique_ptr<char[]> large;
  char* buf = first;
  size_t size = sizeof first;
  // After a read of `n` bytes; what was read stays where it is.
  auto grow = [&](size_t n) {
    if (n < size || large != nullptr) return;
    large = std::make_unique_for_overwrite<char[]>(kReadSize);
    buf = large.get();
    size = kReadSize;
  };
  std::string_view pending;
  std::string traced;  // the head's bytes as they came, for a trace
  conn.SetIdle(out.waiting);
  while (parser.phase() == ResponseParser::Phase::kHead) {
    auto n = conn.Read(buf, size);
    if (!n.ok()) return Error("reading the response: " + n.error().message());
    if (*n == 0) return parser.Finish().error();
    pending = std::string_view(buf, *n);
    if (out.trace != nullptr) traced.append(pending);
    grow(*n);
    Status st = parser.Feed(pending);
    if (!st.ok()) return st.error();
  }
  if (out.trace != nullptr) {
    TraceHead(*out.trace, '<', std::string_view(traced).substr(0, traced.size() - pending.size()));
  }
  conn.SetIdle(nullptr);
  if (head_deadline) conn.SetDeadline(overall);

  Response resp;
  resp.status = parser.status();
  resp.headers = std::move(parser.headers());
  auto body = StartBody(resp, out, parser.has_body(), parser.content_length());
  parser.SetSink(body.get());
  Status st = parser.Feed(pending);
  // A body of known length that nothing keeps is counted rather than read.
  if (st.ok() && body->Discards()) st = dropBody(conn, parser, *body, std::span(buf, size));
  while (st.ok() && parser.phase() != ResponseParser::Phase::kDone) {
    auto n = conn.Read(buf, size);
    if (!n.ok()) {
      st = Error("body cut short: " + n.error().message());
      break;
    }
    if (*n == 0) {
      st = parser.Finish();
      break;
    }
    pending = std::string_view(buf, *n);
    grow(*n);
    st = parser.Feed(pending);
  }
  if (st.ok()) st = body->Finish();
  resp.body = body->Take();
  resp.body_status = std::move(st);
  return resp;
}

}  // namespace

Status OpenTunnel(Conn& conn, const TunnelRequest& tunnel) {
  const std::string where = "proxy " + std::string(tunnel.proxy);
  Outgoing out;
  out.method = "CONNECT";
  out.authority = tunnel.host_port;
  out.target = tunnel.host_port;
  out.user_agent = tunnel.user_agent;
  if (tunnel.authorization) out.proxy_authorization = std::string(*tunnel.authorization);
  const std::string head = FormatRequestHead(out);
  if (tunnel.trace != nullptr) TraceHead(*tunnel.trace, '>', head);
  Status sent = conn.Write(head);
  if (!sent.ok()) return Error(where + ": sending CONNECT: " + sent.message(), sent.error().kind());
  ResponseParser parser("CONNECT");
  char buf[4096];
  std::string_view rest;
  std::string traced;  // the answer's head as it came, for a trace
  while (parser.phase() == ResponseParser::Phase::kHead) {
    auto n = conn.Read(buf, sizeof buf);
    if (!n.ok()) {
      return Error(where + ": reading the answer to CONNECT: " + n.error().message(),
                   n.error().kind());
    }
    if (*n == 0) return Error(where + ": " + parser.Finish().message());
    rest = std::string_view(buf, *n);
    if (tunnel.trace != nullptr) traced.append(rest);
    Status st = parser.Feed(rest);
    if (!st.ok()) return Error(where + ": " + st.message());
  }
  if (tunnel.trace != nullptr) {
    TraceHead(*tunnel.trace, '<', std::string_view(traced).substr(0, traced.size() - rest.size()));
  }
  if (parser.status() < 200 || parser.status() > 299) {
    // A refusal usually comes with a page saying why; it is not read.
    std::string answer = std::to_string(parser.status());
    if (!parser.reason().empty()) answer.append(" ").append(Printable(parser.reason()));
    return Error(where + " refused the tunnel: " + answer);
  }
  // The server speaks only after our TLS hello, so nothing may follow the
  // proxy's consent yet.
  if (!rest.empty()) return Error(where + ": data after the answer to CONNECT");
  return Status::Ok();
}

}  // namespace kelp::web
