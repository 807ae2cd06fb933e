#include <gtest/gtest.h>

#include <string>

#include "internal/testing/http_server.h"
#include "internal/web/exchange.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

using kelp::testing::ReceivedRequest;
using kelp::testing::Respond;
using kelp::testing::ScriptedServer;

using RedirectTest = ExchangeFixture;

// Answers /start with `status` and `location` (none when empty), and
// anything else with 200 "done".
ScriptedServer::Handler redirector(int status, std::string location) {
  return [status, location](const ReceivedRequest& r) {
    if (r.target != "/start") return Respond(200, "done");
    if (location.empty()) return Respond(status, "moved");
    return Respond(status, "moved", {{"Location", location}});
  };
}

TEST_F(RedirectTest, FollowsWithTheMethodAndBodyEachStatusAsks) {
  struct Case {
    const char* name;
    int status;
    std::string method;
    std::string body;
    std::string next_method;
    std::string next_body;
    std::optional<std::string> next_length;  // Content-Length on the second request
    bool content_headers;                    // kept on the second request
  };
  const Case cases[] = {
      {"301 POST becomes GET", 301, "POST", "data", "GET", "", std::nullopt, false},
      {"302 PUT becomes GET", 302, "PUT", "data", "GET", "", std::nullopt, false},
      {"303 DELETE becomes GET", 303, "DELETE", "", "GET", "", std::nullopt, false},
      {"303 HEAD stays HEAD", 303, "HEAD", "", "HEAD", "", std::nullopt, true},
      {"302 GET stays GET", 302, "GET", "", "GET", "", std::nullopt, true},
      {"307 POST keeps method and body", 307, "POST", "data", "POST", "data", "4", true},
      {"308 PUT keeps method and body", 308, "PUT", "data", "PUT", "data", "4", true},
      {"307 empty PATCH keeps its zero length", 307, "PATCH", "", "PATCH", "", "0", true},
  };
  const char* const content_names[] = {"Content-Type", "content-encoding", "Content-Language",
                                       "CONTENT-LOCATION"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(redirector(c.status, "/end?x=1"));
    Request req{c.method, server.Url("/start"), {{"X-Keep", {"yes"}}}, c.body};
    for (const char* name : content_names) req.headers[name] = {"v"};
    auto resp = Send(req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, c.next_method == "HEAD" ? "" : "done");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[1].method, c.next_method);
    EXPECT_EQ(reqs[1].target, "/end?x=1");
    EXPECT_EQ(reqs[1].body, c.next_body);
    EXPECT_EQ(reqs[1].Header("Content-Length"), c.next_length);
    EXPECT_EQ(reqs[1].Header("X-Keep"), "yes");
    for (const char* name : content_names) {
      EXPECT_EQ(reqs[0].HeaderCount(name), 1) << name;
      EXPECT_EQ(reqs[1].HeaderCount(name), c.content_headers ? 1 : 0) << name;
    }
    EXPECT_EQ(reqs[1].Header("Referer"), server.Url("/start"));
    EXPECT_FALSE(reqs[0].Header("Referer").has_value());
  }
}

TEST_F(RedirectTest, ALocationlessAnswerIsReturnedOnlyFor307And308) {
  // Without the header, or with an empty one: an empty Location names nothing.
  const std::string empty_location =
      "HTTP/1.1 STATUS Moved\r\nLocation: \r\nContent-Length: 5\r\n\r\nmoved";
  for (bool empty : {false, true}) {
    const auto answer = [&](int status) {
      return [=](const ReceivedRequest&) {
        if (!empty) return Respond(status, "moved");
        std::string raw = empty_location;
        raw.replace(raw.find("STATUS"), 6, std::to_string(status));
        return kelp::testing::RawReply(raw);
      };
    };
    for (int status : {307, 308}) {
      SCOPED_TRACE(std::to_string(status) + (empty ? " empty" : " none"));
      ScriptedServer server(answer(status));
      auto resp = Send(Request{"POST", server.Url("/start"), {}, "x"});
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->status, status);
      EXPECT_EQ(resp->body, "moved");
      EXPECT_EQ(server.Requests().size(), 1u);
    }
    for (int status : {301, 302, 303}) {
      SCOPED_TRACE(std::to_string(status) + (empty ? " empty" : " none"));
      ScriptedServer server(answer(status));
      auto resp = Send(Request{"GET", server.Url("/start"), {}, ""});
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "GET " + server.Url("/start") + ": " +
                                            std::to_string(status) +
                                            " response without a Location header");
      EXPECT_EQ(server.Requests().size(), 1u);
    }
  }
}

TEST_F(RedirectTest, SendsAtMostTenRequests) {
  // /hop/N redirects to /hop/N+1 until N reaches `last`, which answers.
  for (int redirects : {9, 10}) {
    SCOPED_TRACE(redirects);
    ScriptedServer server([redirects](const ReceivedRequest& r) {
      int n = std::stoi(r.target.substr(5));
      if (n == redirects) return Respond(200, "arrived");
      return Respond(302, "", {{"Location", "/hop/" + std::to_string(n + 1)}});
    });
    auto resp = Send(Request{"GET", server.Url("/hop/0"), {}, ""});
    EXPECT_EQ(server.Requests().size(), 10u);
    if (redirects == 9) {
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->body, "arrived");
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(),
                "GET " + server.Url("/hop/9") + ": stopped after 10 redirects");
    }
  }
}

TEST_F(RedirectTest, ResolvesRelativeLocations) {
  struct Case {
    const char* location;
    const char* target;
  };
  const Case cases[] = {
      {"sibling", "/dir/sibling"},
      {"../up?q=1", "/up?q=1"},
      {"//127.0.0.1:PORT/other", "/other"},
      {"?only=query", "/dir/start?only=query"},
      {"/with space#frag", "/with%20space"},
      {"/files/a%2Fb.txt", "/files/a%2Fb.txt"},
      {"%2e%2e/%3B%3D%40%26%2C%2B", "/dir/%2e%2e/%3B%3D%40%26%2C%2B"},
      {"../../../a", "/a"},
      {"/{x}|\"y\"?q=[1]", "/%7Bx%7D%7C%22y%22?q=[1]"},
      {"/\\evil.example/x", "/%5Cevil.example/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::string location;
    ScriptedServer server([&location](const ReceivedRequest& r) {
      if (r.target == "/dir/start") return Respond(302, "", {{"Location", location}});
      return Respond(200, "done");
    });
    location = c.location;
    if (auto at = location.find("PORT"); at != std::string::npos) {
      location.replace(at, 4, std::to_string(server.port()));
    }
    auto resp = Send(Request{"GET", server.Url("/dir/start"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, c.target);
  }
}

TEST_F(RedirectTest, RefusesTargetsThatAreNotHttp) {
  struct Case {
    const char* location;
    std::string cause;
  };
  const Case cases[] = {
      {"file:///etc/passwd",
       "redirect to file:///etc/passwd: unsupported protocol scheme \"file\""},
      {"ftp://user:pw@example.com/",
       "redirect to ftp://user:***@example.com/: unsupported protocol scheme \"ftp\""},
      {"http://[broken/", "redirect to http://[broken/: invalid URL"},
      {"http://127.0.0.1:80x/", "redirect to http://127.0.0.1:80x/: invalid port \"80x\" in URL"},
      {"/a%zz", "redirect to /a%zz: invalid URL escape \"%zz\""},
      {"javascript:alert(1)",
       "redirect to javascript:alert(1): unsupported protocol scheme \"javascript\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server(redirector(302, c.location));
    auto resp = Send(Request{"GET", server.Url("/start"), {}, ""});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "GET " + server.Url("/start") + ": " + c.cause);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST_F(RedirectTest, RefersWithTheNormalisedUrl) {
  ScriptedServer server(redirector(302, "/end"));
  auto resp = Send(
      Request{"GET", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/start#f", {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Header("Referer"), server.Url("/start"));
}

TEST_F(RedirectTest, RefersToAnotherOriginWithTheOriginAlone) {
  ScriptedServer far(redirector(302, "/end"));
  std::string location;
  ScriptedServer near([&location](const ReceivedRequest& r) {
    if (r.target.starts_with("/start")) return Respond(302, "", {{"Location", location}});
    return Respond(200, "done");
  });
  struct Case {
    const char* name;
    std::string location;
    std::string referer;  // on the second request
    const ScriptedServer* to;
  };
  const std::string from = near.Url("/start?access_token=SECRET");
  const Case cases[] = {
      {"same origin: the whole URL", "/next?x=1", from, &near},
      {"another port: the origin", far.Url("/next?x=1"), near.Url("/"), &far},
      {"another host: the origin", "http://localhost:" + std::to_string(far.port()) + "/next",
       near.Url("/"), &far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    location = c.location;
    const size_t before = c.to->Requests().size();
    auto resp = Send(Request{"GET", from, {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    auto reqs = c.to->Requests();
    ASSERT_GT(reqs.size(), before);
    EXPECT_EQ(reqs[before + (c.to == &near ? 1 : 0)].Header("Referer"), c.referer);
  }
}

TEST_F(RedirectTest, KeepsTheCallersOwnReferer) {
  ScriptedServer server(redirector(302, "/end"));
  auto resp = Send(Request{"GET", server.Url("/start"), {{"Referer", {"mine"}}}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].HeaderCount("Referer"), 1);
  EXPECT_EQ(reqs[1].Header("Referer"), "mine");
}

}  // namespace
}  // namespace kelp::web
