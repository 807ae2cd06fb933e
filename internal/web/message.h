// The messages of an HTTP exchange as the rest of kelp sees them: a request
// to send and the response that came back. Every stage of the client (the
// header policy, the body readers, HTTP/1.1 and HTTP/2) works on these.
#ifndef KELP_INTERNAL_WEB_MESSAGE_H_
#define KELP_INTERNAL_WEB_MESSAGE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/status.h"

namespace kelp::web {

// Header name -> values in order. Request names are sent exactly as written;
// response names arrive in canonical form (Content-Type, X-Request-Id).
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// A request's body: text of its own, then pieces of text that live
// elsewhere (a quest's expansion) and outlive the exchange. The pieces are
// sent from where they lie, never copied into one buffer. Or a file, read as
// it is sent and never held whole.
class Body {
 public:
  Body() = default;
  Body(std::string text) : own_(std::move(text)) {}  // NOLINT: implicit by design
  Body(const char* text) : own_(text) {}             // NOLINT: implicit by design

  // Appends `piece`, which must outlive the exchange. A piece that goes on
  // where the last one ends in memory extends it.
  void AppendPiece(std::string_view piece);

  // Makes the body the first `size` bytes of the regular file open at
  // `fd`, replacing any text. They are read as they are sent, from the
  // start each time the body is sent (a redirect may send it again).
  void SetFile(std::shared_ptr<const Fd> fd, uint64_t size);
  // The descriptor of the body's file, or -1 when the body is text.
  int file() const { return file_ != nullptr ? file_->get() : -1; }

  uint64_t size() const { return own_.size() + pieces_size_ + file_size_; }
  bool empty() const { return size() == 0; }
  // The text in order, in pieces none of which is empty (none for a file).
  std::vector<std::string_view> Pieces() const;
  // The text in one string.
  std::string Text() const;

  friend bool operator==(const Body& a, std::string_view b);

 private:
  std::string own_;
  std::vector<std::string_view> pieces_;
  size_t pieces_size_ = 0;
  std::shared_ptr<const Fd> file_;
  uint64_t file_size_ = 0;
};

// Fills `buf` from the body file `fd` at `offset`. Fails with "reading the
// body file: REASON", or, when the file ends first, with "the body file
// ended early: it was changed while it was sent".
Status ReadBodyFile(int fd, uint64_t offset, std::span<char> buf);

struct Request {
  std::string method;  // empty means GET
  std::string url;
  HeaderMap headers;
  Body body;  // empty: no body
};

struct Response {
  int status = 0;
  // The request this is the answer to, after any redirects: its method and
  // URL (as sent, password included).
  std::string method;
  std::string url;
  HeaderMap headers;
  std::string body;
  // Not ok when the body could not be read to its end (a cut connection, a
  // broken chunked or gzip stream); `body` then holds what arrived.
  Status body_status;
  // The Set-Cookie values of the redirects that led to this answer, in the
  // order they came (this answer's own are in `headers`).
  std::vector<std::string> redirect_cookies;
};

// The registered reason phrase of `status` ("Not Found"), or empty text for
// a status without one.
std::string_view ReasonPhrase(int status);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_MESSAGE_H_
