#include "internal/web/url.h"

#include <gtest/gtest.h>

namespace kelp::web {
namespace {

TEST(RedactUrl, HidesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://user:secret@host/x", "http://user:***@host/x"},
      {"https://user:p@ss:w@host:8443", "https://user:***@host:8443"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host/path@with:colon", "http://host/path@with:colon"},
      {"http://host/?q=a:b@c", "http://host/?q=a:b@c"},
      {"http://:pw@host/", "http://:***@host/"},
      {"not a url:pw@x", "not a url:pw@x"},
      {"http://u:pw@[::1/broken", "http://u:***@[::1/broken"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactUrl(c.in), c.out) << c.in;
}

TEST(ParseTarget, SplitsWhatARequestNeeds) {
  auto t = ParseTarget("HTTPS://User:pw@API.Example.com:8443?q=1#frag");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_TRUE(t->https);
  EXPECT_EQ(t->host, "api.example.com");
  EXPECT_EQ(t->port, 8443);
  EXPECT_EQ(t->authority, "API.Example.com:8443");
  EXPECT_EQ(t->path, "/?q=1");
  EXPECT_EQ(t->Referer(), "HTTPS://API.Example.com:8443?q=1");
  EXPECT_EQ(t->HostPort(), "api.example.com:8443");

  auto v6 = ParseTarget("http://[::1]/a");
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  EXPECT_EQ(v6->host, "::1");
  EXPECT_TRUE(v6->host_is_ip);
  EXPECT_EQ(v6->port, 80);
  EXPECT_EQ(v6->authority, "[::1]");
  EXPECT_EQ(v6->HostPort(), "[::1]:80");
}

TEST(IsSameOrSubdomain, AcceptsTheNameAndNamesBelowIt) {
  EXPECT_TRUE(IsSameOrSubdomain("example.com", "example.com"));
  EXPECT_TRUE(IsSameOrSubdomain("a.b.example.com", "example.com"));
  EXPECT_FALSE(IsSameOrSubdomain("badexample.com", "example.com"));
  EXPECT_FALSE(IsSameOrSubdomain("example.com", "api.example.com"));
  EXPECT_FALSE(IsSameOrSubdomain("1::1", "::1"));
}

}  // namespace
}  // namespace kelp::web
