#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal/testing/http_server.h"
#include "internal/testing/process.h"
#include "internal/web/exchange.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

using kelp::testing::ReceivedRequest;
using kelp::testing::Reply;
using kelp::testing::Respond;
using kelp::testing::ScriptedServer;
using kelp::testing::ServerOptions;
using kelp::testing::TestCa;

// The CA that the fixture trusts and that signs the certificates of servers set up with tls().
// Both uses must get the same one, or each handshake would end in "certificate not trusted".
TestCa& ca() { return SharedCa(); }

class TlsTest : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    client.tls.cert_file = ca().ca_file();
  }
  static ServerOptions tls(bool h2 = false) {
    ServerOptions o;
    o.tls = ca().server();
    o.h2 = h2;
    return o;
  }
};

// Puts the protocol the server saw into the body, so a test can read the ALPN outcome from the
// reply. An empty request body leaves a trailing space: "HTTP/1.1 GET ".
Reply echo(const ReceivedRequest& r) {
  return Respond(200, r.protocol + " " + r.method + " " + r.body);
}

// What every certificate error that a private CA explains ends with.
const std::string kTrustHint = "; to trust a private CA, set SSL_CERT_FILE to its certificate file";

TEST_F(TlsTest, TalksHttp1ToAServerWithoutH2) {
  ScriptedServer server(echo, tls());
  auto resp = Send(Request{"POST", server.Url("/p"), {}, "hi"});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "HTTP/1.1 POST hi");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].tls);
}

TEST_F(TlsTest, VerifiesTheChainAndTheName) {
  TestCa other;
  kelp::testing::CertFiles wrong_name = ca().Issue("wrong-name", "DNS:elsewhere.test");
  struct Case {
    const char* name;
    std::optional<std::string> cert_file;  // SSL_CERT_FILE; nullopt unsets it
    std::string cert_dir;                  // SSL_CERT_DIR when not empty
    kelp::testing::CertFiles server_cert;
    std::string cause;
  };
  const Case cases[] = {
      {"another CA", other.ca_file(), "", ca().server(),
       "certificate not trusted (unable to get local issuer certificate)" + kTrustHint},
      {"nothing trusted", std::nullopt, other.ca_file() + ".nodir", ca().server(),
       "certificate not trusted (unable to get local issuer certificate)" + kTrustHint},
      {"a self-signed certificate", other.ca_file(), "", ca().SelfSigned(),
       "certificate not trusted (self-signed certificate)" + kTrustHint},
      {"name not in the certificate", ca().ca_file(), "", wrong_name,
       "certificate is not valid for 127.0.0.1"},
      {"unreadable trust file", "/nonexistent/ca.pem", "", ca().server(),
       "SSL_CERT_FILE /nonexistent/ca.pem is not a readable file"},
      {"trust file without certificates", ca().server().key_file, "", ca().server(),
       "no certificates loaded from SSL_CERT_FILE " + ca().server().key_file +
           ": no certificate or crl found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o;
    o.tls = c.server_cert;
    ScriptedServer server(echo, o);
    if (c.cert_file) {
      client.tls.cert_file = *c.cert_file;
    } else {
      client.tls.cert_file.clear();
    }
    if (!c.cert_dir.empty()) client.tls.cert_dir = c.cert_dir;
    auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "GET " + server.Url("/") + ": " + c.cause);
    EXPECT_TRUE(server.Requests().empty());
    client.tls.cert_dir.clear();
  }
}

// A bundle such as the system's: many CAs, text between the blocks, and
// the certificates a chain needs somewhere in the middle.
TEST_F(TlsTest, FindsTheCertificatesAChainNeedsInABundle) {
  kelp::testing::TempDir dir;
  TestCa intermediate(ca(), "kelp test intermediate");
  TestCa others[3];
  auto pem = [](const std::string& file) { return kelp::testing::ReadFile(file).value(); };
  std::string unrelated;
  for (const TestCa& o : others) unrelated += "# another CA\n" + pem(o.ca_file()) + "\n";
  struct Case {
    const char* name;
    std::string bundle;
    std::string cause;  // empty: the exchange succeeds
  };
  const Case cases[] = {
      {"root and intermediate", unrelated + pem(intermediate.ca_file()) + pem(ca().ca_file()), ""},
      {"intermediate missing", unrelated + pem(ca().ca_file()),
       "certificate not trusted (unable to get local issuer certificate)" + kTrustHint},
      {"intermediate without its root", pem(intermediate.ca_file()) + unrelated,
       "certificate not trusted (unable to get issuer certificate)" + kTrustHint},
  };
  ServerOptions o;
  o.tls = intermediate.server();
  ScriptedServer server(echo, o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Join(std::string(c.name) + ".pem");
    kelp::testing::WriteFile(file, c.bundle);
    client.tls.cert_file = file;
    auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
    if (c.cause.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->body, "HTTP/1.1 GET ");
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "GET " + server.Url("/") + ": " + c.cause);
    }
  }
}

// A proxy that opens every CONNECT tunnel to itself and serves TLS with
// `cert` inside it: it plays any https site, so made-up names never reach a
// resolver.
ServerOptions tunnelEnd(const kelp::testing::CertFiles& cert) {
  ServerOptions o;
  o.tls = cert;
  o.tls_after_connect = true;
  return o;
}

// Both the CONNECT and the request inside the tunnel land in the same server's record, in that
// order.
Reply tunnelOrEcho(const ReceivedRequest& r) {
  return r.method == "CONNECT" ? kelp::testing::TunnelEstablished() : echo(r);
}

TEST_F(TlsTest, NamesCountOnlyInSubjectAltNameAndWildcardsOnlyWhole) {
  struct Case {
    const char* name;
    kelp::testing::CertFiles cert;
    std::string host;
    std::string cause;    // empty: the exchange succeeds
    std::string connect;  // the CONNECT target's host
    std::string sni;
  };
  const Case cases[] = {
      {"a subject CN alone names nothing", ca().Issue("nosan.kelp.test", ""), "nosan.kelp.test",
       "certificate is not valid for nosan.kelp.test", "nosan.kelp.test", ""},
      {"a partial wildcard matches nothing", ca().Issue("partial", "DNS:s*.kelp.test"),
       "sub.kelp.test", "certificate is not valid for sub.kelp.test", "sub.kelp.test", ""},
      {"a whole-label wildcard matches", ca().server(), "sub.kelp.test", "", "sub.kelp.test",
       "sub.kelp.test"},
      {"one trailing dot is not part of the name", ca().server(), "api.kelp.test.", "",
       "api.kelp.test.", "api.kelp.test"},
      {"a Unicode name in its ASCII form", ca().Issue("idn", "DNS:xn--bcher-kva.kelp.test"),
       "b\xC3\xBC"
       "cher.kelp.test",
       "", "xn--bcher-kva.kelp.test", "xn--bcher-kva.kelp.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy(tunnelOrEcho, tunnelEnd(c.cert));
    UseHttpsProxy(("http://" + proxy.HostPort()));
    const std::string url = "https://" + c.host + "/x";
    auto resp = Send(Request{"GET", url, {}, ""});
    auto reqs = proxy.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].target, c.connect + ":443");
    if (c.cause.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->body, "HTTP/1.1 GET ");
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].sni, c.sni);
      EXPECT_EQ(reqs[1].Header("Host"), c.connect);
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "GET " + url + ": " + c.cause);
      EXPECT_EQ(reqs.size(), 1u);
    }
  }
}

TEST_F(TlsTest, GivesUpOnAHandshakeThatNeverAnswers) {
  // A plain server waits for a request head that a TLS hello never ends.
  ScriptedServer silent([](const ReceivedRequest&) { return Respond(200); });
  Options opts = client;
  opts.tls_handshake_timeout = std::chrono::milliseconds(200);
  std::string url = "https://" + silent.HostPort() + "/";
  auto resp = Exchange(Request{"GET", url, {}, ""}, opts);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "GET " + url + ": TLS handshake timed out after 200 ms");
}

TEST_F(TlsTest, TheOverallLimitHoldsTheHandshakeLimitInside) {
  ScriptedServer silent([](const ReceivedRequest&) { return Respond(200); });
  const std::string url = "https://" + silent.HostPort() + "/";
  struct Case {
    int total_ms, handshake_ms;
    std::string cause;
  };
  const Case cases[] = {
      {250, 10000, "timed out after 0.25 s"},               // the overall limit comes first
      {5000, 200, "TLS handshake timed out after 200 ms"},  // the handshake's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Options opts = client;
    opts.total_timeout = std::chrono::milliseconds(c.total_ms);
    opts.tls_handshake_timeout = std::chrono::milliseconds(c.handshake_ms);
    auto resp = Exchange(Request{"GET", url, {}, ""}, opts);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "GET " + url + ": " + c.cause);
    EXPECT_EQ(resp.error().Is(ErrorKind::kTimeout), c.total_ms < c.handshake_ms);
  }
}

TEST_F(TlsTest, DropsTheRefererOnlyFromHttpsToHttp) {
  ScriptedServer plain([](const ReceivedRequest& r) {
    return r.target == "/start" ? Respond(302, "", {{"Location", "/end"}})
                                : Respond(200, "plain end");
  });
  ScriptedServer secure(
      [&plain](const ReceivedRequest& r) {
        if (r.target == "/to-plain") return Respond(302, "", {{"Location", plain.Url("/end")}});
        if (r.target == "/to-secure") return Respond(302, "", {{"Location", "/end"}});
        return Respond(200, "secure end");
      },
      tls());
  auto down = Send(Request{"GET", secure.Url("/to-plain"), {}, ""});
  ASSERT_TRUE(down.ok()) << down.error().message();
  EXPECT_EQ(down->body, "plain end");
  ASSERT_EQ(plain.Requests().size(), 1u);
  EXPECT_FALSE(plain.Requests()[0].Header("Referer").has_value());

  auto same = Send(Request{"GET", secure.Url("/to-secure"), {}, ""});
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(secure.Requests().back().Header("Referer"), secure.Url("/to-secure"));
}

TEST_F(TlsTest, SpeaksHttp2WhenTheServerChoosesIt) {
  ScriptedServer server(
      [](const ReceivedRequest& r) {
        return Respond(201, r.method + " " + r.target + " " + r.body,
                       {{"X-Reply-ID", "7"}, {"set-cookie", "a"}, {"Set-Cookie", "b"}});
      },
      tls(/*h2=*/true));
  HeaderMap headers = {{"X-Mixed-Case", {"v1", "v2"}},
                       {"Connection", {"keep-alive"}},
                       {"Keep-Alive", {"5"}},
                       {"Upgrade", {"h2c"}},
                       {"HTTP2-Settings", {"AAMAAABkAAQAoAAAAAIAAAAA"}},
                       {"TE", {"gzip"}},
                       {"Proxy-Connection", {"x"}},
                       {"host", {"other"}},
                       {"User-Agent", {"mine"}}};
  auto resp = Send(Request{"PUT", server.Url("/h2?q=1"), headers, "body"});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "PUT /h2?q=1 body");
  EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
  EXPECT_EQ(resp->headers["X-Reply-Id"], std::vector<std::string>{"7"});
  EXPECT_EQ(resp->headers["Set-Cookie"], (std::vector<std::string>{"a", "b"}));

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].protocol, "h2");
  EXPECT_EQ(reqs[0].authority, server.HostPort());
  std::string names;
  for (const auto& [name, value] : reqs[0].headers)
    names.append(name).append("=").append(value).append(";");
  EXPECT_EQ(
      names,
      "user-agent=mine;content-length=4;x-mixed-case=v1;x-mixed-case=v2;accept-encoding=gzip;");
}

TEST_F(TlsTest, ConnectOverHttp2NamesOnlyTheAuthority) {
  ScriptedServer server(
      [](const ReceivedRequest& r) {
        return Respond(r.target.empty() ? 200 : 400, "", {{"X-Target", r.target}});
      },
      tls(/*h2=*/true));
  auto resp = Send(Request{"CONNECT", server.Url("/ignored"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "");
  EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].protocol, "h2");
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_EQ(reqs[0].authority, server.HostPort());
  EXPECT_EQ(reqs[0].target, "");
}

TEST_F(TlsTest, DecodesGzipAndReadsHeadOverHttp2) {
  const std::string text(20000, 'g');
  ScriptedServer server(
      [&](const ReceivedRequest& r) {
        if (r.method == "HEAD") return Respond(200, "", {{"Content-Length", "5"}});
        return Respond(200, Gzip(text),
                       {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}});
      },
      tls(/*h2=*/true));
  auto resp = Send(Request{"GET", server.Url("/z"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
  EXPECT_EQ(resp->body, text);
  EXPECT_EQ(resp->headers, (HeaderMap{{"Content-Type", {"text/plain"}}}));

  auto head = Send(Request{"HEAD", server.Url("/z"), {}, ""});
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->headers["Content-Length"], std::vector<std::string>{"5"});
  EXPECT_FALSE(server.Requests().back().Header("Accept-Encoding").has_value());
}

// The waiting hook is called while the head is awaited, over plain sockets,
// TLS and HTTP/2 alike, with the server's host:port, and never once the
// body has begun.
TEST_F(TlsTest, ReportsWaitingForTheHeadOverEachTransport) {
  struct Case {
    const char* name;
    ServerOptions opts;
  };
  const Case cases[] = {{"plain", {}}, {"tls", tls()}, {"h2", tls(/*h2=*/true)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        [](const ReceivedRequest&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          return Respond(200, std::string(200000, 'w'));
        },
        c.opts);
    std::string events;  // 'w' waiting, 'p' body progress
    std::string servers;
    Options o = client;
    o.waiting = [&](std::string_view at) {
      events += 'w';
      if (servers.find(at) == std::string::npos) servers.append(at);
    };
    o.progress = [&](uint64_t, std::optional<uint64_t>) { events += 'p'; };
    auto resp = Exchange(Request{"GET", server.Url("/slow"), {}, ""}, o);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body.size(), 200000u);
    EXPECT_EQ(servers, server.HostPort());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), 'w') << events;
    EXPECT_EQ(events.find('w', events.find('p')), std::string::npos) << events;
  }
}

}  // namespace
}  // namespace kelp::web
