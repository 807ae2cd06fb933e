// Plunder rules beyond top-level strings: JSON pointers into the body, a
// header of the final answer and cookies set along the way, with the hold
// file before and after each run.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ReceivedRequest;
using testing::Respond;
using testing::ScriptedServer;
using testing::Wire;

class Captures : public KelpTest {
 protected:
  // A ship "prod" whose rules for quest `quest` are `rules` (JSON members),
  // a hold holding `hold`, and the quest: a GET of `path`.
  void setUp(const std::string& quest, const std::string& path, const std::string& rules,
             const std::string& hold) {
    conf("ships/prod.json", "{\"crew\":{\"base\":\"" + server_.Url("") + "\"},\"plunder\":{\"" +
                                quest + "\":{" + rules + "}}}");
    conf("holds/prod.json", hold);
    conf("quests/" + quest, "GET {{.Crew.base}}" + path + "\n");
  }
  ScriptedServer server_;
};

TEST_F(Captures, PointersTakeNestedValuesAsText) {
  server_.On("/login", Respond(200, R"({"user":{"id":42,"admin":false,"roles":["a", "b"]},)"
                                    R"("items":[{"id":"x"},{"id":"y"}],"token":"t",)"
                                    R"("a/b":{"~":"esc"},"gone":null})"));
  setUp("login", "/login",
        R"("id":"/user/id","admin":"/user/admin","roles":"/user/roles","second":"/items/1/id",)"
        R"("esc":"/a~1b/~0","plain":"token","gone":"/gone","none":"/items/5/id")",
        R"({"gone":"old","none":"old","other":"kept"})");
  auto r = run({"login", "prod", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("holds/prod.json"),
            R"({"admin":"false","esc":"esc","id":"42","other":"kept","plain":"t",)"
            R"("roles":"[\"a\",\"b\"]","second":"y"})"
            "\n");
  // A top-level list counts as one value, whatever the Content-Type says.
  server_.On("/list", Respond(200, R"([{"id":"first"}])", {{"Content-Type", "text/html"}}));
  setUp("list", "/list", R"("first":"/0/id","plain":"0")", "{}");
  r = run({"list", "prod", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("holds/prod.json"), "{\"first\":\"first\"}\n");
}

TEST_F(Captures, PointersTakeNothingFromABodyThatIsNotOneValue) {
  server_.On("/two", Respond(200, R"({"id":"1"} {"id":"2"})"));
  setUp("two", "/two", R"("id":"/id","plain":"id")", R"({"id":"old"})");
  auto r = run({"two", "prod", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The plain key reads the first value, as it always has.
  EXPECT_EQ(read("holds/prod.json"), "{\"id\":\"old\",\"plain\":\"1\"}\n");
}

TEST_F(Captures, APaginationLoopEndsWhenTheCursorIsNull) {
  server_.On("/page", [](const ReceivedRequest& s) {
    if (s.target == "/page") return Respond(200, R"({"items":[1],"next":"p2"})");
    if (s.target == "/page?c=p2") return Respond(200, R"({"items":[2],"next":"p3"})");
    return Respond(200, R"({"items":[3],"next":null})");
  });
  setUp("page", "/page{{with .Hold.next}}?c={{.}}{{end}}", R"("next":"/next")", "{}");
  int pages = 0;
  for (bool more = true; more && pages < 10;) {
    auto r = run({"page", "prod", "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    ++pages;
    more = run({"-h", "prod", "next"}).status == 0;
  }
  EXPECT_EQ(pages, 3);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[1].target, "/page?c=p2");
  EXPECT_EQ(requests[2].target, "/page?c=p3");
  EXPECT_EQ(read("holds/prod.json"), "{}\n");
}

TEST_F(Captures, CookiesOfEveryAnswerAndHeadersOfTheLast) {
  server_.On("/login", Respond(302, "",
                               {{"Location", "/home"},
                                {"Set-Cookie", "session=abc123; Path=/; HttpOnly"},
                                {"Set-Cookie", "theme=dark"}}));
  server_.On("/home", Respond(200, "{}",
                              {{"X-Request-Id", "r-7"},
                               {"Set-Cookie", "theme=light; Max-Age=60"},
                               {"Set-Cookie", "old=; Max-Age=0"},
                               {"Set-Cookie", "older=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}}));
  setUp("login", "/login",
        R"("sid":"cookie:session","theme":"cookie:theme","old":"cookie:old",)"
        R"("older":"cookie:older","absent":"cookie:none","rid":"header:x-request-id",)"
        R"("where":"header:Location")",
        R"({"absent":"a","old":"o","older":"o2","where":"w"})");
  auto r = run({"login", "prod", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Location was the redirect's header, not the final answer's.
  EXPECT_EQ(read("holds/prod.json"), R"({"absent":"a","rid":"r-7","sid":"abc123","theme":"light"})"
                                     "\n");
}

TEST_F(Captures, AnErrorAnswerKeepsTheOldToken) {
  server_.On("/refresh", Respond(401, R"({"token":null,"error":"expired"})",
                                 {{"Set-Cookie", "session=; Max-Age=0"}}));
  setUp("refresh", "/refresh",
        R"("token":"/token","sid":"cookie:session","rid":"header:X-Request-Id",)"
        R"("error":"error")",
        R"({"rid":"r","sid":"s","token":"good"})");
  auto r = run({"refresh", "prod", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"token\":null,\"error\":\"expired\"}\n");
  // The plain key still captures from an error answer, as it always has.
  EXPECT_EQ(read("holds/prod.json"), R"({"error":"expired","rid":"r","sid":"s","token":"good"})"
                                     "\n");
}

TEST_F(Captures, ALineBreakInAHeaderOrPointerValueIsNotStored) {
  server_.On("/v", Respond(200, R"({"v":"a\nb"})"));
  setUp("v", "/v", R"("v":"/v")", R"({"v":"old"})");
  auto r = run({"v", "prod", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Warning: the value captured for hold key \"v\" holds a line break and was not "
            "stored\n");
  EXPECT_EQ(read("holds/prod.json"), "{\"v\":\"old\"}\n");
}

TEST_F(Captures, AValueOverTheLimitIsNotStored) {
  struct Case {
    const char* name;
    std::string body;
    std::string err;
    std::string hold;
  };
  const std::string max(65536, 'a');
  const Case cases[] = {
      {"a string at the limit", R"({"token":")" + max + R"("})", "",
       R"({"other":"kept","token":")" + max + "\"}\n"},
      {"a string past it", R"({"token":")" + max + R"(b"})",
       "Warning: the value captured for hold key \"token\" is 65537 bytes, more than 65536, and "
       "was not stored\n",
       "{\"other\":\"kept\",\"token\":\"old\"}\n"},
      {"a list past it", R"({"list":[")" + max + R"("]})",
       "Warning: the value captured for hold key \"token\" is 65540 bytes, more than 65536, and "
       "was not stored\n",
       "{\"other\":\"kept\",\"token\":\"old\"}\n"},
  };
  std::string body;
  server_.On("/big", [&body](const ReceivedRequest&) { return Respond(200, body); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    body = c.body;
    const bool list = c.body.find("list") != std::string::npos;
    setUp("big", "/big", list ? R"("token":"/list")" : R"("token":"token")",
          R"({"other":"kept","token":"old"})");
    auto r = run({"big", "prod", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read("holds/prod.json"), c.hold);
  }
}

// A string member of 256 MiB and a list of 40 MB that a pointer reaches:
// both are counted as they pass, to the byte, and neither is held. The body
// goes out in pieces and kelp's output to /dev/null, so that only the scan
// could hold it.
TEST_F(Captures, AHugeValueIsCountedNotKept) {
  const std::string element = R"("0123456789abcdef", )";
  constexpr size_t kElements = size_t{1} << 21;
  constexpr size_t kToken = size_t{256} << 20;
  const std::string open = R"({"list":[)";
  const std::string middle = R"(0],"token":")";
  const std::string close = R"("})";
  testing::ServerOptions options;
  options.script = [&](Wire& w) {
    if (!w.ReadUntil("\r\n\r\n")) return;
    const size_t length =
        open.size() + kElements * element.size() + middle.size() + kToken + close.size();
    std::string elements;
    for (size_t i = 0; i < kElements / 32; ++i) elements += element;
    const std::string letters(size_t{1} << 20, 'a');
    bool ok =
        w.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + open);
    for (int i = 0; ok && i < 32; ++i) ok = w.Write(elements);
    ok = ok && w.Write(middle);
    for (size_t at = 0; ok && at < kToken; at += letters.size()) ok = w.Write(letters);
    if (ok && w.Write(close)) w.Finish();
  };
  ScriptedServer server(options);
  conf("ships/prod.json", "{\"crew\":{\"base\":\"" + server.Url("") +
                              R"("},"plunder":{"big":{"token":"token","list":"/list"}}})");
  conf("holds/prod.json", R"({"list":"old","token":"old"})");
  conf("quests/big", "GET {{.Crew.base}}/big\n");
  testing::RunOptions o;
  o.args = {"big", "prod", "x"};
  o.stdout_file = "/dev/null";
  malloc_trim(0);
  const testing::RunResult r = runWith(o);
  EXPECT_EQ(r.status, 0) << r.err;
  // "[", the elements without their spaces, "0]".
  const size_t list = 1 + kElements * (element.size() - 1) + 2;
  EXPECT_EQ(r.err, "Warning: the value captured for hold key \"list\" is " + std::to_string(list) +
                       " bytes, more than 65536, and was not stored\n"
                       "Warning: the value captured for hold key \"token\" is 268435456 bytes, "
                       "more than 65536, and was not stored\n");
  EXPECT_EQ(read("holds/prod.json"), "{\"list\":\"old\",\"token\":\"old\"}\n");
  if (!kSanitized) {
    EXPECT_LT(r.max_rss_kb, 16 * 1024);
  }
}

}  // namespace
}  // namespace kelp::e2e
