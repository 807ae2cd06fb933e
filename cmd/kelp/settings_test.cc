// The settings read from the environment: which variable wins, and which
// values are refused before anything is sent.
#include "cmd/kelp/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelp {
namespace {

// An environment of exactly these variables.
struct FakeEnv {
  std::map<std::string, std::string> vars;

  // The pointers in envp point into the strings of entries, so entries is filled completely before
  // the first c_str() is taken and outlives the call. A map holds each name once, so a test of
  // repeated names has to build its array by hand.
  Result<Settings> Read() const {
    std::vector<std::string> entries;
    entries.reserve(vars.size());
    for (const auto& [name, value] : vars)
      entries.push_back(std::string(name).append("=").append(value));
    std::vector<const char*> envp;
    envp.reserve(entries.size() + 1);
    for (const std::string& e : entries) envp.push_back(e.c_str());
    // The readers stop at this null pointer, as they have no other count of the entries.
    envp.push_back(nullptr);
    return ReadSettings(envp.data());
  }
};

TEST(Settings, ProxyAndTrustVariablesUpperCaseFirstEmptyAsUnset) {
  // The map yields HTTP_PROXY before http_proxy whatever the order here, but the choice comes from
  // the name list given to firstSet. The empty HTTPS_PROXY is passed over, so https_var names the
  // lower-case variable.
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

TEST(Settings, TheFirstEntryOfANameCountsAndOthersAreIgnored) {
  // KELP_RETRYX, NOEQUALS and K= get past the first-letter filter; the missing '=' or the
  // comparison of the whole name drops them.
  const char* envp[] = {"KELP_RETRY=2",    "KELP_RETRY=3", "KELP_RETRYX=4", "NOEQUALS",
                        "HTTP_PROXY_X=no", "K=",           nullptr};
  auto s = ReadSettings(envp);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->client.retries, 2);
  EXPECT_EQ(s->client.proxies.http, "");
  // A null envp reads as an empty environment.
  EXPECT_TRUE(ReadSettings(nullptr).ok());
}

TEST(Settings, TheEditorIsTheFirstEditorEntryWhole) {
  // The prefix compared includes the '=', which keeps EDITORS out.
  const char* envp[] = {"EDITORS=no", "EDITOR=vi -n", "EDITOR=ed", nullptr};
  EXPECT_EQ(ReadEditor(envp), "vi -n");
  const char* none[] = {"VISUAL=vi", "XEDITOR=ed", nullptr};
  EXPECT_EQ(ReadEditor(none), "");
  EXPECT_EQ(ReadEditor(nullptr), "");
}

TEST(Settings, AllUnsetChangeNothing) {
  auto s = FakeEnv{}.Read();
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->fail);
  EXPECT_FALSE(s->trace);
  EXPECT_EQ(s->client.total_timeout.count(), 0);
  EXPECT_EQ(s->client.retries, 0);
  EXPECT_EQ(s->client.tls.client_cert, "");
}

TEST(Settings, ReadsTheTimeLimitInWholeMillisecondsRoundedUp) {
  struct Case {
    const char* value;
    // A year in milliseconds, 31536000000, does not fit in 32 bits.
    int64_t ms;
  };
  // The fraction is padded or cut to three digits, and a nonzero digit beyond them adds one:
  // "1.0019" gives 1000 + 1 + 1 = 1002. "0.0001" must give 1, because 0 would mean no limit.
  const Case cases[] = {
      {"2", 2000},
      {"2.5", 2500},
      {".25", 250},
      {"3.", 3000},
      {"0", 0},
      {"0.000", 0},
      {"0.0001", 1},
      {"1.0019", 1002},
      {"007", 7000},
      {"", 0},  // empty is unset
      {"31536000", 31536000000},
  };
  for (const Case& c : cases) {
    auto s = FakeEnv{{{"KELP_TIMEOUT", c.value}}}.Read();
    ASSERT_TRUE(s.ok()) << c.value << ": " << s.error().message();
    EXPECT_EQ(s->client.total_timeout.count(), c.ms) << c.value;
  }
  // "31536001" is as long as the largest value and is refused by comparing the text; the twenty
  // digits are refused by length, before std::stoll could throw.
  for (const char* bad :
       {"abc", "-1", "+1", "1e3", ".", "1.2.3", " 1", "1s", "31536001", "99999999999999999999"}) {
    auto s = FakeEnv{{{"KELP_TIMEOUT", bad}}}.Read();
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().message(),
              std::string("KELP_TIMEOUT: \"") + bad + "\" is not a number of seconds");
  }
}

TEST(Settings, SwitchesAndCounts) {
  struct Case {
    FakeEnv env;
    bool fail, trace, secrets;
    int retries;
  };
  // Any value but empty and "0" turns tracing on; only the exact word "secrets" also sets
  // trace_secrets.
  const Case cases[] = {
      {{{{"KELP_FAIL", "1"}, {"KELP_TRACE", "yes"}}}, true, true, false, 0},
      {{{{"KELP_FAIL", "0"}, {"KELP_TRACE", "0"}}}, false, false, false, 0},
      {{{{"KELP_FAIL", ""}, {"KELP_TRACE", "secrets"}}}, false, true, true, 0},
      {{{{"KELP_RETRY", "10"}}}, false, false, false, 10},
      {{{{"KELP_RETRY", "0"}}}, false, false, false, 0},
  };
  for (const Case& c : cases) {
    auto s = c.env.Read();
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->fail, c.fail);
    EXPECT_EQ(s->trace, c.trace);
    EXPECT_EQ(s->client.trace_secrets, c.secrets);
    EXPECT_EQ(s->client.retries, c.retries);
  }
  // "11" and "-1" parse but are out of range, "x" does not parse, and "1.5" and "03x" leave
  // characters after the number.
  for (const char* bad : {"11", "-1", "1.5", "x", "03x"}) {
    auto s = FakeEnv{{{"KELP_RETRY", bad}}}.Read();
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().message(),
              std::string("KELP_RETRY: \"") + bad + "\" is not a number of retries from 0 to 10");
  }
}

}  // namespace
}  // namespace kelp
