#include "internal/data/outside.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <memory>

#include "internal/base/files.h"
#include "internal/base/strings.h"

namespace kelp::data {

std::optional<std::string> Outside::Env(std::string_view name) {
  if (!access_.env) return std::nullopt;
  return access_.env(name);
}

Result<std::string> Outside::ReadFile(std::string_view path) {
  const std::string p(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return Error(OsError("file", p, errno));
  // A directory opens but cannot be read: say so as the open would.
  if (S_ISDIR(st.st_mode)) return Error(OsError("file", p, EISDIR));
  return ReadWholeFd(fd.get(), st, "file", p);
}

Status Outside::UseBodyFile(std::string_view path) {
  if (checking_) return Status::Ok();
  if (body_) return Error("bodyfile used twice");
  const std::string p(path);
  std::shared_ptr<Fd> fd;
  if (p != "-") {
    fd = std::make_shared<Fd>(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd->valid()) return Error(OsError("bodyfile", p, errno));
  }
  const int in = fd ? fd->get() : access_.stdin_fd;
  struct stat st {};
  if (fstat(in, &st) != 0) return Error(OsError("bodyfile", p, errno));
  if (S_ISDIR(st.st_mode)) return Error(OsError("bodyfile", p, EISDIR));
  if (fd && S_ISREG(st.st_mode)) {
    body_.emplace();
    body_->SetFile(std::move(fd), static_cast<uint64_t>(st.st_size));
    return Status::Ok();
  }
  // Standard input, a pipe or a device can be read only once: it is kept
  // whole, for a redirect that sends the body again, and the request's body
  // refers to it rather than copying it.
  Result<std::string> text = ReadWholeFd(in, st, "bodyfile", p);
  if (!text.ok()) return text.error();
  read_whole_ = std::move(*text);
  body_.emplace();
  body_->AppendPiece(read_whole_);
  return Status::Ok();
}

Result<std::string> Outside::Ask(std::string_view text, bool secret) {
  if (checking_) return std::string();
  if (auto it = answers_.find(text); it != answers_.end()) return std::string(it->second);
  if (!access_.ask) return Error("no terminal to ask for " + std::string(text));
  Result<std::string> line = access_.ask(text, secret);
  if (line.ok()) answers_[text] = *line;
  return line;
}

int64_t Outside::Now() {
  if (access_.now) return access_.now();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

void Outside::Random(std::span<unsigned char> out) {
  if (access_.random) return access_.random(out);
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without getrandom (an old kernel), the same source as a file.
      Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
      const ssize_t r = fd.valid() ? ::read(fd.get(), out.data() + got, out.size() - got) : -1;
      if (r <= 0) return;
      got += static_cast<size_t>(r);
    }
  }
}

}  // namespace kelp::data
