// Shared pieces of the exchange tests: a fixture that starts each test from
// an environment without proxies or certificate settings, one throwaway
// certificate authority, and gzip.
#ifndef KELP_INTERNAL_WEB_TEST_UTIL_H_
#define KELP_INTERNAL_WEB_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <string_view>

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

// `data` as one gzip member.
inline std::string Gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_TEST_UTIL_H_
