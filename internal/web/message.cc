#include "internal/web/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelp::web {

void Body::AppendPiece(std::string_view piece) {
  if (piece.empty()) return;
  pieces_size_ += piece.size();
  if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data()) {
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + piece.size());
    return;
  }
  pieces_.push_back(piece);
}

void Body::SetFile(std::shared_ptr<const Fd> fd, uint64_t size) {
  own_.clear();
  pieces_.clear();
  pieces_size_ = 0;
  file_ = std::move(fd);
  file_size_ = size;
}

Result<size_t> ReadBodyFile(int fd, uint64_t offset, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("reading the body file: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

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
  for (std::string_view p : a.Pieces()) {
    if (b.substr(0, p.size()) != p) return false;
    b.remove_prefix(p.size());
  }
  return true;
}

}  // namespace kelp::web
