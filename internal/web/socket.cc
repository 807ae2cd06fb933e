#include "internal/web/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelp::web {

namespace {

using std::chrono::milliseconds;

// How often, in milliseconds, a wait for the peer calls the idle hook.
constexpr int kIdleTick = 100;

struct Address {
  sockaddr_storage storage{};
  socklen_t len = 0;
};

// The addresses of `host`, in resolver order. IP literals skip the resolver
// (and with it the loading of the name-service modules).
Result<std::vector<Address>> resolve(const std::string& host, uint16_t port) {
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.len = sizeof(sockaddr_in);
    return std::vector<Address>{a};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.len = sizeof(sockaddr_in6);
    return std::vector<Address>{a};
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // No AI_ADDRCONFIG: on a machine with loopback only it hides localhost.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL)
      return Error("host not found", ErrorKind::kNotFound);
    if (rc == EAI_SYSTEM) return Error("cannot look up host: " + SocketErrorText(errno));
    return Error(std::string("cannot look up host: ") + gai_strerror(rc));
  }
  std::vector<Address> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address x;
    std::memcpy(&x.storage, ai->ai_addr, ai->ai_addrlen);
    x.len = static_cast<socklen_t>(ai->ai_addrlen);
    out.push_back(x);
  }
  freeaddrinfo(list);
  if (out.empty()) return Error("host not found", ErrorKind::kNotFound);
  return out;
}

int pollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// One connect attempt, bounded by `deadline`.
Result<Socket> connectOne(const Address& a, Clock::time_point deadline) {
  int fd = socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Error(SocketErrorText(errno));
  Socket s(fd);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.len) != 0) {
    if (errno != EINPROGRESS) return Error(SocketErrorText(errno));
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, pollTimeout(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error(SocketErrorText(errno));
      if (n == 0) return Error("connect timed out", ErrorKind::kTimeout);
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return Error(SocketErrorText(err));
  }
  // Requests are written head and body apart; without this the body could
  // wait for the server's delayed acknowledgement of the head.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

std::string SocketErrorText(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "connection refused";
    case ECONNRESET:
      return "connection reset by peer";
    case ETIMEDOUT:
      return "connection timed out";
    case EHOSTUNREACH:
      return "no route to host";
    case ENETUNREACH:
      return "network is unreachable";
    case EPIPE:
      return "connection closed by peer";
    default:
      break;
  }
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string DurationText(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

Result<Socket> Socket::Connect(const std::string& host, uint16_t port, milliseconds timeout) {
  auto addrs = resolve(host, port);
  if (!addrs.ok()) return addrs.error();
  const auto deadline = Clock::now() + timeout;
  std::optional<Error> first;
  const size_t n = addrs->size();
  for (size_t i = 0; i < n; ++i) {
    auto now = Clock::now();
    if (now >= deadline) break;
    // Later addresses keep a fair share of the time left, but each attempt
    // gets at least two seconds when that much is left.
    auto share = (deadline - now) / static_cast<long>(n - i);
    share = std::max<Clock::duration>(
        share, std::min<Clock::duration>(deadline - now, std::chrono::seconds(2)));
    auto s = connectOne((*addrs)[i], now + share);
    if (s.ok()) return std::move(s).value();
    if (!first) first = s.error();
  }
  if (!first || first->Is(ErrorKind::kTimeout)) {
    return Error("connect timed out after " + DurationText(timeout), ErrorKind::kTimeout);
  }
  return *first;
}

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_), deadline_(other.deadline_), idle_(other.idle_) {
  other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    deadline_ = other.deadline_;
    idle_ = other.idle_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

Status Socket::await(short events) {
  for (;;) {
    pollfd p{fd_, events, 0};
    int timeout = pollTimeout(deadline_);
    const bool tick = idle_ != nullptr && (timeout < 0 || timeout > kIdleTick);
    int n = poll(&p, 1, tick ? kIdleTick : timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(SocketErrorText(errno));
    if (n == 0 && tick) {
      (*idle_)();
      continue;
    }
    if (n == 0) return Error("timed out", ErrorKind::kTimeout);
    return Status::Ok();
  }
}

Status Socket::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error value, not SIGPIPE.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(SocketErrorText(errno));
    Status st = await(POLLOUT);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

Result<size_t> Socket::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = recv(fd_, buf, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(SocketErrorText(errno));
    Status st = await(POLLIN);
    if (!st.ok()) return st.error();
  }
}

}  // namespace kelp::web
