#include "internal/web/exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/base/strings.h"
#include "internal/testing/http_server.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

using kelp::testing::ClosedPort;
using kelp::testing::RawReply;
using kelp::testing::ReceivedRequest;
using kelp::testing::Reply;
using kelp::testing::Respond;
using kelp::testing::ScriptedServer;

using ExchangeTest = ExchangeFixture;

Reply ok(const ReceivedRequest&) { return Respond(200, "ok"); }

// The head of the one request `server` received, up to the blank line.
std::string onlyHead(const ScriptedServer& server) {
  auto reqs = server.Requests();
  if (reqs.size() != 1) return "requests: " + std::to_string(reqs.size());
  return reqs[0].raw.substr(0, reqs[0].raw.find("\r\n\r\n") + 4);
}

TEST_F(ExchangeTest, SendsTheRequestLineAndHeadersAsWritten) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    HeaderMap headers;
    std::string body;
    std::string head;  // with HOST for the server's address
  };
  const Case cases[] = {
      {"empty method is a bare GET",
       "",
       "/x?a=1&b=%20",
       {},
       "",
       "GET /x?a=1&b=%20 HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nAccept-Encoding: "
       "gzip\r\n\r\n"},
      {"names in byte order, values in order, one line each",
       "GET",
       "/",
       {{"X-B", {"2"}}, {"Accept", {"a", "b"}}, {"X-A", {"1"}}, {"x-a", {"lower"}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nAccept: a\r\nAccept: b\r\nX-A: "
       "1\r\nX-B: 2\r\n"
       "x-a: lower\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"line breaks in values become spaces, values trimmed",
       "GET",
       "/",
       {{"X-Multi", {"  one\r\ntwo\nthree\r  "}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nX-Multi: one  two three\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
      {"framing names never sent in any letter case, other names as written",
       "POST",
       "/",
       {{"Host", {"evil"}},
        {"Content-Length", {"99"}},
        {"Transfer-Encoding", {"chunked"}},
        {"Trailer", {"X"}},
        {"TRAILER", {"Y"}},
        {"X-Kept", {"1"}},
        {"content-length", {"100"}},
        {"host", {"evil.example"}},
        {"transfer-Encoding", {"chunked"}},
        {"x-kept", {"2"}}},
       "ab",
       "POST / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nContent-Length: 2\r\n"
       "X-Kept: 1\r\nx-kept: 2\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"User-Agent replaced by its first value",
       "GET",
       "/",
       {{"User-Agent", {"mine/1", "second"}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: mine/1\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"empty User-Agent sends none, other case is a plain line",
       "GET",
       "/",
       {{"User-Agent", {""}}, {"user-agent", {"x"}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nuser-agent: x\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"body with its length",
       "POST",
       "/p",
       {{"Content-Type", {"application/json"}}},
       "{\"a\":1}",
       "POST /p HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nContent-Length: 7\r\n"
       "Content-Type: application/json\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"zero length for an empty DELETE",
       "DELETE",
       "/d",
       {},
       "",
       "DELETE /d HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nContent-Length: 0\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
      {"HEAD asks for no gzip and sends no length",
       "HEAD",
       "/h",
       {},
       "",
       "HEAD /h HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\n\r\n"},
      {"own Accept-Encoding replaces gzip",
       "GET",
       "/",
       {{"Accept-Encoding", {"br"}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nAccept-Encoding: br\r\n\r\n"},
      {"Range asks for no gzip",
       "GET",
       "/",
       {{"Range", {"bytes=0-1"}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nRange: bytes=0-1\r\n\r\n"},
      {"other-case accept-encoding does not",
       "GET",
       "/",
       {{"accept-encoding", {"br"}}},
       "",
       "GET / HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\naccept-encoding: br\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ok);
    Request req{c.method, server.Url(c.path), c.headers, c.body};
    auto resp = Send(req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    std::string want = c.head;
    want.replace(want.find("HOST"), 4, server.HostPort());
    EXPECT_EQ(onlyHead(server), want);
    EXPECT_EQ(server.Requests()[0].body, c.body);
  }
}

TEST_F(ExchangeTest, SendsUserInformationAsBasicCredentialsOnly) {
  struct Case {
    const char* name;
    std::string userinfo;  // before the '@'
    HeaderMap headers;
    std::string head;  // with HOST for the server's address
  };
  const Case cases[] = {
      {"percent-decoded user and password",
       "us%65r:p%40ss:w",
       {},
       "GET /x HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\n"
       "Authorization: Basic dXNlcjpwQHNzOnc=\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"a user without a password",
       "user",
       {},
       "GET /x HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\n"
       "Authorization: Basic dXNlcjo=\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"in its place among the caller's names",
       "u:pw",
       {{"Accept", {"a"}}, {"X-A", {"1"}}},
       "GET /x HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\nAccept: a\r\n"
       "Authorization: Basic dTpwdw==\r\nX-A: 1\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"the caller's own Authorization wins",
       "u:pw",
       {{"Authorization", {"Bearer t"}}},
       "GET /x HTTP/1.1\r\nHost: HOST\r\nUser-Agent: kelp/0.1\r\n"
       "Authorization: Bearer t\r\nAccept-Encoding: gzip\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ok);
    auto resp = Send(
        Request{"GET", "http://" + c.userinfo + "@" + server.HostPort() + "/x", c.headers, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    std::string want = c.head;
    want.replace(want.find("HOST"), 4, server.HostPort());
    EXPECT_EQ(onlyHead(server), want);
  }
}

TEST_F(ExchangeTest, RefusesBadHeadersBeforeConnecting) {
  struct Case {
    const char* name;
    HeaderMap headers;
    std::string error;
  };
  const Case cases[] = {
      {"name with a colon", {{"Accept:", {"x"}}}, "invalid header name \"Accept:\""},
      {"name with a space", {{"X Y", {"x"}}}, "invalid header name \"X Y\""},
      {"empty name", {{"", {"x"}}}, "invalid header name \"\""},
      {"control character in a value",
       {{"X",
         {"a\x01"
          "b"}}},
       "invalid value for header \"X\": control character"},
      {"even in a header never sent",
       {{"Host", {"a\x7f"}}},
       "invalid value for header \"Host\": control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ok);
    auto resp = Send(Request{"GET", server.Url("/x"), c.headers, ""});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "GET " + server.Url("/x") + ": " + c.error);
    EXPECT_EQ(server.Connections(), 0);
  }
}

TEST_F(ExchangeTest, ReturnsStatusCanonicalHeadersAndBody) {
  ScriptedServer server([](const ReceivedRequest&) {
    return RawReply(
        "HTTP/1.1 404 Not Found\r\ncontent-type: text/plain\r\nx-MULTI: 1\r\nX-Multi: 2\r\n"
        "Transfer-Encoding: chunked\r\n\r\n4\r\nmiss\r\n0\r\n\r\n");
  });
  auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(resp->body, "miss");
  EXPECT_TRUE(resp->body_status.ok());
  HeaderMap want = {{"Content-Type", {"text/plain"}}, {"X-Multi", {"1", "2"}}};
  EXPECT_EQ(resp->headers, want);
}

TEST_F(ExchangeTest, ShowsTheFramingOfTheBodyAsReadNotAsSent) {
  struct Case {
    const char* name;
    std::string raw;
    HeaderMap headers;
  };
  const Case cases[] = {
      {"chunks undone",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       {}},
      {"equal lengths on two lines",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi",
       {{"Content-Length", {"2"}}}},
      {"equal lengths in one line",
       "HTTP/1.1 200 OK\r\nContent-Length: 2,2\r\n\r\nhi",
       {{"Content-Length", {"2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const ReceivedRequest&) { return RawReply(c.raw); });
    auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, "hi");
    EXPECT_EQ(resp->headers, c.headers);
  }
}

TEST_F(ExchangeTest, ConnectNamesHostAndPortAndEndsAtA2xxHead) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // A tunnel answer's framing is meaningless: the connection is the
      // tunnel from its blank line on, and it stays open.
      {"tunnel open", "HTTP/1.1 200 Connection established\r\nContent-Length: 100\r\n\r\n", 200,
       ""},
      {"refused with a body",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\nContent-Type: text/html\r\n\r\ndenied", 403,
       "denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const ReceivedRequest&) { return RawReply(c.raw); });
    auto resp = Send(Request{"CONNECT", server.Url("/ignored?x"), {{"X-A", {"1"}}}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(onlyHead(server), "CONNECT " + server.HostPort() +
                                    " HTTP/1.1\r\nHost: " + server.HostPort() +
                                    "\r\nUser-Agent: kelp/0.1\r\nContent-Length: 0\r\nX-A: "
                                    "1\r\nAccept-Encoding: gzip\r\n\r\n");
  }
  // The port is always given, also where the URL leaves it to the scheme.
  ScriptedServer proxy([](const ReceivedRequest&) { return RawReply("HTTP/1.1 200 OK\r\n\r\n"); });
  UseHttpProxy(proxy.Url("/"));
  auto resp = Send(Request{"CONNECT", "http://kelp.test", {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "kelp.test:80");
  EXPECT_EQ(reqs[0].Header("Host"), "kelp.test");
}

TEST_F(ExchangeTest, ASwitchOfProtocolsFailsAndTheUpgradeGoesOutAsWritten) {
  bool routed = false;
  Options opts;
  opts.route_body = [&routed](const Response&) {
    routed = true;
    return BodyRoute{};
  };
  for (const char* upgrade : {"websocket", "h2c", ""}) {
    SCOPED_TRACE(upgrade);
    ScriptedServer server([](const ReceivedRequest&) {
      return RawReply("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\nother bytes");
    });
    HeaderMap headers;
    if (*upgrade != '\0') headers = {{"Connection", {"Upgrade"}}, {"Upgrade", {upgrade}}};
    auto resp = Exchange(Request{"GET", server.Url("/ws"), headers, ""}, opts);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "GET " + server.Url("/ws") +
                                          ": the server switched protocols (101 Switching "
                                          "Protocols), which kelp does not speak");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].HeaderCount("Upgrade"), *upgrade != '\0' ? 1 : 0);
    if (*upgrade != '\0') {
      EXPECT_EQ(server.Requests()[0].Header("Upgrade"), upgrade);
    }
  }
  EXPECT_FALSE(routed);
}

TEST_F(ExchangeTest, ACutBodyIsAReadErrorWithWhatArrived) {
  ScriptedServer server([](const ReceivedRequest&) {
    return RawReply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
  });
  auto resp = Send(Request{"GET", server.Url("/cut"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "hello");
  EXPECT_EQ(
      resp->body_status.message(),
      "GET " + server.Url("/cut") + ": body cut short: connection closed after 5 of 10 bytes");
}

TEST_F(ExchangeTest, FailuresNameMethodUrlAndCause) {
  ClosedPort closed;
  std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
  ScriptedServer silent([](const ReceivedRequest&) { return RawReply(""); });
  struct Case {
    const char* name;
    Request req;
    std::string error;
  };
  const Case cases[] = {
      {"refused", {"", refused, {}, ""}, "GET " + refused + ": connection refused"},
      {"password hidden",
       {"POST", "http://user:secret@127.0.0.1:" + std::to_string(closed.port()) + "/", {}, ""},
       "POST http://user:***@127.0.0.1:" + std::to_string(closed.port()) + "/: connection refused"},
      {"no answer",
       {"GET", silent.Url("/"), {}, ""},
       "GET " + silent.Url("/") + ": server closed the connection without a response"},
      {"empty URL", {"GET", "", {}, ""}, "GET: empty URL"},
      {"file scheme",
       {"GET", "file:///etc/passwd", {}, ""},
       "GET file:///etc/passwd: unsupported protocol scheme \"file\""},
      {"no scheme",
       {"GET", "/just/a/path", {}, ""},
       "GET /just/a/path: URL has no scheme (http:// or https://)"},
      {"unparsable", {"GET", "http://[::1/", {}, ""}, "GET http://[::1/: invalid URL"},
      {"no host", {"GET", "http:///x", {}, ""}, "GET http:///x: missing host in URL"},
      {"bad port",
       {"GET", "http://127.0.0.1:99999/", {}, ""},
       "GET http://127.0.0.1:99999/: invalid port \"99999\" in URL"},
      {"bad method",
       {"GE T", "http://127.0.0.1/", {}, ""},
       "GE T http://127.0.0.1/: invalid method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = Send(c.req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), c.error);
  }
}

TEST_F(ExchangeTest, SendsTheUrlAsWrittenEncodingWhatThePathMayNotHold) {
  ScriptedServer server(ok);
  auto resp = Send(Request{"GET", server.Url("/a/\"q\"<>|\\^`/%2F?x={1}&y=ä&z=[%41]#f"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/a/%22q%22%3C%3E%7C%5C%5E%60/%2F?x={1}&y=%C3%A4&z=[%41]");
}

TEST_F(ExchangeTest, RefusesUrlsThatCannotBeSentAsWrittenBeforeConnecting) {
  ScriptedServer server(ok);
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"letters after the port", "http://127.0.0.1:" + port + "x/",
       "invalid port \"" + port + "x\" in URL"},
      {"two ports", "http://127.0.0.1:" + port + ":80/", "invalid port \"" + port + ":80\" in URL"},
      {"bad escape in the path", server.Url("/a%zz"), "invalid URL escape \"%zz\""},
      {"bad escape in the query", server.Url("/?q=100%"), "invalid URL escape \"%\""},
      {"control byte in the path", server.Url("/a\x1b[0m"), "invalid control character in URL"},
      {"control byte in the query", server.Url("/?a=\x7f"), "invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = Send(Request{"GET", c.url, {}, ""});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "GET " + Printable(c.url) + ": " + c.error);
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(ExchangeTest, ReadsALargeBodyWhole) {
  // Larger than a read buffer and than a body block, with and without a
  // known length, and after a head longer than the first read buffer.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  const std::string long_value(40000, 'v');
  struct Case {
    const char* name;
    bool chunked;
    bool long_head;
  };
  const Case cases[] = {
      {"known length", false, false},
      {"chunked", true, false},
      {"known length after a long head", false, true},
      {"chunked after a long head", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool chunked = c.chunked;
    ScriptedServer server([&](const ReceivedRequest&) {
      if (!chunked && !c.long_head) return Respond(200, big);
      if (!chunked) return Respond(200, big, {{"X-Long", long_value}});
      std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
      if (c.long_head) raw.append("X-Long: " + long_value + "\r\n");
      raw.append("\r\n");
      for (size_t i = 0; i < big.size(); i += 100000) {
        std::string part = big.substr(i, 100000);
        char size[32];
        (void)std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        raw.append(size).append(part).append("\r\n");
      }
      return RawReply(raw + "0\r\n\r\n");
    });
    auto resp = Send(Request{"GET", server.Url("/big"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
    EXPECT_TRUE(resp->body == big);
    if (c.long_head) {
      EXPECT_EQ(resp->headers["X-Long"], std::vector<std::string>{long_value});
    }
  }
}

TEST_F(ExchangeTest, DecodesGzipItAskedFor) {
  const std::string text = "a body that compresses well, " + std::string(5000, 'z');
  const std::string packed = Gzip(text);
  struct Case {
    const char* name;
    std::string raw;
    std::string body;
    HeaderMap headers;
  };
  const Case cases[] = {
      {"with a length",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(packed.size()) + "\r\nContent-Type: text/plain\r\n\r\n" + packed,
       text,
       {{"Content-Type", {"text/plain"}}}},
      {"chunked, two members in a row",
       "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             std::string two = packed + Gzip("second");
             char size[16];
             (void)std::snprintf(size, sizeof size, "%zx", two.size());
             return std::string(size) + "\r\n" + two + "\r\n0\r\n\r\n";
           }(),
       text + "second",
       {}},
      {"empty",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n",
       "",
       {{"Connection", {"close"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const ReceivedRequest&) { return RawReply(c.raw); });
    auto resp = Send(Request{"GET", server.Url("/z"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(resp->headers, c.headers);
  }
}

TEST_F(ExchangeTest, UndoesTheCodingsOfEveryLineWhenAllAreGzip) {
  const std::string text = "payload";
  const std::string once = Gzip(text);
  const std::string twice = Gzip(once);
  struct Case {
    const char* name;
    kelp::testing::Fields lines;  // Content-Encoding lines
    std::string sent;
    std::string body;  // as the caller gets it
    bool kept;         // Content-Encoding still shown
  };
  const Case cases[] = {
      {"x-gzip is gzip", {{"Content-Encoding", "x-gzip"}}, once, text, false},
      {"two lines",
       {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}},
       twice,
       text,
       false},
      {"one list", {{"Content-Encoding", "gzip, X-Gzip"}}, twice, text, false},
      {"identity is nothing", {{"Content-Encoding", "identity, gzip"}}, once, text, false},
      {"another coding leaves the body", {{"Content-Encoding", "gzip, br"}}, once, once, true},
      {"another coding on a line of its own",
       {{"Content-Encoding", "deflate"}, {"Content-Encoding", "gzip"}},
       once,
       once,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const ReceivedRequest&) { return Respond(200, c.sent, c.lines); });
    auto resp = Send(Request{"GET", server.Url("/z"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(resp->headers.count("Content-Encoding"), c.kept ? 1u : 0u);
  }
}

TEST_F(ExchangeTest, LeavesGzipAloneWhenTheCallerNegotiates) {
  const std::string packed = Gzip("payload");
  for (const char* name : {"Accept-Encoding", "Range"}) {
    SCOPED_TRACE(name);
    ScriptedServer server([&](const ReceivedRequest&) {
      return Respond(200, packed, {{"Content-Encoding", "gzip"}});
    });
    auto resp = Send(Request{"GET", server.Url("/z"), {{name, {"gzip"}}}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, packed);
    EXPECT_EQ(resp->headers["Content-Encoding"], std::vector<std::string>{"gzip"});
    EXPECT_EQ(resp->headers["Content-Length"],
              std::vector<std::string>{std::to_string(packed.size())});
  }
}

TEST_F(ExchangeTest, ReportsBrokenGzipAsABodyError) {
  const std::string packed = Gzip(std::string(100000, 'q'));
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"cut", packed.substr(0, packed.size() / 2), "gzip data cut short"},
      {"not gzip", "plain text", "invalid gzip data: incorrect header check"},
      {"garbage after a member", packed + "junk", "invalid gzip data: incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const ReceivedRequest&) {
      return Respond(200, c.body, {{"Content-Encoding", "gzip"}});
    });
    auto resp = Send(Request{"GET", server.Url("/z"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body_status.message(), "GET " + server.Url("/z") + ": " + c.error);
  }
}

}  // namespace
}  // namespace kelp::web

namespace kelp::web {
namespace {

// A sink that keeps nothing, counting what it is given.
struct DiscardingSink : ByteSink {
  bool Discards() const override { return true; }
  Status Write(std::string_view data) override {
    written += data.size();
    return Status::Ok();
  }
  size_t written = 0;
};

// A body of known length that goes to a sink keeping nothing is taken off
// the connection without being handed over, and still counted to its end;
// a chunked one is read as ever.
TEST_F(ExchangeTest, CountsABodyThatNothingKeepsWithoutReadingIt) {
  const std::string big(3 << 20, 'b');
  // 3 MiB is 0x300000 bytes, in one chunk.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n300000\r\n" + big + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    Reply reply;
    std::string body_error;  // empty: the body is whole
    bool read;               // every byte went through Write
  };
  const Case cases[] = {
      {"whole", Respond(200, big), "", false},
      {"cut short",
       RawReply("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n" + big.substr(0, 40000)),
       "body cut short: connection closed after 40000 of 5000000 bytes", false},
      {"chunked", RawReply(chunked), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const ReceivedRequest&) { return c.reply; });
    DiscardingSink sink;
    uint64_t counted = 0;
    Options opts;
    opts.route_body = [&](const Response&) { return BodyRoute{&sink, /*keep=*/false}; };
    opts.progress = [&](uint64_t received, std::optional<uint64_t>) { counted = received; };
    auto resp = Exchange(Request{"GET", server.Url("/"), {}, ""}, opts);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    if (c.body_error.empty()) {
      EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.error().message();
    } else {
      ASSERT_FALSE(resp->body_status.ok());
      EXPECT_EQ(resp->body_status.error().message(),
                "GET " + server.Url("/") + ": " + c.body_error);
    }
    EXPECT_EQ(counted, c.body_error.empty() ? big.size() : 40000u);
    if (c.read) {
      EXPECT_EQ(sink.written, big.size());
    } else {
      // At most what came with the head went through Write.
      EXPECT_LT(sink.written, 64u * 1024);
    }
  }
}

}  // namespace
}  // namespace kelp::web
