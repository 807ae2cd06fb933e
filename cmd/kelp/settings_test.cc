// The settings read from the environment: which variable wins, and which
// values are refused before anything is sent.
#include "cmd/kelp/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kelp {
namespace {

// An environment of exactly these variables.
struct FakeEnv {
  std::map<std::string, std::string> vars;

  Result<Settings> Read() const {
    return ReadSettings([this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    });
  }
};

TEST(Settings, ProxyAndTrustVariablesUpperCaseFirstEmptyAsUnset) {
  FakeEnv env{{{"http_proxy", "http://lower:1"},
               {"HTTP_PROXY", "http://upper:2"},
               {"HTTPS_PROXY", ""},
               {"https_proxy", "http://lower:3"},
               {"no_proxy", "x.test"},
               {"SSL_CERT_DIR", "/a:/b"},
               {"SSL_CERT_FILE", ""}}};
  auto s = env.Read();
  ASSERT_TRUE(s.ok()) << s.error().message();
  const web::Options& c = s->client;
  EXPECT_EQ(c.proxies.http, "http://upper:2");
  EXPECT_EQ(c.proxies.http_var, "HTTP_PROXY");
  EXPECT_EQ(c.proxies.https, "http://lower:3");
  EXPECT_EQ(c.proxies.https_var, "https_proxy");
  EXPECT_EQ(c.proxies.no_proxy, "x.test");
  EXPECT_EQ(c.tls.cert_dir, "/a:/b");
  EXPECT_EQ(c.tls.cert_file, "");
}

}  // namespace
}  // namespace kelp
