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
      {"alice:s3cr3t@host/", "alice:***@host/"},
      {"alice:s3c/r3t@host/x", "alice:***@host/x"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"http://u:pw@[::1/broken", "http://u:***@[::1/broken"},
      {"http://user:se#cret@host/x", "http://user:***@host/x"},
      {"http://user:s?e/c#r@e@t@host:8080/x?q@y", "http://user:***@host:8080/x?q@y"},
      {"http://user:se/cret@host/a@b", "http://user:***@host/a@b"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"http://user@host:8080/a@b", "http://user@host:8080/a@b"},
      {"http://host:x/no-at", "http://host:x/no-at"},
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
  EXPECT_EQ(t->Referer(), "https://api.example.com:8443/?q=1");
  EXPECT_EQ(t->HostPort(), "api.example.com:8443");

  auto v6 = ParseTarget("http://[::1]/a");
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  EXPECT_EQ(v6->host, "::1");
  EXPECT_TRUE(v6->host_is_ip);
  EXPECT_EQ(v6->port, 80);
  EXPECT_EQ(v6->authority, "[::1]");
  EXPECT_EQ(v6->HostPort(), "[::1]:80");
}

TEST(ParseTarget, UsesOneDecodedAsciiFormOfTheHost) {
  struct Case {
    const char* name;
    const char* url;
    const char* host;       // for DNS, SNI and the certificate check; empty: refused
    const char* authority;  // the Host header
    const char* zone;
    bool host_is_ip;
  };
  const Case cases[] = {
      {"ASCII as written", "http://API.Example.com:81/", "api.example.com", "API.Example.com:81",
       "", false},
      {"a Unicode name",
       "http://b\xC3\xBC"
       "cher.kelp.test/",
       "xn--bcher-kva.kelp.test", "xn--bcher-kva.kelp.test", "", false},
      {"upper case mapped",
       "http://B\xC3\x9C"
       "CHER.kelp.test:8080/",
       "xn--bcher-kva.kelp.test", "xn--bcher-kva.kelp.test:8080", "", false},
      {"non-transitional: sharp s stays", "http://fa\xC3\x9F.de/", "xn--fa-hia.de", "xn--fa-hia.de",
       "", false},
      {"escaped Unicode decoded once", "http://b%C3%BCcher.kelp.test/", "xn--bcher-kva.kelp.test",
       "xn--bcher-kva.kelp.test", "", false},
      {"escaped ASCII decoded once", "http://a%2Db.kelp.test%2525/", "", "", "", false},
      {"escaped ASCII", "http://a%2Db.kelp.test/", "a-b.kelp.test", "a-b.kelp.test", "", false},
      {"an escaped address is an address", "http://127.0.0.%31:8080/", "127.0.0.1",
       "127.0.0.1:8080", "", true},
      {"an IPv6 zone is for connecting only", "http://[fe80::1%25eth0]:8080/", "fe80::1",
       "[fe80::1]:8080", "eth0", true},
      {"a zone decoded once", "http://[fe80::1%25%65th%2530]/", "fe80::1", "[fe80::1]", "eth%30",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseTarget(c.url);
    if (*c.host == '\0') {
      EXPECT_FALSE(t.ok());
      continue;
    }
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->authority, c.authority);
    EXPECT_EQ(t->zone, c.zone);
    EXPECT_EQ(t->host_is_ip, c.host_is_ip);
    EXPECT_EQ(t->text, c.url);
  }
}

TEST(ParseTarget, RefusesHostsNoNameCanBe) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"http://a%2Fb.kelp.test/", "invalid host name \"a/b.kelp.test\" in URL"},
      {"http://a%00b/", "invalid host name \"a\\x00b\" in URL"},
      {"http://a%zzb/", "invalid URL escape in host \"a%zzb\""},
      {"http://\xE2\x98\x95.kelp.test/",
       "invalid host name \"\xE2\x98\x95.kelp.test\": string contains a disallowed character"},
      {"http://-b\xC3\xBC.kelp.test/",
       "invalid host name \"-b\xC3\xBC.kelp.test\": string start/ends with forbidden hyphen"},
      {"http://[fe80::1%25]/", "invalid IPv6 zone in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = ParseTarget(c.url);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.error);
  }
}

TEST(ParseTarget, SendsThePathAndQueryAsWritten) {
  struct Case {
    const char* name;
    const char* url;
    const char* path;
  };
  const Case cases[] = {
      {"no path", "http://h", "/"},
      {"query only", "http://h?a=1", "/?a=1"},
      {"fragment dropped", "http://h/p?q#frag", "/p?q"},
      {"characters a path may not hold are encoded there, not in the query",
       "http://h/a\"<>[]|\\^`{}?x={1}&y=[2]|\"<\\",
       "/a%22%3C%3E[]%7C%5C%5E%60%7B%7D?x={1}&y=[2]|\"<\\"},
      {"a missing value's text", "http://h/items/<no value>", "/items/%3Cno%20value%3E"},
      {"escapes beside encoded characters kept", "http://h/%2F{a}%7b", "/%2F%7Ba%7D%7b"},
      {"escapes kept as written, case included", "http://h/a%2Fb%2e%2E/%7e?q=%26%3D%2b",
       "/a%2Fb%2e%2E/%7e?q=%26%3D%2b"},
      {"dot segments kept", "http://h/a/./b/../c", "/a/./b/../c"},
      {"bytes outside ASCII encoded", "http://h/\xC3\xA4?\xE2\x82\xAC", "/%C3%A4?%E2%82%AC"},
      {"spaces encoded", "http://h/a b?c d", "/a%20b?c%20d"},
      {"empty port", "http://h:/x", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseTarget(c.url);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->path, c.path);
  }
}

TEST(ParseTarget, RefusesWhatCannotBeSentAsWritten) {
  struct Case {
    const char* name;
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"port with a letter after it", "http://h:8080x/", "invalid port \"8080x\" in URL"},
      {"port without a path after it", "http://h:8080x", "invalid port \"8080x\" in URL"},
      {"two ports", "http://h:80:443/", "invalid port \"80:443\" in URL"},
      {"IPv6 port with a letter", "http://[::1]:8x/", "invalid port \"8x\" in URL"},
      {"port out of range", "http://h:65536/", "invalid port \"65536\" in URL"},
      {"port zero", "http://h:0/", "invalid port \"0\" in URL"},
      {"password with a raw slash, not echoed", "http://h:pa/ss@other/x", "invalid port in URL"},
      {"bad escape in the path", "http://h/a%zz", "invalid URL escape \"%zz\""},
      {"bad escape in the query", "http://h/?q=%zz", "invalid URL escape \"%zz\""},
      {"half an escape at the end", "http://h/?q=%4", "invalid URL escape \"%4\""},
      {"lone percent", "http://h/100%", "invalid URL escape \"%\""},
      {"control byte in the path", "http://h/a\x01", "invalid control character in URL"},
      {"tab in the query", "http://h/?a\tb", "invalid control character in URL"},
      {"DEL in the query", "http://h/?a\x7f", "invalid control character in URL"},
      {"line feed in the fragment", "http://h/#a\nb", "invalid control character in URL"},
      {"host missing", "http:///x", "missing host in URL"},
      {"no authority", "http:x", "missing host in URL"},
      {"unclosed IPv6 literal", "http://[::1/", "invalid URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseTarget(c.url);
    ASSERT_FALSE(t.ok()) << t->path;
    EXPECT_EQ(t.error().message(), c.error);
  }
}

TEST(ResolveLocation, FollowsTheReferenceRulesKeepingEscapes) {
  struct Case {
    const char* location;
    const char* resolved;
  };
  // The examples of RFC 3986, section 5.4, then escapes and dots that must
  // survive as written.
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"HTTPS://Other:8443/x/../y", "HTTPS://Other:8443/y"},
      {"/files/a%2Fb.txt", "http://a/files/a%2Fb.txt"},
      {"/q?a=%3B%3D%40%26%2C%2B", "http://a/q?a=%3B%3D%40%26%2C%2B"},
      {"%2e%2e/x", "http://a/b/c/%2e%2e/x"},
      {"/%2E./x/.%2e", "http://a/%2E./x/.%2e"},
      {"/a\"{b}|c", "http://a/a\"{b}|c"},
  };
  auto base = ParseTarget("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok()) << base.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto t = ResolveLocation(*base, c.location);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->text, c.resolved);
  }
}

TEST(ResolveLocation, EncodesWhatAPathMayNotHold) {
  auto base = ParseTarget("http://h/x/y");
  ASSERT_TRUE(base.ok()) << base.error().message();
  auto t = ResolveLocation(*base, "/\\evil.example/x?a=\\");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->host, "h");
  EXPECT_EQ(t->path, "/%5Cevil.example/x?a=\\");
}

TEST(ResolveLocation, ChecksTheResultAsAnyUrl) {
  auto base = ParseTarget("http://h/x/y");
  ASSERT_TRUE(base.ok()) << base.error().message();
  struct Case {
    const char* location;
    const char* error;
  };
  const Case cases[] = {
      {"http://h:8080x/", "invalid port \"8080x\" in URL"},
      {"//h:80:443/", "invalid port \"80:443\" in URL"},
      {"/a%zz", "invalid URL escape \"%zz\""},
      {"?q=%g0", "invalid URL escape \"%g0\""},
      {"/a\x01b", "invalid control character in URL"},
      {"ftp://h/", "unsupported protocol scheme \"ftp\""},
      {"javascript:alert(1)", "unsupported protocol scheme \"javascript\""},
      {"data:text/html,hi", "unsupported protocol scheme \"data\""},
      {"MailTo:someone@example.com", "unsupported protocol scheme \"mailto\""},
      {"http:/..//other/x", "missing host in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto t = ResolveLocation(*base, c.location);
    ASSERT_FALSE(t.ok()) << t->text;
    EXPECT_EQ(t.error().message(), c.error);
  }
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
