/*
 * Holds a message's body either in memory or as an open file with a size, and names the standard
 * status codes. In memory, a body is its own string followed by views of bytes kept elsewhere,
 * which are walked in order to list, join or compare them. File content is read separately, in
 * blocks at a given offset.
 */
#include "internal/web/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelp::web {

// Stores a view, not a copy, so the bytes must outlive their use here. A piece that starts right
// where the last one ends in memory extends it: views of bytes 0-4 and 4-9 of one buffer become a
// single view of 0-9.
void Body::AppendPiece(std::string_view piece) {
  if (piece.empty()) return;
  pieces_size_ += piece.size();
  if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data()) {
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + piece.size());
    return;
  }
  pieces_.push_back(piece);
}

// Replaces whatever the body held in memory. The size is taken as given and not checked against
// the file.
void Body::SetFile(std::shared_ptr<const Fd> fd, uint64_t size) {
  own_.clear();
  pieces_.clear();
  pieces_size_ = 0;
  file_ = std::move(fd);
  file_size_ = size;
}

// Fills all of `buf` or fails; a short read just continues from where it stopped. pread leaves the
// descriptor's own position alone, so the caller's offset alone decides what is read. An empty
// `buf` succeeds without reading.
Status ReadBodyFile(int fd, uint64_t offset, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("reading the body file: ") + std::strerror(errno));
    if (n == 0) return Error("the body file ended early: it was changed while it was sent");
    got += static_cast<size_t>(n);
  }
  return Status::Ok();
}

// The views point into this body and the buffers behind its pieces, so they hold only while those
// stay unchanged. The content of a file is not among them.
std::vector<std::string_view> Body::Pieces() const {
  std::vector<std::string_view> out;
  out.reserve(pieces_.size() + 1);
  if (!own_.empty()) out.emplace_back(own_);
  out.insert(out.end(), pieces_.begin(), pieces_.end());
  return out;
}

std::string Body::Text() const {
  std::string out;
  out.reserve(size());
  for (std::string_view p : Pieces()) out.append(p);
  return out;
}

bool operator==(const Body& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Compares without joining the pieces: for "ab" and "c" against "abc", the first matches and is
  // dropped from `b`, leaving "c" for the second.
  for (std::string_view p : a.Pieces()) {
    if (b.substr(0, p.size()) != p) return false;
    b.remove_prefix(p.size());
  }
  return true;
}

// NOLINTNEXTLINE(readability-function-size): a plain table
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    // Codes outside the table, such as 299, give an empty phrase.
    default:
      return {};
  }
}

}  // namespace kelp::web
