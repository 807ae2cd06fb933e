/*
 * Runs whole exchanges against loopback servers to check how connections get made: the race
 * between address families, the lookup of non-ASCII names, IPv6 zones, and the time limit on a
 * lookup. Tests that replace system files such as /etc/hosts run their exchange in a lambda under
 * RunIsolated, which hands back a body or an error message as r.text. A test is skipped when that
 * run, or the IPv6 port it needs, cannot be had.
 */
#include "internal/web/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "internal/testing/http_server.h"
#include "internal/testing/isolation.h"
#include "internal/web/exchange.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

using kelp::testing::Isolation;
using kelp::testing::ReceivedRequest;
using kelp::testing::Respond;
using kelp::testing::RunIsolated;
using kelp::testing::ScriptedServer;

using SocketTest = ExchangeFixture;

// A socket on [::1]:port, or -1 when that port is taken there (or there is
// no IPv6). Listening with a backlog of none, it refuses nothing and, once
// one connection waits in its queue, answers no more: later connects
// neither succeed nor fail. Without `listening` it refuses connections.
class V6Port {
 public:
  // Each early return leaves ok_ false unless it was set just before, so a caller has to check
  // ok() before relying on the port.
  V6Port(uint16_t port, bool listening) {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    // Binding without listening is enough for the refusing case: the port is held, and a connect
    // to it is reset.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    if (!listening) {
      ok_ = true;
      return;
    }
    if (listen(fd_, 0) != 0) return;
    // Non-blocking, so that connect returns at once and the poll below bounds the wait to two
    // seconds.
    filler_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler_ < 0) return;
    (void)connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{filler_, POLLOUT, 0};
    ok_ = poll(&p, 1, 2000) == 1;
  }
  ~V6Port() {
    if (filler_ >= 0) close(filler_);
    if (fd_ >= 0) close(fd_);
  }
  V6Port(const V6Port&) = delete;
  V6Port& operator=(const V6Port&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  bool ok_ = false;
};

TEST_F(SocketTest, RacesTheOtherFamilyWhenTheFirstAddressHangsOrFails) {
  struct Case {
    const char* name;
    bool silent;  // the ::1 address hangs; otherwise it refuses
  };
  const Case cases[] = {{"first address silent", true}, {"first address refusing", false}};
  Isolation iso;
  iso.files["/etc/hosts"] = "::1 dual.kelp.test\n127.0.0.1 dual.kelp.test\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([](const ReceivedRequest&) { return Respond(200, "v4"); });
    // The URL has one port for both addresses, so ::1 must be taken on the number the server
    // already got.
    V6Port first(server.port(), c.silent);
    if (!first.ok()) GTEST_SKIP() << "no free [::1]:" << server.port();
    const std::string url = "http://dual.kelp.test:" + std::to_string(server.port()) + "/";
    auto r = RunIsolated(iso, [&] {
      // Serially, the silent address would take the whole limit.
      Options opts = client;
      opts.connect_timeout = std::chrono::milliseconds(2000);
      auto resp = Exchange(Request{"GET", url, {}, ""}, opts);
      return resp.ok() ? resp->body : resp.error().message();
    });
    if (!r.ran) GTEST_SKIP() << r.text;
    EXPECT_EQ(r.text, "v4");
    // One request shows that the losing attempt sent none, and Host carries the name, not the
    // address that won.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Host"),
              "dual.kelp.test:" + std::to_string(server.port()));
  }
}

TEST_F(SocketTest, LooksUpAUnicodeNameInItsAsciiForm) {
  ScriptedServer server([](const ReceivedRequest&) { return Respond(200, "found"); });
  Isolation iso;
  // Only the ASCII form is listed, so the lookup succeeds only if the name is converted first.
  iso.files["/etc/hosts"] = "127.0.0.1 xn--bcher-kva.kelp.test\n";
  const std::string port = std::to_string(server.port());
  auto r = RunIsolated(iso, [&] {
    // The host literal is split after \xBC because a hex escape takes in every hex digit that
    // follows, and the c of "cher" is one.
    auto resp = Send(Request{"GET",
                             "http://b\xC3\xBC"
                             "cher.kelp.test:" +
                                 port + "/",
                             {},
                             ""});
    return resp.ok() ? resp->body : resp.error().message();
  });
  if (!r.ran) GTEST_SKIP() << r.text;
  EXPECT_EQ(r.text, "found");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Host"), "xn--bcher-kva.kelp.test:" + port);
}

TEST_F(SocketTest, ConnectsThroughTheZoneOfAnIpv6LiteralAndNeverSendsIt) {
  kelp::testing::ServerOptions v6;
  v6.ipv6 = true;
  ScriptedServer server([](const ReceivedRequest&) { return Respond(200, "v6"); }, v6);
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // empty: the exchange succeeds
  };
  // In a URL the zone's percent sign is itself escaped, so %25lo means zone lo and %251 means zone
  // 1, not 251.
  const Case cases[] = {
      {"an interface name", "http://[::1%25lo]:" + port + "/", ""},
      {"an interface number", "http://[::1%251]:" + port + "/", ""},
      {"no such interface", "http://[::1%25nosuch0]:" + port + "/",
       "no such network interface \"nosuch0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so requests are counted from here.
    const size_t before = server.Requests().size();
    auto resp = Send(Request{"GET", c.url, {}, ""});
    if (!c.error.empty()) {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "GET " + c.url + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, "v6");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().Header("Host"), "[::1]:" + port);
  }
}

TEST_F(SocketTest, TheConnectLimitCoversTheNameLookup) {
  Isolation iso;
  iso.own_network = true;
  iso.files["/etc/resolv.conf"] = "nameserver 127.0.0.1\n";
  auto r = RunIsolated(iso, [] {
    // A name server that takes every question and answers none.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(53);
    // Bound but never read, the socket swallows the queries; with nothing on the port the lookup
    // could fail at once instead of running into the limit.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      return std::string("cannot bind the name server");
    }
    Options opts;
    opts.connect_timeout = std::chrono::milliseconds(300);
    auto resp = Exchange(Request{"GET", "http://silent.kelp.test/", {}, ""}, opts);
    return resp.ok() ? std::string("answered") : resp.error().message();
  });
  if (!r.ran) GTEST_SKIP() << r.text;
  EXPECT_EQ(r.text, "GET http://silent.kelp.test/: host lookup timed out after 300 ms");
}

}  // namespace
}  // namespace kelp::web
