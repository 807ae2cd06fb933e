#include "internal/web/http2.h"

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelp::web {

namespace {

// Large windows let a big body stream without waiting for window updates;
// nghttp2 only holds what the callbacks have not taken yet, which is nothing.
constexpr int32_t kWindow = 16 << 20;
constexpr size_t kReadSize = size_t{64} * 1024;

struct SessionDeleter {
  void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
};

// What the callbacks learn about our one stream.
struct Stream {
  const Outgoing* out = nullptr;
  int32_t id = -1;
  size_t body_sent = 0;
  int status = 0;
  HeaderMap headers;
  bool head_done = false;
  Response resp;
  std::unique_ptr<ResponseBody> body;
  Status body_status;
  bool closed = false;
  uint32_t close_code = NGHTTP2_NO_ERROR;
};

ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                 nghttp2_data_source*, void* user) {
  auto* s = static_cast<Stream*>(user);
  std::string_view rest = s->out->body.substr(s->body_sent);
  size_t n = std::min(length, rest.size());
  std::memcpy(buf, rest.data(), n);
  s->body_sent += n;
  if (s->body_sent == s->out->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Stream*>(user);
  if (frame->hd.stream_id == s->id && !s->head_done) {
    s->status = 0;
    s->headers.clear();
  }
  return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* s = static_cast<Stream*>(user);
  // Trailers, after the head, are dropped.
  if (frame->hd.stream_id != s->id || s->head_done) return 0;
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":status") {
    int code = 0;
    for (char c : v) code = code * 10 + (c - '0');
    s->status = code;
  } else if (!n.empty() && n[0] != ':') {
    s->headers[CanonicalName(n)].emplace_back(v);
  }
  return 0;
}

int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Stream*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != s->id || s->head_done) return 0;
  if (s->status >= 100 && s->status < 200) return 0;  // interim; the real head follows
  s->head_done = true;
  s->resp.status = s->status;
  s->resp.headers = std::move(s->headers);
  std::optional<uint64_t> length;
  if (auto it = s->resp.headers.find("Content-Length");
      it != s->resp.headers.end() && !it->second.empty()) {
    length = std::strtoull(it->second.front().c_str(), nullptr, 10);
  }
  bool has_body = s->out->method != "HEAD" && s->status != 204 && s->status != 304 &&
                  (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0;
  s->body = StartBody(s->resp, s->out->accept_gzip, has_body, length, s->out->progress);
  return 0;
}

int onData(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
           void* user) {
  auto* s = static_cast<Stream*>(user);
  if (stream_id != s->id || s->body == nullptr || !s->body_status.ok()) return 0;
  s->body_status = s->body->Write(std::string_view(reinterpret_cast<const char*>(data), len));
  // No use for the rest of a body we cannot decode.
  if (!s->body_status.ok())
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
  return 0;
}

int onClose(nghttp2_session*, int32_t stream_id, uint32_t code, void* user) {
  auto* s = static_cast<Stream*>(user);
  if (stream_id == s->id) {
    s->closed = true;
    s->close_code = code;
  }
  return 0;
}

}  // namespace

Result<Response> RoundTrip2(Conn& conn, const Outgoing& out) {
  Stream st;
  st.out = &out;

  nghttp2_session_callbacks* raw_cbs = nullptr;
  if (nghttp2_session_callbacks_new(&raw_cbs) != 0) return Error("HTTP/2: out of memory");
  std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> cbs(raw_cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(raw_cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(raw_cbs, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(raw_cbs, onFrame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_cbs, onData);
  nghttp2_session_callbacks_set_on_stream_close_callback(raw_cbs, onClose);
  nghttp2_session* raw = nullptr;
  if (nghttp2_session_client_new(&raw, raw_cbs, &st) != 0) return Error("HTTP/2: out of memory");
  std::unique_ptr<nghttp2_session, SessionDeleter> session(raw);

  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow}};
  nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, settings, 2);
  nghttp2_session_set_local_window_size(raw, NGHTTP2_FLAG_NONE, 0, kWindow);

  // Names and values stay alive here until nghttp2 has copied them.
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":method", std::string(out.method));
  fields.emplace_back(":scheme", std::string(out.scheme));
  fields.emplace_back(":authority", std::string(out.authority));
  fields.emplace_back(":path", std::string(out.target));
  if (out.user_agent) fields.emplace_back("user-agent", *out.user_agent);
  if (out.content_length || !out.body.empty())
    fields.emplace_back("content-length", std::to_string(out.body.size()));
  if (out.referer) fields.emplace_back("referer", *out.referer);
  for (const HeaderLine& h : out.lines) {
    std::string name = AsciiLower(h.name);
    if (!IsDroppedOnHttp2(name, h.value)) fields.emplace_back(std::move(name), h.value);
  }
  if (out.accept_gzip) fields.emplace_back("accept-encoding", "gzip");
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<uint8_t*>(name.data()),
                   reinterpret_cast<uint8_t*>(value.data()), name.size(), value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.read_callback = readBody;
  st.id = nghttp2_submit_request(raw, nullptr, nva.data(), nva.size(),
                                 out.body.empty() ? nullptr : &provider, nullptr);
  if (st.id < 0) return Error(std::string("HTTP/2: ") + nghttp2_strerror(st.id));

  auto buf = std::make_unique<char[]>(kReadSize);
  // Why the connection ended before the stream did: the text for a failure
  // before the head (an error of the exchange) and after it (of the body).
  std::string broken_head, broken_body;
  std::string pending;
  conn.SetIdle(out.waiting);
  for (;;) {
    // Frames are gathered into one write, so that they travel in as few
    // TLS records and TCP segments as they fit.
    bool sent = true;
    for (bool more = true; more && sent;) {
      pending.clear();
      for (;;) {
        const uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(raw, &data);
        if (n < 0) return Error(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(n)));
        more = n > 0;
        if (!more) break;
        pending.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        if (pending.size() >= kReadSize) break;
      }
      if (pending.empty()) break;
      Status w = conn.Write(pending);
      if (!w.ok()) {
        broken_head = "sending the request: " + w.message();
        broken_body = w.message();
        sent = false;
      }
    }
    if (!sent || st.closed) break;
    if (nghttp2_session_want_read(raw) == 0 && nghttp2_session_want_write(raw) == 0) {
      broken_head = "server closed the connection without a response";
      broken_body = "connection closed";
      break;
    }
    auto n = conn.Read(buf.get(), kReadSize);
    if (!n.ok()) {
      broken_head = "reading the response: " + n.error().message();
      broken_body = n.error().message();
      break;
    }
    if (*n == 0) {
      broken_head = "server closed the connection without a response";
      broken_body = "connection closed";
      break;
    }
    ssize_t rv = nghttp2_session_mem_recv(raw, reinterpret_cast<const uint8_t*>(buf.get()), *n);
    if (rv < 0) {
      broken_head = broken_body = std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(rv));
      break;
    }
    if (st.head_done) conn.SetIdle(nullptr);
  }

  if (!st.head_done) {
    if (st.closed && st.close_code != NGHTTP2_NO_ERROR) {
      return Error(std::string("stream reset by server (") + nghttp2_http2_strerror(st.close_code) +
                   ")");
    }
    return Error(broken_head.empty() ? "server closed the connection without a response"
                                     : broken_head);
  }
  if (st.body_status.ok() && !st.closed) st.body_status = Error("body cut short: " + broken_body);
  if (st.body_status.ok() && st.close_code != NGHTTP2_NO_ERROR) {
    st.body_status = Error(std::string("body cut short: stream reset (") +
                           nghttp2_http2_strerror(st.close_code) + ")");
  }
  if (st.body_status.ok()) st.body_status = st.body->Finish();
  st.resp.body = st.body->Take();
  st.resp.body_status = std::move(st.body_status);
  return std::move(st.resp);
}

}  // namespace kelp::web
