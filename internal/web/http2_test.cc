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

constexpr uint16_t kInitialWindowSize = 4;  // SETTINGS_INITIAL_WINDOW_SIZE
constexpr uint32_t kFlowControlError = 3;

std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

std::string headers(const kelp::testing::Fields& fields, uint8_t flags = 0) {
  return H2FrameBytes({kelp::testing::kH2Headers,
                       static_cast<uint8_t>(flags | kelp::testing::kH2EndHeaders), 1,
                       H2HeaderBlock(fields)});
}
std::string data(const std::string& bytes, uint8_t flags = 0) {
  return H2FrameBytes({kelp::testing::kH2Data, flags, 1, bytes});
}
std::string reset(uint32_t code) {
  return H2FrameBytes({kelp::testing::kH2RstStream, 0, 1, u32(code)});
}

class Http2Test : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    client.tls.cert_file = SharedCa().ca_file();
  }
  static ServerOptions h2(std::function<void(Wire&)> script) {
    ServerOptions o;
    o.tls = SharedCa().server();
    o.h2 = true;
    o.script = std::move(script);
    return o;
  }
};

TEST_F(Http2Test, AStreamThatEndsShortOfItsBodyIsAReadError) {
  constexpr uint8_t kEnd = kelp::testing::kH2EndStream;
  struct Case {
    const char* name;
    std::string length;  // the head's content-length, when not empty
    std::string frames;  // after the head
    std::string body_status;
  };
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
    EXPECT_EQ(resp->body_status.ok() ? "" : resp->body_status.message(),
              c.body_status.empty() ? "" : "GET " + server.Url("/") + ": " + c.body_status);
    if (c.body_status.empty()) {
      EXPECT_EQ(resp->body, "abc");
    }
  }
}

TEST_F(Http2Test, ATrailerAnnouncementIsNoHeaderOfTheAnswer) {
  constexpr uint8_t kEnd = kelp::testing::kH2EndStream;
  ScriptedServer server(h2([&](Wire& w) {
    if (!kelp::testing::ReadH2Request(w)) return;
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
        int64_t window = 4;
        std::string got;
        for (;;) {
          auto f = kelp::testing::ReadH2Frame(w);
          if (!f) return;
          if (f->type != kelp::testing::kH2Data) continue;
          window -= static_cast<int64_t>(f->payload.size());
          if (window < 0) {
            w.Write(reset(kFlowControlError));
            w.Finish();
            return;
          }
          got += f->payload;
          if ((f->flags & kelp::testing::kH2EndStream) != 0) break;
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
  EXPECT_EQ(resp->body, "got " + body);
}

}  // namespace
}  // namespace kelp::web
