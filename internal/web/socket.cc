#include "internal/web/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/base/strings.h"

namespace kelp::web {

namespace {

using std::chrono::milliseconds;

// RFC 8305: how long the first family has to itself before the other
// family's addresses join the race.
constexpr milliseconds kFallbackDelay{300};
// An attempt is given at least this long when that much time is left, so
// that a long list of addresses does not starve each of them.
constexpr milliseconds kMinAttempt{2000};
// How often, in milliseconds, a wait for the peer calls the idle hook.
constexpr int kIdleTick = 100;

struct Address {
  sockaddr_storage storage{};
  socklen_t len = 0;
};

std::vector<Address> addresses(const addrinfo* list) {
  std::vector<Address> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address x;
    std::memcpy(&x.storage, ai->ai_addr, ai->ai_addrlen);
    x.len = static_cast<socklen_t>(ai->ai_addrlen);
    out.push_back(x);
  }
  return out;
}

Result<std::vector<Address>> lookupResult(int rc, int err, std::vector<Address> addrs) {
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL) return Error("host not found");
    if (rc == EAI_SYSTEM) return Error("cannot look up host: " + SocketErrorText(err));
    return Error(std::string("cannot look up host: ") + gai_strerror(rc));
  }
  if (addrs.empty()) return Error("host not found");
  return addrs;
}

// One getaddrinfo call and its outcome. getaddrinfo cannot be cancelled, so
// a lookup that must end by a deadline runs on a thread of its own: the
// caller stops waiting at the deadline and leaves the thread to finish, or
// to end with the process (a run is one short process). The state lives as
// long as either side holds it.
struct Lookup {
  std::string host;
  std::string service;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  int err = 0;
  std::vector<Address> addrs;

  void Run() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // No AI_ADDRCONFIG: on a machine with loopback only it hides localhost.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    int saved = errno;
    std::vector<Address> found;
    if (result == 0) {
      found = addresses(list);
      freeaddrinfo(list);
    }
    std::lock_guard<std::mutex> lock(mu);
    rc = result;
    err = saved;
    addrs = std::move(found);
    done = true;
    cv.notify_all();
  }
};

void* lookupThread(void* arg) {
  auto* held = static_cast<std::shared_ptr<Lookup>*>(arg);
  (*held)->Run();
  delete held;
  return nullptr;
}

// Starts `lookup` on a detached thread that takes no signals (they stay
// with the main thread). False when no thread could be made.
bool startLookupThread(const std::shared_ptr<Lookup>& lookup) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  auto* held = new std::shared_ptr<Lookup>(lookup);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, lookupThread, held) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (!started) delete held;
  return started;
}

// The scope id of an IPv6 zone: an interface name or number.
Result<uint32_t> scopeId(std::string_view zone) {
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), id);
  if (!zone.empty() && ec == std::errc() && end == zone.data() + zone.size()) return id;
  id = if_nametoindex(std::string(zone).c_str());
  if (id == 0) return Error("no such network interface \"" + Printable(zone) + "\"");
  return id;
}

// The addresses of `host`, in resolver order, looked up by `deadline`. IP
// literals skip the resolver (and with it the loading of the name-service
// modules).
Result<std::vector<Address>> resolve(const std::string& host, uint16_t port,
                                     Clock::time_point deadline) {
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.len = sizeof(sockaddr_in);
    return std::vector<Address>{a};
  }
  const size_t percent = host.find('%');
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, host.substr(0, percent).c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (percent != std::string::npos) {
      auto id = scopeId(std::string_view(host).substr(percent + 1));
      if (!id.ok()) return id.error();
      v6->sin6_scope_id = *id;
    }
    a.len = sizeof(sockaddr_in6);
    return std::vector<Address>{a};
  }

  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  if (!startLookupThread(lookup)) lookup->Run();
  std::unique_lock<std::mutex> lock(lookup->mu);
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return Error("host lookup timed out", ErrorKind::kTimeout);
  }
  return lookupResult(lookup->rc, lookup->err, std::move(lookup->addrs));
}

int pollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// A socket that has just connected, made ready for requests.
Socket connected(Socket s) {
  // Requests are written head and body apart; without this the body could
  // wait for the server's delayed acknowledgement of the head.
  int one = 1;
  setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// The addresses of one family, tried one after another.
struct Racer {
  std::vector<const Address*> addrs;
  size_t next = 0;
  std::optional<Socket> pending;  // the attempt in progress
  Clock::time_point until;        // when that attempt gives up
  std::optional<Error> first_error;

  bool done() const { return !pending && next == addrs.size(); }
  void fail(Error e) {
    pending.reset();
    if (!first_error) first_error = std::move(e);
  }

  // Starts the next attempt, passing over addresses that fail at once.
  // Returns the socket when one connects at once.
  std::optional<Socket> advance(Clock::time_point deadline) {
    while (!pending && next < addrs.size()) {
      const auto now = Clock::now();
      if (now >= deadline) {
        next = addrs.size();
        break;
      }
      const Address& a = *addrs[next++];
      int fd = socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
      if (fd < 0) {
        fail(Error(SocketErrorText(errno)));
        continue;
      }
      Socket s(fd);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.len) == 0) return s;
      if (errno != EINPROGRESS) {
        fail(Error(SocketErrorText(errno)));
        continue;
      }
      // Later addresses keep a fair share of the time left.
      const auto left = deadline - now;
      auto share = left / static_cast<long>(addrs.size() - next + 1);
      share = std::max<Clock::duration>(share, std::min<Clock::duration>(left, kMinAttempt));
      pending = std::move(s);
      until = now + share;
    }
    return std::nullopt;
  }
};

// The race between the attempts of the two families (see Socket::Connect).
// A step that returns an outcome ends the race with it.
struct Race {
  Racer racers[2];
  Clock::time_point deadline;
  Clock::time_point fallback_at;
  bool fallback_started = false;

  Racer& primary() { return racers[0]; }
  Racer& fallback() { return racers[1]; }

  // Waits for the attempts in progress until one of them or the fallback
  // is due; the time then is `now`.
  std::optional<Result<Socket>> wait(Clock::time_point& now) {
    pollfd fds[2];
    Racer* owners[2];
    nfds_t n = 0;
    Clock::time_point wake = deadline;
    if (!fallback_started) wake = std::min(wake, fallback_at);
    for (Racer& r : racers) {
      if (!r.pending) continue;
      fds[n] = {r.pending->fd(), POLLOUT, 0};
      owners[n++] = &r;
      wake = std::min(wake, r.until);
    }
    int ready = poll(fds, n, pollTimeout(wake));
    if (ready < 0 && errno != EINTR) return Error(SocketErrorText(errno));
    now = Clock::now();
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      Racer& r = *owners[i];
      if (fds[i].revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) return connected(std::move(*r.pending));
      r.fail(Error(SocketErrorText(err)));
    }
    return std::nullopt;
  }

  // Gives up the attempts whose time is over at `now`, and starts the next
  // ones of the families in the race.
  std::optional<Result<Socket>> advance(Clock::time_point now) {
    for (Racer& r : racers) {
      if (r.pending && now >= r.until) r.fail(Error("connect timed out", ErrorKind::kTimeout));
      if (!r.pending && (&r == &primary() || fallback_started)) {
        if (auto s = r.advance(deadline)) return connected(std::move(*s));
      }
    }
    return std::nullopt;
  }

  // One round: the fallback's start when it is due, the end at the
  // deadline or when every address failed, else a wait and what follows it.
  std::optional<Result<Socket>> step() {
    auto now = Clock::now();
    if (!fallback_started && (now >= fallback_at || primary().done())) {
      fallback_started = true;
      if (auto s = fallback().advance(deadline)) return connected(std::move(*s));
    }
    if (primary().done() && fallback().done()) return failure();
    if (now >= deadline) {
      for (Racer& r : racers) {
        if (r.pending) r.fail(Error("connect timed out", ErrorKind::kTimeout));
      }
      return failure();
    }
    if (auto end = wait(now)) return end;
    return advance(now);
  }

  // The error of a race that no attempt won.
  Error failure() const {
    if (racers[0].first_error) return *racers[0].first_error;
    if (racers[1].first_error) return *racers[1].first_error;
    return Error("connect timed out", ErrorKind::kTimeout);
  }
};

// Races the connections to `addrs` (see Socket::Connect).
Result<Socket> race(const std::vector<Address>& addrs, Clock::time_point deadline) {
  Race r;
  const auto first_family = addrs.front().storage.ss_family;
  for (const Address& a : addrs)
    r.racers[a.storage.ss_family == first_family ? 0 : 1].addrs.push_back(&a);
  r.deadline = deadline;
  r.fallback_at = Clock::now() + kFallbackDelay;
  if (auto s = r.primary().advance(deadline)) return connected(std::move(*s));
  for (;;) {
    if (auto end = r.step()) return std::move(*end);
  }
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

Result<Socket> Socket::Connect(const std::string& host, uint16_t port, Clock::time_point deadline) {
  auto addrs = resolve(host, port, deadline);
  if (!addrs.ok()) return addrs.error();
  return race(*addrs, deadline);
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

Status Socket::WriteV(std::span<const std::string_view> parts) {
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (std::string_view p : parts) {
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  size_t next = 0;
  while (next < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + next;
    msg.msg_iovlen = std::min<size_t>(iov.size() - next, IOV_MAX);
    // MSG_NOSIGNAL: a peer that went away is an error value, not SIGPIPE.
    ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(SocketErrorText(errno));
      Status st = await(POLLOUT);
      if (!st.ok()) return st;
      continue;
    }
    size_t left = static_cast<size_t>(n);
    while (next < iov.size() && left >= iov[next].iov_len) left -= iov[next++].iov_len;
    if (next < iov.size()) {
      iov[next].iov_base = static_cast<char*>(iov[next].iov_base) + left;
      iov[next].iov_len -= left;
    }
  }
  return Status::Ok();
}

Result<size_t> Socket::Read(char* buf, size_t n) { return receive(buf, n, 0); }

Result<size_t> Socket::Drop(char* scratch, size_t room, size_t n) {
  // On TCP, MSG_TRUNC takes the bytes off the stream without copying them.
  (void)room;
  return receive(scratch, n, MSG_TRUNC);
}

Result<size_t> Socket::receive(char* buf, size_t n, int flags) {
  for (;;) {
    ssize_t got = recv(fd_, buf, n, flags);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(SocketErrorText(errno));
    Status st = await(POLLIN);
    if (!st.ok()) return st.error();
  }
}

}  // namespace kelp::web
