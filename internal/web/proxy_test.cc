#include "internal/web/proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "internal/testing/http_server.h"
#include "internal/web/exchange.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

using kelp::testing::ReceivedRequest;
using kelp::testing::Respond;
using kelp::testing::ScriptedServer;
using kelp::testing::ServerOptions;
using kelp::testing::TestCa;

using ProxyTest = ExchangeFixture;

TEST(NoProxy, MatchesNamesDomainsAddressesAndRanges) {
  struct Case {
    const char* no_proxy;
    const char* host;
    uint16_t port;
    bool bypass;
  };
  const Case cases[] = {
      {"", "example.com", 80, false},
      {"*", "anything.test", 443, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "api.example.com", 80, true},
      {"example.com", "badexample.com", 80, false},
      {".example.com", "api.example.com", 80, true},
      {".example.com", "example.com", 80, false},
      {"*.example.com", "a.b.example.com", 80, true},
      {"EXAMPLE.com.", "example.com", 80, true},
      {"other.test, example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"example.com:65616", "example.com", 80, false},
      {"[2001:db8::1]:65616", "2001:db8::1", 80, false},
      {"10.0.0.1", "10.0.0.1", 80, true},
      {"10.0.0.1", "10.0.0.2", 80, false},
      {"10.0.0.0/8", "10.200.3.4", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"192.168.1.0/24", "192.168.1.255", 80, true},
      {"192.168.1.0/24", "192.168.2.1", 80, false},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"fd00::/8", "fd12::1", 80, true},
      {"[2001:db8::1]", "2001:db8::1", 80, true},
      {"[2001:db8::1]:443", "2001:db8::1", 80, false},
      {"2001:db8::1", "2001:db8::1", 80, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " vs " + c.host);
    EXPECT_EQ(NoProxyMatches(c.no_proxy, c.host, c.port), c.bypass);
  }
}

TEST(NoProxy, LoopbackIsNeverProxied) {
  for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"localhost.example", "128.0.0.1", "::2", "example.com"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST_F(ProxyTest, ChoosesTheProxyByScheme) {
  struct Case {
    const char* name;
    const char* http;
    const char* https;
    const char* url;
    std::string proxy;  // authority, or empty for direct
  };
  const Case cases[] = {
      {"http proxy for http", "http://p1:3128", "http://p2:3129", "http://a.test/", "p1:3128"},
      {"https proxy for https", "http://p1:3128", "http://p2:3129", "https://a.test/", "p2:3129"},
      {"https falls back to the http proxy", "http://p1:3128", "", "https://a.test/", "p1:3128"},
      {"no scheme, default port", "p1", "", "http://a.test/", "p1:80"},
      {"none for loopback", "http://p1:3128", "", "http://127.0.0.1:9/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxySettings s;
    s.http = c.http;
    s.https = c.https;
    auto t = ParseTarget(c.url);
    ASSERT_TRUE(t.ok());
    auto p = ProxyFor(s, *t);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->has_value() ? (*p)->authority : "", c.proxy);
  }
}

TEST_F(ProxyTest, SendsPlainRequestsInAbsoluteFormWithCredentials) {
  ScriptedServer proxy([](const ReceivedRequest&) { return Respond(200, "via proxy"); });
  UseHttpProxy(("http://user:p%40ss@" + proxy.HostPort()));
  auto resp = Send(Request{"POST", "http://api.kelp.test:8080/x?y=1", {{"X-A", {"1"}}}, "b"});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "via proxy");
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // base64("user:p@ss")
  EXPECT_EQ(reqs[0].raw,
            "POST http://api.kelp.test:8080/x?y=1 HTTP/1.1\r\nHost: "
            "api.kelp.test:8080\r\nUser-Agent: kelp/0.1\r\n"
            "Content-Length: 1\r\nProxy-Authorization: Basic dXNlcjpwQHNz\r\nX-A: 1\r\n"
            "Accept-Encoding: gzip\r\n\r\nb");
}

TEST_F(ProxyTest, NamesAUnicodeHostInItsAsciiForm) {
  ScriptedServer proxy([](const ReceivedRequest&) { return Respond(200, "via proxy"); });
  UseHttpProxy(("http://" + proxy.HostPort()));
  auto resp = Send(Request{"GET",
                           "http://b\xC3\xBC"
                           "cher.kelp.test:8080/b\xC3\xBC",
                           {},
                           ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raw,
            "GET http://xn--bcher-kva.kelp.test:8080/b%C3%BC HTTP/1.1\r\n"
            "Host: xn--bcher-kva.kelp.test:8080\r\nUser-Agent: kelp/0.1\r\n"
            "Accept-Encoding: gzip\r\n\r\n");
}

TEST_F(ProxyTest, GoesDirectToLoopbackWhateverTheProxy) {
  ScriptedServer proxy([](const ReceivedRequest&) { return Respond(200, "via proxy"); });
  ScriptedServer direct([](const ReceivedRequest&) { return Respond(200, "direct"); });
  UseHttpProxy(("http://" + proxy.HostPort()));
  auto resp = Send(Request{"GET", direct.Url("/"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "direct");
  EXPECT_EQ(proxy.Connections(), 0);
}

TEST_F(ProxyTest, DropsCredentialsOnceARedirectLeavesTheSite) {
  // The proxy plays every site, so the made-up names never reach a resolver.
  ScriptedServer proxy([](const ReceivedRequest& r) {
    if (r.target == "http://a.kelp.test/1")
      return Respond(302, "", {{"Location", "http://sub.a.kelp.test/2"}});
    if (r.target == "http://sub.a.kelp.test/2")
      return Respond(302, "", {{"Location", "http://other.test/3"}});
    if (r.target == "http://other.test/3")
      return Respond(302, "", {{"Location", "http://a.kelp.test/4"}});
    return Respond(200, "end");
  });
  UseHttpProxy(("http://" + proxy.HostPort()));
  HeaderMap headers = {{"Authorization", {"Bearer t"}},
                       {"Cookie", {"c=1"}},
                       {"cookie2", {"x"}},
                       {"Www-Authenticate", {"w"}},
                       {"proxy-authorization", {"Basic cDpx"}},
                       {"Proxy-Authenticate", {"Basic"}},
                       {"X-Other", {"kept"}}};
  auto resp = Send(Request{"GET", "http://a.kelp.test/1", headers, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  const bool want_credentials[] = {true, true, false, false};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(reqs[i].target);
    EXPECT_EQ(reqs[i].Header("X-Other"), "kept");
    for (const char* name : {"Authorization", "Cookie", "Cookie2", "Www-Authenticate",
                             "Proxy-Authorization", "Proxy-Authenticate"}) {
      EXPECT_EQ(reqs[i].Header(name).has_value(), want_credentials[i]) << name;
    }
  }
  EXPECT_EQ(reqs[2].Header("Referer"), "http://sub.a.kelp.test/");
}

TEST_F(ProxyTest, CredentialsStayOnTheirHostPortAndSchemeLevel) {
  TestCa ca;
  ServerOptions opts;
  opts.tls = ca.server();
  opts.tls_after_connect = true;
  std::string location;
  // Plays every site, plain and through CONNECT tunnels: /1 redirects to
  // `location`, anything else answers.
  ScriptedServer proxy(
      [&location](const ReceivedRequest& r) {
        if (r.method == "CONNECT") return kelp::testing::TunnelEstablished();
        if (r.target.ends_with("/1")) return Respond(302, "", {{"Location", location}});
        return Respond(200, "end");
      },
      opts);
  UseHttpProxy(("http://" + proxy.HostPort()));
  UseHttpsProxy(("http://" + proxy.HostPort()));
  client.tls.cert_file = ca.ca_file();
  const HeaderMap mine = {{"Authorization", {"Bearer t"}}, {"Cookie", {"c=1"}}};
  struct Case {
    const char* name;
    std::string url;
    std::string location;
    HeaderMap headers;
    std::optional<std::string> authorization;  // on the second request
    bool cookie;                               // on the second request
  };
  const Case cases[] = {
      {"same host and port", "http://a.kelp.test:8080/1", "http://a.kelp.test:8080/2", mine,
       "Bearer t", true},
      {"another port of the same host", "http://a.kelp.test:8080/1", "http://a.kelp.test:8081/2",
       mine, std::nullopt, false},
      {"https down to http", "https://a.kelp.test/1", "http://a.kelp.test/2", mine, std::nullopt,
       false},
      {"https down to http on the same port", "https://a.kelp.test:8443/1",
       "http://a.kelp.test:8443/2", mine, std::nullopt, false},
      {"URL credentials follow on the site",
       "http://u:pw@a.kelp.test/1",
       "/2",
       {},
       "Basic dTpwdw==",
       false},
      {"URL credentials stay behind",
       "http://u:pw@a.kelp.test/1",
       "http://b.kelp.test/2",
       {},
       std::nullopt,
       false},
      {"a Location brings its own", "http://a.kelp.test/1", "http://u2:pw2@b.kelp.test/2", mine,
       "Basic dTI6cHcy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    location = c.location;
    const size_t before = proxy.Requests().size();
    auto resp = Send(Request{"GET", c.url, c.headers, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, "end");
    auto reqs = proxy.Requests();
    ASSERT_GT(reqs.size(), before);
    const ReceivedRequest& last = reqs.back();
    EXPECT_EQ(last.Header("Authorization"), c.authorization);
    EXPECT_EQ(last.HeaderCount("Authorization"), c.authorization ? 1 : 0);
    EXPECT_EQ(last.Header("Cookie").has_value(), c.cookie);
    // User information goes nowhere else.
    EXPECT_EQ(last.raw.find('@'), std::string::npos) << last.raw;
  }
}

TEST_F(ProxyTest, TunnelsHttpsThroughConnect) {
  TestCa ca;
  ServerOptions opts;
  opts.tls = ca.server();
  opts.tls_after_connect = true;
  ScriptedServer proxy(
      [](const ReceivedRequest& r) {
        if (r.method == "CONNECT") return kelp::testing::TunnelEstablished();
        return Respond(200, "secret");
      },
      opts);
  UseHttpProxy(("http://u:pw@" + proxy.HostPort()));
  client.tls.cert_file = ca.ca_file();
  auto resp = Send(Request{"GET", "https://api.kelp.test/s", {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "secret");
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(
      reqs[0].raw,
      "CONNECT api.kelp.test:443 HTTP/1.1\r\nHost: api.kelp.test:443\r\nUser-Agent: kelp/0.1\r\n"
      "Proxy-Authorization: Basic dTpwdw==\r\n\r\n");
  EXPECT_TRUE(reqs[1].tls);
  EXPECT_EQ(reqs[1].target, "/s");
  EXPECT_EQ(reqs[1].Header("Host"), "api.kelp.test");
  EXPECT_FALSE(reqs[1].Header("Proxy-Authorization").has_value());
}

TEST_F(ProxyTest, ReportsProxyFailures) {
  kelp::testing::ClosedPort closed;
  // A refusal comes with a page, as from every real proxy.
  ScriptedServer refusing([](const ReceivedRequest&) {
    return Respond(407, "<html><body>Sign in first</body></html>",
                   {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
  });
  struct Case {
    const char* name;
    std::string proxy;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"unreachable", "http://127.0.0.1:" + std::to_string(closed.port()), "http://a.test/",
       "GET http://a.test/: proxy 127.0.0.1:" + std::to_string(closed.port()) +
           ": connection refused"},
      {"tunnel refused", "http://" + refusing.HostPort(), "https://a.test/",
       "GET https://a.test/: proxy " + refusing.HostPort() +
           " refused the tunnel: 407 Proxy Authentication Required"},
      {"unsupported scheme", "socks5://127.0.0.1:1080", "http://a.test/",
       "GET http://a.test/: invalid proxy URL in HTTP_PROXY: unsupported protocol scheme "
       "\"socks5\""},
      {"https proxy", "https://127.0.0.1:3128", "http://a.test/",
       "GET http://a.test/: unsupported proxy scheme \"https\" in HTTP_PROXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseHttpProxy(c.proxy);
    auto resp = Send(Request{"GET", c.url, {}, ""});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), c.error);
  }
}

TEST_F(ProxyTest, TheConnectLimitCoversTheProxysAnswerToConnect) {
  // Takes the connection (the system does, for a listening socket) and
  // never says a word.
  uint16_t port = 0;
  int fd = kelp::testing::BindLoopback(4, &port);
  ASSERT_GE(fd, 0);
  const std::string proxy = "127.0.0.1:" + std::to_string(port);
  UseHttpsProxy(("http://" + proxy));
  Options opts = client;
  opts.connect_timeout = std::chrono::milliseconds(300);
  auto resp = Exchange(Request{"GET", "https://a.test/", {}, ""}, opts);
  close(fd);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "GET https://a.test/: proxy " + proxy +
                                        ": reading the answer to CONNECT: timed out after 300 ms");
}

}  // namespace
}  // namespace kelp::web
