// Runs against servers that break HTTP on purpose: bodies cut short or
// malformed, oversized heads, endless redirects and answers, odd bytes, deep
// JSON. Whatever the server does, kelp ends cleanly: a failed exchange is one
// error line on standard error, status 1 and an untouched hold.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

#include "internal/testing/gzip.h"
#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::Gzip;
using testing::RawReply;
using testing::Reply;
using testing::ScriptedServer;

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
  void aim(const ScriptedServer& server) {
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
  const std::string gz = Gzip(kNew);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
  struct Case {
    const char* name;
    Reply reply;
    std::string cause;  // in the error line, after the method and URL
  };
  const Case cases[] = {
      {"body cut short against its Content-Length",
       RawReply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"t\":\"new\"}"), "body cut short"},
      {"chunk size that is not hexadecimal",
       RawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"t\":\r\nzz\r\n"),
       "malformed chunked body"},
      {"chunk size beyond 64 bits",
       RawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx"),
       "malformed chunked body"},
      {"chunk longer than its size",
       RawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"),
       "malformed chunked body"},
      {"chunked body without its last chunk",
       RawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n{\"t\":\"new\"}\r\n"),
       "body cut short"},
      {"gzip body that is no gzip", RawReply(answer("not gzip!", "Content-Encoding: gzip\r\n")),
       "gzip"},
      {"gzip body with a wrong checksum", RawReply(answer(bad_crc, "Content-Encoding: gzip\r\n")),
       "gzip"},
      {"gzip body without its trailer",
       RawReply(answer(gz.substr(0, gz.size() - 8), "Content-Encoding: gzip\r\n")), "gzip"},
      {"header line of more than 1 MiB",
       RawReply(answer(kNew, "X-Big: " + std::string((1 << 20) + 16, 'a') + "\r\n")), "too large"},
      {"control bytes in a header name", RawReply(answer(kNew, bytes("X-\x1b[2J\0: 1\r\n"))),
       "bad header line"},
      {"redirect loop", RawReply("HTTP/1.1 302 Found\r\nLocation: /t\r\nContent-Length: 0\r\n\r\n"),
       "redirects"},
      {"redirect to file:///etc/passwd",
       RawReply("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"),
       "unsupported protocol scheme \"file\""},
      {"redirect to javascript:",
       RawReply("HTTP/1.1 302 Found\r\nLocation: javascript:alert(1)\r\nContent-Length: 0\r\n\r\n"),
       "redirect to javascript:alert(1): unsupported protocol scheme \"javascript\""},
      {"connection reset mid-body",
       RawReply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"t\":\"new\"", Reply::End::kReset),
       "body cut short"},
      {"no answer at all", RawReply(""), "without a response"},
      {"HTTP/2 where a status line should be",
       RawReply(bytes("\0\0\x06\x04\0\0\0\0\0\0\x03\0\0\0\x64")),
       "the server speaks HTTP/2 without TLS, which kelp does not use; use https"},
      {"status line that is no HTTP", RawReply("\x1b]0;owned\x07SSH-2.0\r\n\r\n"), "status line"},
      {"control bytes in a Content-Length",
       RawReply("HTTP/1.1 200 OK\r\nContent-Length: 1\x1b[2J\r\n\r\nx"), "Content-Length"},
      {"control bytes in a Transfer-Encoding",
       RawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: x\x1b[2J\r\n\r\n"), "transfer encoding"},
      {"control bytes in a chunk size",
       RawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\x1b[2J\r\n"),
       "malformed chunked body"},
      {"control bytes in a redirect target",
       RawReply("HTTP/1.1 302 Found\r\nLocation: /a\x1b[2J\r\nContent-Length: 0\r\n\r\n"),
       "invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const testing::ReceivedRequest&) { return c.reply; });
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
      EXPECT_EQ(server.Requests().size(), 10u);
    }
  }
}

TEST_F(Hostile, AnswerThatNeverEndsIsKilledAtTheTimeLimit) {
  ScriptedServer server([](const testing::ReceivedRequest&) {
    return RawReply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"t\":\"new\"",
                    Reply::End::kHoldOpen);
  });
  aim(server);
  testing::RunOptions o;
  o.args = {"t"};
  o.timeout_ms = 2000;
  auto r = runWith(o);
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
      // Every gzip coding undone, whatever lines or names list them.
      {"gzip twice, on two lines, one of them x-gzip",
       answer(Gzip(Gzip(kNew)), "Content-Encoding: x-gzip\r\nContent-Encoding: identity, gzip\r\n"),
       kNew, "{\"t\":\"new\"}\n"},
      // Too deep to be JSON kelp reads: printed, nothing captured.
      {"lists nested 100 000 deep", answer(deep_lists), deep_lists, kHold},
      {"objects nested 100 000 deep", answer(deep_objects), deep_objects, kHold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const testing::ReceivedRequest&) { return RawReply(c.bytes); });
    aim(server);
    auto r = run({"t"});
    expectNoCrash(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.body + "\n") << r.out.substr(0, 200);
    EXPECT_EQ(read("holds/default.json"), c.hold);
  }
}

TEST_F(Hostile, OnATerminalWhatIsPrintedAboutTheTransferIsEscapedAndTheBodyIsNot) {
  // OSC that retitles, BEL, CSI as C1 in UTF-8 and as a raw byte, and a byte
  // that is no UTF-8 at all.
  const std::string evil = bytes(
      "a\x1b]0;pwned\x07"
      "b\xc2\x9b"
      "2J\x9b"
      "c\xff");
  const std::string shown = "a\\x1b]0;pwned\\x07b\\xc2\\x9b2J\\x9bc\\xff";
  const std::string body = bytes("body\x1b[2J\x9b");
  ScriptedServer server([&](const testing::ReceivedRequest& r) {
    if (r.target == "/bad")
      return RawReply("HTTP/1.1 200 OK\r\nContent-Length: 1" + evil + "\r\n\r\n");
    return RawReply(answer(body, "X-Evil: " + evil + "\r\n"));
  });
  conf("quests/t", "GET " + server.Url("/t") + "\n");
  conf("quests/bad", "GET " + server.Url("/bad") + "\n");
  conf("ships/s.json", "{}");
  conf("holds/s.json", "{\"k\":\"\\u001b]0;x\\u0007\\u009b\"}\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string terminal;  // what the terminal shows
    std::string piped;     // standard output to a pipe
  };
  const Case cases[] = {
      {"-v lines", {"-v", "t"}, "X-Evil [" + shown + "]\n", "X-Evil [" + evil + "]\n"},
      {"-h value", {"-h", "s", "k"}, "\\x1b]0;x\\x07\\xc2\\x9b\n", bytes("\x1b]0;x\x07\xc2\x9b\n")},
      {"error line",
       {"bad"},
       "GET " + server.Url("/bad") + ": malformed response: invalid Content-Length \"1" + shown +
           "\"\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = runOnTerminal(c.args);
    auto p = run(c.args);
    if (c.args[0] == "-v") {
      // The headers come first, in whatever order; the body follows unchanged.
      EXPECT_NE(t.out.find(c.terminal), std::string::npos) << t.out;
      EXPECT_NE(p.out.find(c.piped), std::string::npos) << p.out;
      EXPECT_TRUE(t.out.ends_with("\n" + body + "\n")) << t.out;
      EXPECT_TRUE(p.out.ends_with("\n" + body + "\n")) << p.out;
      EXPECT_EQ(t.out.find('\x1b'), t.out.size() - body.size() + 3);  // only the body's
    } else {
      EXPECT_EQ(t.out, c.terminal);
      EXPECT_EQ(p.out, c.piped);
    }
  }
  // The trace of the heads is about the transfer too.
  auto traced = runOnTerminal({"t"}, {{"KELP_TRACE", "1"}});
  EXPECT_NE(traced.out.find("< X-Evil: " + shown + "\n"), std::string::npos) << traced.out;
  EXPECT_EQ(traced.out.find('\x1b'), traced.out.size() - body.size() + 3);  // only the body's
  // To a pipe too, an error line shows a C1 byte and invalid UTF-8 escaped.
  EXPECT_EQ(run({"bad"}).err, "GET " + server.Url("/bad") +
                                  ": malformed response: invalid Content-Length \"1" + shown +
                                  "\"\n");
}

TEST_F(Hostile, NulInAHeaderValueIsNotPassedOn) {
  // A NUL in a field value is invalid: the message is refused, or the NUL
  // becomes a space before anyone sees the value.
  ScriptedServer server([](const testing::ReceivedRequest&) {
    return RawReply(answer(kNew, bytes("X-Odd: a\0b\r\n")));
  });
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
