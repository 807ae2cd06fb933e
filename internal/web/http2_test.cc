// HTTP/2 against servers scripted frame by frame: how a stream may end, and
// when the request's body may go out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testing/http_server.h"
#include "internal/web/exchange.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

using kelp::testing::H2FrameBytes;
using kelp::testing::H2HeaderBlock;
using kelp::testing::ScriptedServer;
using kelp::testing::ServerOptions;
using kelp::testing::Wire;

// Servers put this in their first SETTINGS frame; the window test announces 4 bytes, and one
// failure case a value above the allowed 2^31-1.
constexpr uint16_t kInitialWindowSize = 4;  // SETTINGS_INITIAL_WINDOW_SIZE
constexpr uint32_t kFlowControlError = 3;

// Big-endian, as HTTP/2 sends its integers: u32(0x7fffffff) is 7f ff ff ff. The braced chars make
// a string of exactly four bytes, so u32(0) keeps its zero bytes instead of ending at the first.
std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// One whole header block in a single frame, since END_HEADERS is set on each call. Stream 1 is the
// first a client opens, so it carries the one request of a fresh connection. The stream stays open
// unless `flags` has END_STREAM.
std::string headers(const kelp::testing::Fields& fields, uint8_t flags = 0) {
  return H2FrameBytes({kelp::testing::kH2Headers,
                       static_cast<uint8_t>(flags | kelp::testing::kH2EndHeaders), 1,
                       H2HeaderBlock(fields)});
}
std::string data(const std::string& bytes, uint8_t flags = 0) {
  return H2FrameBytes({kelp::testing::kH2Data, flags, 1, bytes});
}
// The payload of RST_STREAM is just the error code, such as 0 for NO_ERROR or 8 for CANCEL.
std::string reset(uint32_t code) {
  return H2FrameBytes({kelp::testing::kH2RstStream, 0, 1, u32(code)});
}

class Http2Test : public ExchangeFixture {
 protected:
  // The client trusts the same shared CA that h2() takes the servers' TLS settings from, so the
  // handshakes can succeed.
  void SetUp() override {
    ExchangeFixture::SetUp();
    client.tls.cert_file = SharedCa().ca_file();
  }
  // The scripts passed here capture locals of the tests by reference, so declare those locals
  // before the ScriptedServer: they must outlive it.
  static ServerOptions h2(std::function<void(Wire&)> script) {
    ServerOptions o;
    o.tls = SharedCa().server();
    o.h2 = true;
    o.script = std::move(script);
    return o;
  }
};

// The head arrives whole in each case, so Send succeeds with status 200, and what went wrong with
// the body shows only in body_status.
TEST_F(Http2Test, AStreamThatEndsShortOfItsBodyIsAReadError) {
  constexpr uint8_t kEnd = kelp::testing::kH2EndStream;
  struct Case {
    const char* name;
    std::string length;  // the head's content-length, when not empty
    std::string frames;  // after the head
    std::string body_status;
  };
  // Only END_STREAM completes a body, so a reset with NO_ERROR still counts as cut short. Where a
  // length was given, the bytes must match it: "abc" against 10 is "3 of 10 bytes", and against 2
  // it is too long.
  const Case cases[] = {
      {"reset with NO_ERROR before the end", "", data("part") + reset(0),
       "body cut short: stream reset (NO_ERROR)"},
      {"reset with CANCEL before the end", "", data("part") + reset(8),
       "body cut short: stream reset (CANCEL)"},
      {"fewer bytes than the length", "10", data("abc", kEnd),
       "body cut short: stream ended after 3 of 10 bytes"},
      {"more bytes than the length", "2", data("abc", kEnd),
       "body longer than its Content-Length of 2 bytes"},
      {"the whole body", "3", data("ab") + data("c", kEnd), ""},
      {"a whole body without a length", "", data("ab") + data("c", kEnd), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelp::testing::Fields head = {{":status", "200"}};
    if (!c.length.empty()) head.emplace_back("content-length", c.length);
    ScriptedServer server(h2([&](Wire& w) {
      if (!kelp::testing::ReadH2Request(w)) return;
      w.Write(headers(head) + c.frames);
      w.Finish();
    }));
    auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    // An empty string stands for success on both sides, so one comparison covers good and bad
    // endings. Errors carry the method and URL in front of the cause.
    EXPECT_EQ(resp->body_status.ok() ? "" : resp->body_status.message(),
              c.body_status.empty() ? "" : "GET " + server.Url("/") + ": " + c.body_status);
    if (c.body_status.empty()) {
      EXPECT_EQ(resp->body, "abc");
    }
  }
}

// A head of 100 KB on the wire that decodes to 400 MB: one 4000-byte
// entry put into the compression table, then named again and again.
TEST_F(Http2Test, AHeadIsBoundedAsDecoded) {
  // In the literal below, 7f a1 1e is the value's length in HPACK's 7-bit prefix form: 127 + 33 +
  // 30 * 128 = 4000. The entry counts as 5 + 4000 + 32 = 4037 bytes, which fits the default table
  // of 4096; a larger one would not be stored, and the references to it would fail to decode.
  std::string block = "\x88";  // :status 200
  // Literal with incremental indexing, new name "x-big", 4000-byte value.
  block += std::string("\x40\x05x-big\x7f\xa1\x1e", 10) + std::string(4000, 'v');
  std::string frames;
  // 0xbe is 0x80 | 62, and 62 is the first index after the 61 static entries, where the newest
  // dynamic entry sits. Each of these bytes therefore decodes to a field of 4005 bytes.
  const std::string refs(100000, '\xbe');  // the entry just added, by index
  // Without END_HEADERS the block goes on in CONTINUATION frames, which must follow with no other
  // frame between them.
  frames += H2FrameBytes({kelp::testing::kH2Headers, 0, 1, block});
  // Pieces of 16000 stay below the default frame limit of 16384. The 100000 bytes make seven
  // frames; the last starts at 96000, holds 4000 bytes and alone carries END_HEADERS.
  for (size_t at = 0; at < refs.size(); at += 16000) {
    const bool last = at + 16000 >= refs.size();
    frames += H2FrameBytes({kelp::testing::kH2Continuation,
                            static_cast<uint8_t>(last ? kelp::testing::kH2EndHeaders : 0), 1,
                            refs.substr(at, 16000)});
  }
  ScriptedServer server(h2([&](Wire& w) {
    if (!kelp::testing::ReadH2Request(w)) return;
    w.Write(frames + data("ok", kelp::testing::kH2EndStream));
    w.Finish();
  }));
  auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
  // The limit is met while the head is still being read, so the whole exchange fails and there is
  // no response to hold a body_status.
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "GET " + server.Url("/") + ": response head too large");
}

// Each failure says what was wrong and whose doing it was: what kelp found
// wrong in the server's frames and fields, and what the server itself said
// when it ended the connection.
TEST_F(Http2Test, FailuresBlameTheSideThatBrokeTheRules) {
  using kelp::testing::H2Frame;
  const auto frame = [](uint8_t type, uint32_t stream, std::string payload) {
    return H2FrameBytes(H2Frame{type, 0, stream, std::move(payload)});
  };
  constexpr uint8_t kPriority = 2;
  constexpr uint8_t kPushPromise = 5;
  const std::string protocol = "HTTP/2 protocol error from the server: ";
  struct Case {
    const char* name;
    std::string frames;  // after the client's request
    std::string cause;
  };
  // Both windows start at 65535, so adding 0x7fffffff passes 2^31-1. PRIORITY takes five bytes:
  // the stream depended on, here 1 itself, and a weight. GOAWAY names the last stream the server
  // handled, then an error code: with 0, stream 1 was surely not processed and the message says
  // so; with 1 it may have been, so the message leaves that out.
  const Case cases[] = {
      {"a window grown past 2^31-1", frame(kelp::testing::kH2WindowUpdate, 0, u32(0x7fffffff)),
       protocol + "WINDOW_UPDATE overflows the window"},
      {"a stream window grown past 2^31-1",
       frame(kelp::testing::kH2WindowUpdate, 1, u32(0x7fffffff)),
       protocol + "WINDOW_UPDATE overflows the window"},
      {"a zero increment", frame(kelp::testing::kH2WindowUpdate, 0, u32(0)),
       protocol + "WINDOW_UPDATE: window_size_increment == 0"},
      {"a SETTINGS value out of range",
       frame(kelp::testing::kH2Settings, 0,
             kelp::testing::H2SettingsPayload({{kInitialWindowSize, 0x80000000}})),
       protocol + "SETTINGS: too large SETTINGS_INITIAL_WINDOW_SIZE"},
      {"a stream that depends on itself", frame(kPriority, 1, u32(1) + "\x10"),
       protocol + "PRIORITY makes a stream depend on itself"},
      {"a push though push is off", frame(kPushPromise, 1, u32(2) + H2HeaderBlock({})),
       protocol + "PUSH_PROMISE: push disabled"},
      {"DATA on a stream never opened", frame(kelp::testing::kH2Data, 3, "x"),
       protocol + "DATA: stream in idle"},
      {"an upper-case name", headers({{":status", "200"}, {"X-Up", "1"}}),
       protocol + "upper-case header name in the answer"},
      {"a pseudo-header after a field", headers({{"x-a", "1"}, {":status", "200"}}),
       protocol + "pseudo-header field after a regular one in the answer"},
      {"a connection header", headers({{":status", "200"}, {"connection", "close"}}),
       protocol + "connection-specific header \"connection\" in the answer"},
      {"a switch of protocols", headers({{":status", "101"}}),
       protocol + ":status 101 in the answer, which HTTP/2 does not allow"},
      {"the server's GOAWAY before the stream",
       frame(kelp::testing::kH2Goaway, 0, u32(0) + u32(2) + "overloaded"),
       "the server ended the connection (INTERNAL_ERROR: overloaded); the request was not "
       "processed"},
      {"the server's GOAWAY after the stream without an answer",
       frame(kelp::testing::kH2Goaway, 0, u32(1) + u32(0)),
       "the server ended the connection (NO_ERROR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(h2([&](Wire& w) {
      if (!kelp::testing::ReadH2Request(w)) return;
      w.Write(c.frames);
      w.Finish();
    }));
    auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
    ASSERT_FALSE(resp.ok()) << resp->status;
    EXPECT_EQ(resp.error().message(), "GET " + server.Url("/") + ": " + c.cause);
  }
}

TEST_F(Http2Test, AnHttp1AnswerAfterChoosingHttp2IsTheServersFault) {
  ScriptedServer server(h2([](Wire& w) {
    char buf[256];
    // Wait for the client's first bytes before answering; 0 means it has gone.
    if (w.Read(buf, sizeof buf) == 0) return;
    w.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    w.Finish();
  }));
  auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
  ASSERT_FALSE(resp.ok()) << resp->status;
  EXPECT_EQ(resp.error().message(),
            "GET " + server.Url("/") + ": the server answered in HTTP/1.1 after choosing HTTP/2");
}

TEST_F(Http2Test, ATrailerAnnouncementIsNoHeaderOfTheAnswer) {
  constexpr uint8_t kEnd = kelp::testing::kH2EndStream;
  ScriptedServer server(h2([&](Wire& w) {
    if (!kelp::testing::ReadH2Request(w)) return;
    // The header block after the DATA is the trailer section, and it ends the stream. X-A checks
    // that ordinary fields of the head still come through, under their canonical names.
    w.Write(headers({{":status", "200"}, {"trailer", "x-sum"}, {"x-a", "1"}}) + data("abc") +
            headers({{"x-sum", "42"}}, kEnd));
    w.Finish();
  }));
  auto resp = Send(Request{"GET", server.Url("/"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  ASSERT_TRUE(resp->body_status.ok()) << resp->body_status.message();
  EXPECT_EQ(resp->body, "abc");
  EXPECT_EQ(resp->headers.count("Trailer"), 0U);
  EXPECT_EQ(resp->headers.count("X-Sum"), 0U);
  EXPECT_EQ(resp->headers.count("X-A"), 1U);
}

// A server that holds the client to the small window it announces from the
// moment it sends its SETTINGS, as some do: DATA beyond it resets the stream.
TEST_F(Http2Test, SendsTheBodyOnlyWithinTheWindowTheServerAnnounced) {
  const std::string body = "a request body larger than the window";
  ScriptedServer server(
      nullptr, h2([&](Wire& w) {
        // The connection preface that a client sends before its first frame is 24 bytes long.
        if (!w.ReadExactly(24)) return;
        // The client's frames up to its request head come
        // before anything from this server.
        for (;;) {
          auto f = kelp::testing::ReadH2Frame(w);
          if (!f) return;
          if (f->type == kelp::testing::kH2Headers) break;
        }
        w.Write(H2FrameBytes({kelp::testing::kH2Settings, 0, 0,
                              kelp::testing::H2SettingsPayload({{kInitialWindowSize, 4}})}) +
                H2FrameBytes({kelp::testing::kH2Settings, kelp::testing::kH2Ack, 0, ""}));
        // The server's own count of what the client may still send on the stream. A client that
        // relied on the default window and sent all 37 bytes at once would take it to 4 - 37 = -33
        // and be reset.
        int64_t window = 4;
        std::string got;
        for (;;) {
          auto f = kelp::testing::ReadH2Frame(w);
          if (!f) return;
          // Other frames, such as the client's acknowledgement of the SETTINGS, don't count
          // against the window.
          if (f->type != kelp::testing::kH2Data) continue;
          window -= static_cast<int64_t>(f->payload.size());
          if (window < 0) {
            w.Write(reset(kFlowControlError));
            w.Finish();
            return;
          }
          got += f->payload;
          if ((f->flags & kelp::testing::kH2EndStream) != 0) break;
          // Give back just what was used, so the window returns to 4 and the body needs at least
          // ten DATA frames. An empty frame gets no update, because an increment of 0 is a
          // protocol error. Only stream 1 is topped up: the connection's own window of 65535 is
          // ample for 37 bytes.
          if (!f->payload.empty()) {
            window += static_cast<int64_t>(f->payload.size());
            w.Write(H2FrameBytes({kelp::testing::kH2WindowUpdate, 0, 1,
                                  u32(static_cast<uint32_t>(f->payload.size()))}));
          }
        }
        w.Write(headers({{":status", "200"}}) + data("got " + got, kelp::testing::kH2EndStream));
        w.Finish();
      }));
  auto resp = Send(Request{"POST", server.Url("/up"), {}, body});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_TRUE(resp->body_status.ok()) << resp->body_status.message();
  // The echo shows that the pieces arrived complete and in order.
  EXPECT_EQ(resp->body, "got " + body);
}

}  // namespace
}  // namespace kelp::web
