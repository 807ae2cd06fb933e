#include "internal/web/http2.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/web/nghttp2_lib.h"
// Last: turns the nghttp2 calls below into calls through the loaded library.
#include "internal/web/nghttp2_lib_calls.h"

namespace kelp::web {

namespace {

// Large windows let a big body stream without waiting for window updates;
// nghttp2 only holds what the callbacks have not taken yet, which is nothing.
constexpr int32_t kWindow = 16 << 20;
constexpr size_t kReadSize = size_t{64} * 1024;
// The decoded fields of one head, names and values together, are bounded
// as an HTTP/1.1 head is: a small header block can refer to one large
// entry of the compression table over and over.
constexpr size_t kMaxHead = size_t{1} << 20;

struct SessionDeleter {
  void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
};

std::string codeText(uint32_t code) { return nghttp2_http2_strerror(code); }

// The name of a frame type of RFC 9113, section 6.
std::string frameName(int type) {
  static constexpr const char* kNames[] = {
      "DATA",         "HEADERS", "PRIORITY", "RST_STREAM",    "SETTINGS",
      "PUSH_PROMISE", "PING",    "GOAWAY",   "WINDOW_UPDATE", "CONTINUATION"};
  if (type >= 0 && type < static_cast<int>(std::size(kNames))) return kNames[type];
  return "frame type " + std::to_string(type);
}

// One request on stream 1 of a fresh connection, and its answer.
//
// nghttp2 checks the messages against HTTP/2's rules itself: the frames and
// their order, the pseudo-header fields, field names and values, the
// connection-specific fields, and a content-length against the DATA that
// arrives. It resets a stream that breaks them (PROTOCOL_ERROR) and never
// hands its fields on, so the callbacks here see only well-formed answers,
// and a stream it resets ends like one the server reset. What nghttp2 leaves
// to its user is what the answer means: a stream must end with END_STREAM
// for its body to be whole, whatever ended it otherwise.
class Session {
 public:
  Session(Conn& conn, const Outgoing& out) : conn_(conn), out_(out) {}

  Result<Response> Run();

 private:
  Status start();
  Status submitRequest();
  // Writes what nghttp2 has to send, gathered into large writes so that the
  // frames travel in as few TLS records and TCP segments as they fit.
  Status flush();
  // Reads once from the connection and hands the bytes to nghttp2.
  void receive();
  // The answer, once the stream or the connection has ended.
  Result<Response> outcome();
  // Why a body without END_STREAM is not whole.
  std::string cutShort() const;

  // The next bytes of a body file.
  ssize_t readBodyFile(uint8_t* buf, size_t length, uint32_t* flags);
  static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source*, void* user);
  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user);
  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int onData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                    void* user);
  static int onClose(nghttp2_session*, int32_t stream_id, uint32_t code, void* user);
  static int onBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user);
  static int onInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int lib_error,
                            void* user);
  static int onFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int onError(nghttp2_session*, int lib_error, const char* msg, size_t len, void* user);

  // What went wrong with the connection or the stream, and whose doing it
  // was; empty when nothing was seen to.
  std::string fault() const;
  // A header field nghttp2 refused, said in the answer's terms.
  std::string fieldFault(std::string_view name, std::string_view value) const;

  void headDone(const nghttp2_frame* frame);
  // A 2xx head answering CONNECT: the stream is a tunnel from there on, so
  // the exchange ends with the head.
  bool tunnel() const {
    return out_.method == "CONNECT" && head_done_ && status_ >= 200 && status_ < 300;
  }
  void failBody(Error e);

  Conn& conn_;
  const Outgoing& out_;
  std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks_;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
  int32_t id_ = -1;

  // The request body goes out only after the server's first SETTINGS: until
  // then the window it allows is unknown, and a server that announces a
  // small one may reset a stream that sent more.
  bool settings_seen_ = false;
  bool body_deferred_ = false;
  size_t piece_ = 0;        // of the request body, being sent
  size_t piece_sent_ = 0;   // of it
  uint64_t file_sent_ = 0;  // of a body file
  Status file_status_;      // why reading the body file failed

  int status_ = 0;
  HeaderMap headers_;
  size_t head_size_ = 0;    // decoded bytes of the head so far
  size_t head_fields_ = 0;  // regular fields of the head so far
  // What kelp found wrong in the server's answer, which ends the exchange:
  // a head too large, a field refused, HTTP/1.1 where frames should be.
  std::string fault_;
  // The latest frame nghttp2 refused, and why (an NGHTTP2_ERR_* code).
  int invalid_type_ = -1;
  int invalid_error_ = 0;
  // The GOAWAY kelp sent for a connection error, with nghttp2's reason.
  bool goaway_sent_ = false;
  std::string goaway_reason_;
  // The server's GOAWAY.
  bool goaway_received_ = false;
  uint32_t goaway_code_ = NGHTTP2_NO_ERROR;
  int32_t goaway_last_ = 0;
  std::string goaway_debug_;
  bool read_any_ = false;  // bytes have arrived
  bool head_done_ = false;
  Response resp_;
  std::optional<uint64_t> length_;  // the answer's content-length
  uint64_t received_ = 0;           // DATA bytes of the answer
  std::unique_ptr<ResponseBody> body_;
  Status body_status_;
  bool ended_ = false;  // END_STREAM arrived
  bool closed_ = false;
  uint32_t close_code_ = NGHTTP2_NO_ERROR;
  bool reset_by_server_ = false;
  nghttp2_frame_hd last_frame_{};  // the latest frame of the stream that began to arrive
  size_t last_data_ = 0;           // body bytes nghttp2 handed on from it

  // Why the connection ended before the stream did: the text for a failure
  // before the head (an error of the exchange) and after it (of the body).
  std::string broken_head_;
  std::string broken_body_;
  std::string pending_;
  std::unique_ptr<char[]> buf_;
};

// NOLINTNEXTLINE(readability-function-size): nghttp2's callback shape
ssize_t Session::readBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source*, void* user) {
  auto* s = static_cast<Session*>(user);
  if (!s->settings_seen_) {
    s->body_deferred_ = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  if (s->out_.body_file >= 0) return s->readBodyFile(buf, length, flags);
  // Copies from the body's pieces, which are sent in order.
  size_t n = 0;
  while (n < length && s->piece_ < s->out_.body.size()) {
    std::string_view rest = s->out_.body[s->piece_].substr(s->piece_sent_);
    size_t k = std::min(length - n, rest.size());
    std::memcpy(buf + n, rest.data(), k);
    n += k;
    s->piece_sent_ += k;
    if (s->piece_sent_ == s->out_.body[s->piece_].size()) {
      ++s->piece_;
      s->piece_sent_ = 0;
    }
  }
  if (s->piece_ == s->out_.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

ssize_t Session::readBodyFile(uint8_t* buf, size_t length, uint32_t* flags) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(length, out_.body_size - file_sent_));
  Status read = ReadBodyFile(out_.body_file, file_sent_, {reinterpret_cast<char*>(buf), want});
  if (!read.ok()) {
    file_status_ = std::move(read);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  file_sent_ += want;
  if (file_sent_ == out_.body_size) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(want);
}

int Session::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.stream_id == s->id_ && !s->head_done_) {
    s->status_ = 0;
    s->headers_.clear();
    s->head_size_ = 0;
    s->head_fields_ = 0;
  }
  return 0;
}

// NOLINTNEXTLINE(readability-function-size): nghttp2's callback shape
int Session::onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* s = static_cast<Session*>(user);
  // Trailers, after the head, are dropped.
  if (frame->hd.stream_id != s->id_ || s->head_done_) return 0;
  s->head_size_ += namelen + valuelen;
  if (s->head_size_ > kMaxHead) {
    s->fault_ = "response head too large";
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (s->out_.trace != nullptr) {
    const auto& trace = *s->out_.trace;
    trace('<',
          n == ":status" ? "HTTP/2 " + std::string(v) : std::string(n) + ": " + std::string(v));
  }
  if (n.empty() || n[0] != ':') ++s->head_fields_;
  if (n == ":status") {
    int code = 0;
    for (char c : v) code = code * 10 + (c - '0');  // three digits: nghttp2 checked
    s->status_ = code;
  } else if (!n.empty() && n[0] != ':' && n != "trailer") {
    // "trailer" only announces the trailer fields, which are dropped.
    s->headers_[CanonicalName(n)].emplace_back(v);
  }
  return 0;
}

void Session::headDone(const nghttp2_frame* frame) {
  head_done_ = true;
  conn_.SetIdle(nullptr);  // the wait for the head is over
  resp_.status = status_;
  resp_.headers = std::move(headers_);
  if (auto it = resp_.headers.find("Content-Length");
      it != resp_.headers.end() && !it->second.empty()) {
    length_ = std::strtoull(it->second.front().c_str(), nullptr, 10);  // digits: nghttp2 checked
  }
  bool has_body = out_.method != "HEAD" && !tunnel() && status_ != 204 && status_ != 304 &&
                  (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0;
  body_ = StartBody(resp_, out_, has_body, length_);
}

int Session::onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0 &&
      !s->settings_seen_) {
    s->settings_seen_ = true;
    if (s->body_deferred_) nghttp2_session_resume_data(session, s->id_);
    return 0;
  }
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    s->goaway_received_ = true;
    s->goaway_code_ = frame->goaway.error_code;
    s->goaway_last_ = frame->goaway.last_stream_id;
    s->goaway_debug_.assign(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                            frame->goaway.opaque_data_len);
    return 0;
  }
  if (frame->hd.stream_id != s->id_) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && !s->head_done_) {
    if (s->out_.trace != nullptr) (*s->out_.trace)('<', "");
    if (s->status_ >= 100 && s->status_ < 200) return 0;  // interim; the real head follows
    s->headDone(frame);
  }
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 && s->head_done_) {
    s->ended_ = true;
  }
  if (frame->hd.type == NGHTTP2_RST_STREAM) s->reset_by_server_ = true;
  return 0;
}

int Session::onInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int lib_error,
                            void* user) {
  auto* s = static_cast<Session*>(user);
  s->invalid_type_ = frame->hd.type;
  s->invalid_error_ = lib_error;
  return 0;
}

int Session::onFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY && !s->goaway_sent_) {
    s->goaway_sent_ = true;
    s->goaway_reason_.assign(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                             frame->goaway.opaque_data_len);
  }
  return 0;
}

int Session::onError(nghttp2_session*, int lib_error, const char* msg, size_t len, void* user) {
  auto* s = static_cast<Session*>(user);
  // The one way nghttp2 names the field it refused: "... name: [N], value: [V]".
  constexpr std::string_view kName = "name: [";
  constexpr std::string_view kValue = "], value: [";
  const std::string_view text(msg, len);
  if (lib_error != NGHTTP2_ERR_HTTP_HEADER || !s->fault_.empty() ||
      !text.starts_with("Invalid HTTP header field was received")) {
    return 0;
  }
  const size_t name = text.find(kName);
  const size_t value = name == std::string_view::npos ? name : text.find(kValue, name);
  if (value == std::string_view::npos || !text.ends_with("]")) return 0;
  const size_t from = value + kValue.size();
  s->fault_ = s->fieldFault(text.substr(name + kName.size(), value - name - kName.size()),
                            text.substr(from, text.size() - 1 - from));
  return 0;
}

std::string Session::fieldFault(std::string_view name, std::string_view value) const {
  std::string what;
  const bool upper =
      std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (upper) {
    what = "upper-case header name in the answer";
  } else if (name.starts_with(":") && (head_fields_ > 0 || head_done_)) {
    what = "pseudo-header field after a regular one in the answer";
  } else if (name == ":status" && status_ != 0) {
    what = "two :status fields in the answer";
  } else if (name == ":status" && value == "101") {
    what = ":status 101 in the answer, which HTTP/2 does not allow";
  } else if (name.starts_with(":")) {
    what = "invalid pseudo-header field \"" + Printable(name) + ": " + Printable(value) +
           "\" in the answer";
  } else if (name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
             name == "transfer-encoding" || name == "upgrade" || name == "te") {
    what = "connection-specific header \"" + std::string(name) + "\" in the answer";
  } else {
    what = "invalid header field \"" + Printable(name) + "\" in the answer";
  }
  return "HTTP/2 protocol error from the server: " + what;
}

std::string Session::fault() const {
  if (!fault_.empty()) return fault_;
  constexpr std::string_view kProtocol = "HTTP/2 protocol error from the server: ";
  if (goaway_sent_ || invalid_type_ >= 0) {
    std::string what;
    if (invalid_type_ == NGHTTP2_WINDOW_UPDATE && invalid_error_ == NGHTTP2_ERR_FLOW_CONTROL) {
      what = "WINDOW_UPDATE overflows the window";
    } else if (goaway_reason_ == "depend on itself") {
      what = "PRIORITY makes a stream depend on itself";
    } else if (!goaway_reason_.empty()) {
      what = Printable(goaway_reason_);
    } else if (invalid_type_ >= 0) {
      what = frameName(invalid_type_) + ": " + nghttp2_strerror(invalid_error_);
    } else {
      what = codeText(NGHTTP2_PROTOCOL_ERROR);
    }
    return std::string(kProtocol) + what;
  }
  if (goaway_received_ && (!closed_ || goaway_last_ < id_)) {
    // Streams above the last one named were never processed (and may be
    // sent again); the others may have been.
    std::string s = "the server ended the connection (" + codeText(goaway_code_);
    if (!goaway_debug_.empty()) s.append(": ").append(Printable(goaway_debug_));
    s.append(")");
    if (goaway_last_ < id_) s.append("; the request was not processed");
    return s;
  }
  return std::string();
}

void Session::failBody(Error e) {
  if (!body_status_.ok()) return;
  body_status_ = std::move(e);
  // No use for the rest of a body we cannot take.
  nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id_, NGHTTP2_CANCEL);
}

// NOLINTNEXTLINE(readability-function-size): nghttp2's callback shape
int Session::onData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                    void* user) {
  auto* s = static_cast<Session*>(user);
  if (stream_id != s->id_ || s->body_ == nullptr || !s->body_status_.ok()) return 0;
  s->received_ += len;
  s->last_data_ += len;
  Status st = s->body_->Write(std::string_view(reinterpret_cast<const char*>(data), len));
  if (!st.ok()) s->failBody(st.error());
  return 0;
}

int Session::onClose(nghttp2_session*, int32_t stream_id, uint32_t code, void* user) {
  auto* s = static_cast<Session*>(user);
  if (stream_id == s->id_) {
    s->closed_ = true;
    s->close_code_ = code;
  }
  return 0;
}

int Session::onBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
  auto* s = static_cast<Session*>(user);
  if (hd->stream_id == s->id_) {
    s->last_frame_ = *hd;
    s->last_data_ = 0;
  }
  return 0;
}

Status Session::start() {
  // Only now that the server chose HTTP/2 is nghttp2 needed.
  Status loaded = nghttp2_lib::Load();
  if (!loaded.ok()) return loaded;
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) return Error("HTTP/2: out of memory");
  callbacks_.reset(cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, onClose);
  nghttp2_session_callbacks_set_on_begin_frame_callback(cbs, onBeginFrame);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, onInvalidFrame);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, onFrameSent);
  nghttp2_session_callbacks_set_error_callback2(cbs, onError);
  nghttp2_session* raw = nullptr;
  if (nghttp2_session_client_new(&raw, cbs, this) != 0) return Error("HTTP/2: out of memory");
  session_.reset(raw);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow}};
  nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, settings, 2);
  nghttp2_session_set_local_window_size(raw, NGHTTP2_FLAG_NONE, 0, kWindow);
  return Status::Ok();
}

// The request `out` as sent in `fields`, in the shape of an HTTP/1.1 head:
// the method and target (:path, or a CONNECT's :authority) on the first
// line, then the other fields in order.
void traceRequest(const Outgoing& out,
                  const std::vector<std::pair<std::string, std::string>>& fields) {
  const auto& trace = *out.trace;
  std::string line(out.method);
  line.append(" ").append(out.target).append(" HTTP/2");
  trace('>', line);
  for (const auto& [name, value] : fields) {
    if (name == ":method" || name == ":path") continue;
    line.assign(name).append(": ").append(value);
    trace('>', line);
  }
  trace('>', "");
}

Status Session::submitRequest() {
  // Names and values stay alive here until nghttp2 has copied them.
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":method", std::string(out_.method));
  if (out_.method == "CONNECT") {
    // Only the host and port of the tunnel's far end, as :authority.
    fields.emplace_back(":authority", std::string(out_.target));
  } else {
    fields.emplace_back(":scheme", std::string(out_.scheme));
    fields.emplace_back(":authority", std::string(out_.authority));
    fields.emplace_back(":path", std::string(out_.target));
  }
  if (out_.user_agent) fields.emplace_back("user-agent", *out_.user_agent);
  if (out_.content_length || out_.body_size > 0)
    fields.emplace_back("content-length", std::to_string(out_.body_size));
  if (out_.referer) fields.emplace_back("referer", *out_.referer);
  for (const HeaderLine& h : out_.lines) {
    std::string name = AsciiLower(h.name);
    if (!IsDroppedOnHttp2(name, h.value)) fields.emplace_back(std::move(name), h.value);
  }
  if (out_.accept_gzip) fields.emplace_back("accept-encoding", "gzip");
  if (out_.trace != nullptr) traceRequest(out_, fields);
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<uint8_t*>(name.data()),
                   reinterpret_cast<uint8_t*>(value.data()), name.size(), value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.read_callback = readBody;
  id_ = nghttp2_submit_request(session_.get(), nullptr, nva.data(), nva.size(),
                               out_.body_size == 0 ? nullptr : &provider, nullptr);
  if (id_ < 0) return Error(std::string("HTTP/2: ") + nghttp2_strerror(id_));
  return Status::Ok();
}

Status Session::flush() {
  for (bool more = true; more;) {
    pending_.clear();
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) return Error(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(n)));
      more = n > 0;
      if (!more) break;
      pending_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      if (pending_.size() >= kReadSize) break;
    }
    if (pending_.empty()) break;
    Status w = conn_.Write(pending_);
    if (!w.ok()) {
      // A connection broken while reading says so already.
      if (broken_head_.empty()) {
        broken_head_ = "sending the request: " + w.message();
        broken_body_ = w.message();
      }
      return Status::Ok();
    }
  }
  return Status::Ok();
}

void Session::receive() {
  auto n = conn_.Read(buf_.get(), kReadSize);
  if (!n.ok()) {
    broken_head_ = "reading the response: " + n.error().message();
    broken_body_ = n.error().message();
  } else if (*n == 0) {
    broken_head_ = "server closed the connection without a response";
    broken_body_ = "connection closed";
  } else {
    // A status line where the server's SETTINGS should be.
    const std::string_view got(buf_.get(), *n);
    if (!read_any_ && std::string_view("HTTP/").starts_with(got.substr(0, 5))) {
      fault_ = "the server answered in HTTP/1.1 after choosing HTTP/2";
      broken_head_ = broken_body_ = fault_;
      return;
    }
    read_any_ = true;
    ssize_t rv =
        nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const uint8_t*>(buf_.get()), *n);
    if (!fault_.empty()) {
      broken_head_ = broken_body_ = fault_;
    } else if (rv < 0) {
      broken_head_ = broken_body_ =
          std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(rv));
    }
  }
}

std::string Session::cutShort() const {
  // nghttp2 resets the stream itself when the DATA do not add up to the
  // content-length: a frame that would go past it is dropped whole, and a
  // frame with END_STREAM short of it is handed on before the reset.
  if (closed_ && !reset_by_server_ && close_code_ == NGHTTP2_PROTOCOL_ERROR && length_ &&
      last_frame_.type == NGHTTP2_DATA) {
    if (last_frame_.length > 0 && last_data_ == 0) {
      return "body longer than its Content-Length of " + std::to_string(*length_) + " bytes";
    }
    if ((last_frame_.flags & NGHTTP2_FLAG_END_STREAM) != 0 && received_ < *length_) {
      return "body cut short: stream ended after " + std::to_string(received_) + " of " +
             std::to_string(*length_) + " bytes";
    }
  }
  if (std::string why = fault(); !why.empty()) return "body cut short: " + why;
  if (closed_) return "body cut short: stream reset (" + codeText(close_code_) + ")";
  return "body cut short: " + broken_body_;
}

Result<Response> Session::outcome() {
  // A body file that could not be read ended the stream from this side.
  if (!file_status_.ok() && !head_done_) {
    return Error("sending the request: " + file_status_.message());
  }
  if (!head_done_) {
    if (std::string why = fault(); !why.empty()) return Error(why);
    if (closed_ && close_code_ != NGHTTP2_NO_ERROR)
      return Error("stream reset by server (" + codeText(close_code_) + ")");
    return Error(broken_head_.empty() ? "server closed the connection without a response"
                                      : broken_head_);
  }
  // Only END_STREAM ends a body: a stream reset before it, with any code,
  // NO_ERROR included, leaves the body cut short.
  if (body_status_.ok() && !ended_ && !tunnel()) body_status_ = Error(cutShort());
  if (body_status_.ok()) body_status_ = body_->Finish();
  resp_.body = body_->Take();
  resp_.body_status = std::move(body_status_);
  return std::move(resp_);
}

Result<Response> Session::Run() {
  Status st = start();
  if (st.ok()) st = submitRequest();
  if (!st.ok()) return st.error();
  buf_ = std::make_unique_for_overwrite<char[]>(kReadSize);
  conn_.SetIdle(out_.waiting);
  for (;;) {
    st = flush();
    if (!st.ok()) return st.error();
    if (!broken_head_.empty() || closed_ || tunnel()) break;
    if (nghttp2_session_want_read(session_.get()) == 0 &&
        nghttp2_session_want_write(session_.get()) == 0) {
      broken_head_ = "server closed the connection without a response";
      broken_body_ = "connection closed";
      break;
    }
    receive();
    // Goes round once more even when the connection broke: a GOAWAY that
    // nghttp2 queued for what it refused still goes out.
  }
  return outcome();
}

}  // namespace

Result<Response> RoundTrip2(Conn& conn, const Outgoing& out) { return Session(conn, out).Run(); }

}  // namespace kelp::web
