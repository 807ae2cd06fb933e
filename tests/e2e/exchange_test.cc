// The exchange as a run shows it: what reaches the server for the request
// line a quest writes, what -v shows of the answer, the wire forms of a
// URL's host and user information, and the messages for URLs that cannot be
// sent.
#include <gtest/gtest.h>

#include <string>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::RawReply;
using testing::ReceivedRequest;
using testing::ScriptedServer;

using Exchange = KelpTest;

// Runs quests against scripted servers on the local machine and compares what kelp sent and
// printed with exact text. A test writes a quest whose URL points at its server, runs it, and then
// reads the requests the server kept. URLs that cannot be sent are checked by their messages
// alone, and there no connection may be made. The later tests cover how an answer's framing is
// shown, the CONNECT form, a request through a proxy, and a redirect between two servers.
TEST_F(Exchange, AUrlHoldingAMissingValueSaysSo) {
  ScriptedServer server([](const ReceivedRequest&) { return RawReply("HTTP/1.1 200 OK\r\n\r\n"); });
  // The ship has no base_url, so a quest using it gets a missing value; literal is a real value
  // that merely looks like one.
  conf("ships/prod.json", "{\"crew\": {\"user\": \"alice\", \"literal\": \"<no value>\"}}");
  struct Case {
    const char* name;
    std::string quest;
    std::vector<std::string> args;
    std::string err;
  };
  // A missing value keeps its text whole in the URL, blank included, and earns the longer message.
  // The same text from a real value is cut at the blank like anything typed, so "GET <no value>/x"
  // has the URL "<no". A missing value outside the URL does not change the message.
  const Case cases[] = {
      {"crew value missing",
       "POST {{.Crew.base_url}}/login\n{}\n",
       {"q", "prod", "x"},
       "URL \"<no value>/login\" has no scheme: a value it uses is missing from the ship or "
       "hold\n"},
      {"hold value missing, twice",
       "GET {{.Hold.scheme}}{{.Hold.host}}/x HTTP/1.1\n",
       {"q", "prod", "x"},
       "URL \"<no value><no value>/x\" has no scheme: a value it uses is missing from the ship or "
       "hold\n"},
      {"password hidden",
       "GET {{.Hold.scheme}}://u:secret@127.0.0.1/\n",
       {"q", "prod", "x"},
       "URL \"<no value>://u:***@127.0.0.1/\" has no scheme: a value it uses is missing from the "
       "ship or hold\n"},
      {"argument missing, no ship",
       "GET {{.Args.Arg3}}/x\n",
       {"q"},
       "URL \"<no value>/x\" has no scheme: a value it uses is missing from the ship or hold\n"},
      {"no scheme written", "GET /x\n", {"q"}, "GET /x: URL has no scheme (http:// or https://)\n"},
      {"user information typed without a scheme, password hidden",
       "GET alice:s3cr3t@127.0.0.1/\n",
       {"q"},
       "GET alice:***@127.0.0.1/: unsupported protocol scheme \"alice\"\n"},
      // A value that holds the text a missing value prints is no missing value.
      {"crew value holding the missing value's text",
       "GET {{.Crew.literal}}/x\n",
       {"q", "prod", "x"},
       "GET <no: URL has no scheme (http:// or https://)\n"},
      {"missing value in a header only",
       "X-A: {{.Hold.a}}\nGET /x\n",
       {"q", "prod", "x"},
       "GET /x: URL has no scheme (http:// or https://)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", c.quest);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(Exchange, VerboseShowsTheFramingOfTheBodyAsRead) {
  struct Case {
    const char* name;
    std::string raw;
    std::string out;
  };
  // The first body is one chunk of 2 bytes, "hi", ended by the chunk of size 0; its
  // Transfer-Encoding is not shown because the body printed is already decoded. Neither body ends
  // in a newline, so the last one in the output is added by the run.
  const Case cases[] = {
      {"chunks undone",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       "X-A [1]\nhi\n"},
      {"one length said twice",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi",
       "Content-Length [2]\nhi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to c, which is fine because the server ends with this turn of the loop.
    ScriptedServer server([&](const ReceivedRequest&) { return RawReply(c.raw); });
    conf("quests/q", "Accept-Encoding: identity\nGET " + server.Url("/") + "\n");
    auto r = run({"-v", "q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The answer has no Content-Length, which for other methods would mean a body up to the close of
// the connection. For CONNECT a 200 has no body, so the run must finish after the head.
TEST_F(Exchange, ConnectAsksForATunnelAndEndsAtItsHead) {
  ScriptedServer server([](const ReceivedRequest&) {
    return RawReply("HTTP/1.1 200 Connection established\r\nX-Via: test\r\n\r\n");
  });
  conf("quests/q", "CONNECT http://" + server.HostPort() + "/path/ignored\n");
  auto r = run({"-v", "q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "X-Via [test]\n\n");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The text up to the first line end is the request line; its target is host and port only, with
  // the path dropped.
  EXPECT_EQ(reqs[0].raw.substr(0, reqs[0].raw.find("\r\n")),
            "CONNECT " + server.HostPort() + " HTTP/1.1");
}

TEST_F(Exchange, AUnicodeHostAndUserInformationGoOutInTheirWireForms) {
  ScriptedServer proxy([](const ReceivedRequest&) { return RawReply("HTTP/1.1 204 OK\r\n\r\n"); });
  // The literal is split because a hex escape takes in every hex digit after it: the c of "cher"
  // would become part of \xBC.
  conf("quests/q",
       "GET http://user:p%40ss@b\xC3\xBC"
       "cher.kelp.test/x\n");
  // Going through the proxy spares the test from resolving the host name, and makes the request
  // line carry the whole URL. The user information must be gone from that URL and appear only in
  // the Authorization header, with %40 decoded to @.
  auto r = run({"q"}, {{"HTTP_PROXY", "http://" + proxy.HostPort()}});
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // base64("user:p@ss")
  EXPECT_EQ(reqs[0].raw,
            "GET http://xn--bcher-kva.kelp.test/x HTTP/1.1\r\nHost: xn--bcher-kva.kelp.test\r\n"
            "User-Agent: kelp/0.1\r\nAuthorization: Basic dXNlcjpwQHNz\r\n"
            "Accept-Encoding: gzip\r\n\r\n");
}

// What a quest writes goes out as a server can take it, and a redirect to
// another server takes along only what belongs there.
TEST_F(Exchange, ARedirectedPostGoesOutFramedOnceAndCarriesNothingOfTheFirstSite) {
  // Declared before near, whose handler refers to it, so it is also destroyed after near.
  ScriptedServer far([](const ReceivedRequest&) { return RawReply("HTTP/1.1 204 OK\r\n\r\n"); });
  ScriptedServer near([&far](const ReceivedRequest&) {
    return RawReply("HTTP/1.1 303 See Other\r\nLocation: " + far.Url("/end") +
                    "\r\nContent-Length: 0\r\n\r\n");
  });
  // The quest sets framing and host headers itself, in mixed case, to show that they are matched
  // without regard to case and replaced by the run's own.
  conf("quests/q",
       "content-type: text/plain\ncontent-length: 100\nhost: evil.example\n"
       "TRANSFER-ENCODING: chunked\nX-Trace: 1\n"
       "POST " +
           near.Url("/items/<id>\\/{a|b}%2F?access_token=SECRET&w={x}") + "\nab\n");
  auto r = run({"q"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto first = near.Requests();
  ASSERT_EQ(first.size(), 1u);
  // In the path, characters a URL may not hold are escaped while the written %2F is kept, neither
  // decoded nor escaped again. The query goes out as typed, braces included.
  EXPECT_EQ(first[0].target, "/items/%3Cid%3E%5C/%7Ba%7Cb%7D%2F?access_token=SECRET&w={x}");
  EXPECT_EQ(first[0].HeaderCount("Host"), 1);
  EXPECT_EQ(first[0].Header("Host"), near.HostPort());
  EXPECT_EQ(first[0].HeaderCount("Content-Length"), 1);
  // The length of "ab": the quest's final newline is not part of the body, and the 100 it claims
  // is not used.
  EXPECT_EQ(first[0].Header("Content-Length"), "2");
  EXPECT_EQ(first[0].HeaderCount("Transfer-Encoding"), 0);
  EXPECT_EQ(first[0].body, "ab");
  auto second = far.Requests();
  ASSERT_EQ(second.size(), 1u);
  // A 303 turns the POST into a GET without a body, so the headers that describe a body must go as
  // well.
  EXPECT_EQ(second[0].method, "GET");
  EXPECT_EQ(second[0].HeaderCount("Content-Type"), 0);
  EXPECT_EQ(second[0].HeaderCount("Content-Length"), 0);
  EXPECT_EQ(second[0].Header("X-Trace"), "1");
  // Only the root of the first site is named, so neither its path nor its query reaches the second
  // server.
  EXPECT_EQ(second[0].Header("Referer"), near.Url("/"));
}

}  // namespace
}  // namespace kelp::e2e
