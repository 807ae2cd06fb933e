// Shared pieces of the exchange tests: a fixture that starts each test from
// an environment without proxies or certificate settings, one throwaway
// certificate authority, and gzip.
#ifndef KELP_INTERNAL_WEB_TEST_UTIL_H_
#define KELP_INTERNAL_WEB_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/testing/gzip.h"
#include "internal/testing/http_server.h"

namespace kelp::web {

// One throwaway CA for the whole test binary: the openssl runs are the slow
// part. Destroyed at exit, which removes its directory.
inline kelp::testing::TestCa& SharedCa() {
  static kelp::testing::TestCa instance;
  return instance;
}

// Tests talk only to their own loopback servers, whatever proxy or trust
// settings the machine running them has; each sets what it needs.
class CleanEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      unsetenv(name);
    }
  }
  void TearDown() override { SetUp(); }
};

using kelp::testing::Gzip;

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_TEST_UTIL_H_
