// Byte transports for the exchange: the Conn interface that HTTP/1.1, HTTP/2
// and TLS are written against, and a TCP socket with connect and I/O limits.
#ifndef KELP_INTERNAL_WEB_SOCKET_H_
#define KELP_INTERNAL_WEB_SOCKET_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace kelp::web {

using Clock = std::chrono::steady_clock;

// A connected byte stream. Errors are short cause texts ("connection reset
// by peer") that the exchange prefixes with the method and URL.
class Conn {
 public:
  virtual ~Conn() = default;
  // Writes all of `data`, or fails.
  virtual Status Write(std::string_view data) = 0;
  // Writes all of `parts` in order, from where they lie, or fails.
  virtual Status WriteV(std::span<const std::string_view> parts) {
    for (std::string_view p : parts) {
      Status st = Write(p);
      if (!st.ok()) return st;
    }
    return Status::Ok();
  }
  // Reads up to `n` bytes into `buf`; 0 means the peer closed the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Reads up to `n` bytes and drops them, as Read does otherwise. A
  // transport that has to see them (TLS) reads at most `room` of them into
  // `scratch`; a socket drops them without copying them anywhere.
  virtual Result<size_t> Drop(char* scratch, size_t room, size_t n) {
    return Read(scratch, std::min(room, n));
  }
  // Reads and writes after `deadline` fail with a time-out; nullopt (the
  // default) waits as long as the peer takes.
  virtual void SetDeadline(std::optional<Clock::time_point> deadline) = 0;
  // The deadline now in force, so that a shorter wait can put it back.
  virtual std::optional<Clock::time_point> Deadline() const = 0;
  // While `idle` is set, reads and writes that wait for the peer call it
  // about ten times a second; nullptr (the default) waits quietly. A
  // transport that never waits may ignore it.
  virtual void SetIdle(const std::function<void()>* idle) { (void)idle; }
};

// A TCP connection, non-blocking underneath so that every wait is a poll with
// the current deadline. Owns its file descriptor.
class Socket : public Conn {
 public:
  // Connects to `host` (a name, or an IP literal, IPv6 with an optional
  // zone such as "fe80::1%eth0") on `port` by `deadline`, which bounds the
  // name lookup too. The addresses are raced as RFC 8305 describes: those
  // of the family the resolver put first are tried in turn, each with a
  // fair share of the time left; 300 ms after the first attempt started (at
  // once if every one of them failed sooner) the other family's addresses
  // are tried in turn beside them; the first connection made wins. Fails
  // with "host not found", "host lookup timed out" or "connect
  // timed out" (kTimeout), "connection refused" and the like; when every
  // address fails, the first error of the first family is reported.
  static Result<Socket> Connect(const std::string& host, uint16_t port, Clock::time_point deadline);

  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() override;

  Status Write(std::string_view data) override;
  Status WriteV(std::span<const std::string_view> parts) override;
  Result<size_t> Read(char* buf, size_t n) override;
  Result<size_t> Drop(char* scratch, size_t room, size_t n) override;
  void SetDeadline(std::optional<Clock::time_point> deadline) override { deadline_ = deadline; }
  std::optional<Clock::time_point> Deadline() const override { return deadline_; }
  void SetIdle(const std::function<void()>* idle) override { idle_ = idle; }

  int fd() const { return fd_; }

 private:
  // Waits until the socket is ready for `events` (POLLIN / POLLOUT) or the
  // deadline passes, calling idle_ now and then meanwhile.
  Status await(short events);
  // recv with `flags`, waiting as Read does.
  Result<size_t> receive(char* buf, size_t n, int flags);

  int fd_ = -1;
  std::optional<Clock::time_point> deadline_;
  const std::function<void()>* idle_ = nullptr;
};

// The lower-case cause text for an errno value ("connection refused").
std::string SocketErrorText(int err);

// "30 s", or "250 ms" for a time that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds d);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_SOCKET_H_
