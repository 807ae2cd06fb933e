// Runs against servers that break HTTP on purpose: bodies cut short or
// malformed, oversized heads, endless redirects and answers, odd bytes, deep
// JSON. Whatever the server does, kelp ends cleanly: a failed exchange is one
// error line on standard error, status 1 and an untouched hold.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

// One connection of a RawServer, once the request head has arrived.
class RawConn {
 public:
  explicit RawConn(int fd) : fd_(fd) {}
  // Writes `bytes`, as far as the client takes them.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Ends the connection with a TCP reset instead of an orderly close.
  void Reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    reset_ = true;
  }
  // Blocks until the client hangs up (reads give up after 10 s).
  void WaitForHangUp() {
    char buf[4096];
    while (recv(fd_, buf, sizeof buf, 0) > 0) {
    }
  }
  bool reset() const { return reset_; }

 private:
  int fd_;
  bool reset_ = false;
};

// A server on 127.0.0.1 that reads each request head and then lets `script`
// write whatever bytes it likes, one connection at a time.
class RawServer {
 public:
  using Script = std::function<void(RawConn&)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    listen_ = testing::BindLoopback(16, &port_);
    if (listen_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    char c = 0;
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
    thread_.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Requests() const { return requests_.load(); }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        requests_.fetch_add(1);
        RawConn conn(fd);
        script_(conn);
        if (!conn.reset()) {
          // An orderly end: the client reads everything before it sees it.
          shutdown(fd, SHUT_WR);
          conn.WaitForHangUp();
        }
      }
      close(fd);
    }
  }

  Script script_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// `body` as one gzip member.
std::string gzip(std::string_view body) {
  z_stream zs{};
  EXPECT_EQ(
      deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&zs, body.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// A whole answer: status line, the given header lines, a Content-Length and
// the body.
std::string answer(std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 200 OK\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The bytes of a string literal, NUL bytes inside it included.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Whether `err` is exactly one line of printable text: nothing a server sent
// may reach the terminal as a control character.
bool printableLine(std::string_view err) {
  if (err.empty() || err.back() != '\n') return false;
  err.remove_suffix(1);
  for (char ch : err) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

constexpr char kNew[] = "{\"t\":\"new\"}";

class Hostile : public KelpTest {
 protected:
  static constexpr char kHold[] = "{\"t\":\"old\"}\n";
  // Quest t asks `server` for /t; the default ship captures t and u from it.
  void aim(const RawServer& server) {
    conf("ships/default.json", "{\"plunder\":{\"t\":{\"t\":\"t\",\"u\":\"u\"}}}");
    conf("quests/t", "GET " + server.Url("/t") + "\n");
    conf("holds/default.json", kHold);
  }
  // No signal, no sanitizer report.
  static void expectNoCrash(const testing::RunResult& r) {
    EXPECT_LT(r.status, 128) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
};

TEST_F(Hostile, BrokenExchangesFailWithOneErrorLineAndKeepTheHold) {
  const std::string gz = gzip(kNew);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
  struct Case {
    const char* name;
    RawServer::Script script;
    std::string cause;  // in the error line, after the method and URL
  };
  const Case cases[] = {
      {"body cut short against its Content-Length",
       [](RawConn& c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"t\":\"new\"}"); },
       "body cut short"},
      {"chunk size that is not hexadecimal",
       [](RawConn& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"t\":\r\nzz\r\n");
       },
       "malformed chunked body"},
      {"chunk size beyond 64 bits",
       [](RawConn& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx");
       },
       "malformed chunked body"},
      {"chunk longer than its size",
       [](RawConn& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n");
       },
       "malformed chunked body"},
      {"chunked body without its last chunk",
       [](RawConn& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n{\"t\":\"new\"}\r\n");
       },
       "body cut short"},
      {"gzip body that is no gzip",
       [](RawConn& c) { c.Send(answer("not gzip!", "Content-Encoding: gzip\r\n")); }, "gzip"},
      {"gzip body with a wrong checksum",
       [&bad_crc](RawConn& c) { c.Send(answer(bad_crc, "Content-Encoding: gzip\r\n")); }, "gzip"},
      {"gzip body without its trailer",
       [&gz](RawConn& c) {
         c.Send(answer(gz.substr(0, gz.size() - 8), "Content-Encoding: gzip\r\n"));
       },
       "gzip"},
      {"header line of more than 1 MiB",
       [](RawConn& c) {
         c.Send(answer(kNew, "X-Big: " + std::string((1 << 20) + 16, 'a') + "\r\n"));
       },
       "too large"},
      {"control bytes in a header name",
       [](RawConn& c) { c.Send(answer(kNew, bytes("X-\x1b[2J\0: 1\r\n"))); }, "bad header line"},
      {"redirect loop",
       [](RawConn& c) {
         c.Send("HTTP/1.1 302 Found\r\nLocation: /t\r\nContent-Length: 0\r\n\r\n");
       },
       "redirects"},
      {"redirect to file:///etc/passwd",
       [](RawConn& c) {
         c.Send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
       },
       "unsupported protocol scheme \"file\""},
      {"connection reset mid-body",
       [](RawConn& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"t\":\"new\"");
         c.Reset();
       },
       "body cut short"},
      {"no answer at all", [](RawConn&) {}, "without a response"},
      {"status line that is no HTTP", [](RawConn& c) { c.Send("\x1b]0;owned\x07SSH-2.0\r\n\r\n"); },
       "status line"},
      {"control bytes in a Content-Length",
       [](RawConn& c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1\x1b[2J\r\n\r\nx"); },
       "Content-Length"},
      {"control bytes in a Transfer-Encoding",
       [](RawConn& c) { c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: x\x1b[2J\r\n\r\n"); },
       "transfer encoding"},
      {"control bytes in a chunk size",
       [](RawConn& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\x1b[2J\r\n");
       },
       "malformed chunked body"},
      {"control bytes in a redirect target",
       [](RawConn& c) {
         c.Send("HTTP/1.1 302 Found\r\nLocation: /a\x1b[2J\r\nContent-Length: 0\r\n\r\n");
       },
       "invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.script);
    aim(server);
    auto r = run({"t"});
    expectNoCrash(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "GET " + server.Url("/t") + ": ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_TRUE(printableLine(r.err)) << r.err;
    EXPECT_EQ(read("holds/default.json"), kHold);
    if (std::string_view(c.name) == "redirect loop") {
      EXPECT_EQ(server.Requests(), 10);
    }
  }
}

TEST_F(Hostile, AnswerThatNeverEndsIsKilledAtTheTimeLimit) {
  RawServer server([](RawConn& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"t\":\"new\"");
    c.WaitForHangUp();
  });
  aim(server);
  testing::RunOptions o;
  o.args = {"t"};
  o.cwd = tmp_.path();
  o.timeout_ms = 2000;
  auto r = testing::RunKelp(o);
  // kelp sets no limit on waiting for an answer: it is still waiting when
  // the test kills it, and the kill leaves the hold alone.
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("holds/default.json"), kHold);
}

TEST_F(Hostile, OddButWellFramedAnswersArePrintedAndPlundered) {
  const std::string odd_body = bytes(
      "{\"t\":\"a\xff"
      "b\",\"u\":\"c\\u0000d\"}\0\xfe\x80 tail");
  const std::string deep_lists =
      "{\"t\":\"new\",\"d\":" + repeat("[", 100000) + repeat("]", 100000) + "}";
  const std::string deep_objects =
      "{\"t\":\"new\",\"d\":" + repeat("{\"a\":", 100000) + "1" + repeat("}", 100000) + "}";
  std::string many_headers;
  for (int i = 0; i < 10000; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string bytes;  // the whole answer
    std::string body;   // what is printed, before its line feed
    std::string hold;   // the hold file afterwards
  };
  const Case cases[] = {
      {"10 000 header lines", answer(kNew, many_headers), kNew, "{\"t\":\"new\"}\n"},
      // Bytes that are not UTF-8 are printed as they came and stored as
      // U+FFFD; a NUL escaped in a string is kept; bytes after the first
      // JSON value do not matter.
      {"NUL and non-UTF-8 bytes in the body", answer(odd_body), odd_body,
       "{\"t\":\"a\xEF\xBF\xBD"
       "b\",\"u\":\"c\\u0000d\"}\n"},
      {"NUL and non-UTF-8 bytes in a header value", answer(kNew, bytes("X-Odd: a\0b\xff\r\n")),
       kNew, "{\"t\":\"new\"}\n"},
      // Too deep to be JSON kelp reads: printed, nothing captured.
      {"lists nested 100 000 deep", answer(deep_lists), deep_lists, kHold},
      {"objects nested 100 000 deep", answer(deep_objects), deep_objects, kHold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&c](RawConn& conn) { conn.Send(c.bytes); });
    aim(server);
    auto r = run({"t"});
    expectNoCrash(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.body + "\n") << r.out.substr(0, 200);
    EXPECT_EQ(read("holds/default.json"), c.hold);
  }
}

TEST_F(Hostile, NulInAHeaderValueIsNotPassedOn) {
  // A NUL in a field value is invalid: the message is refused, or the NUL
  // becomes a space before anyone sees the value.
  RawServer server([](RawConn& c) { c.Send(answer(kNew, bytes("X-Odd: a\0b\r\n"))); });
  conf("quests/t", "GET " + server.Url("/t") + "\n");
  auto r = run({"-v", "t"});
  expectNoCrash(r);
  if (r.status == 0) {
    EXPECT_NE(r.out.find("X-Odd [a b]\n"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(printableLine(r.err)) << r.err;
  }
}

}  // namespace
}  // namespace kelp::e2e
