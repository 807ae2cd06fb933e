// Shared pieces of the exchange tests: a fixture whose exchanges start from
// options without proxies or certificate settings, the one throwaway
// certificate authority, and gzip.
#ifndef KELP_INTERNAL_WEB_TEST_UTIL_H_
#define KELP_INTERNAL_WEB_TEST_UTIL_H_

#include <gtest/gtest.h>

#include "internal/testing/gzip.h"
#include "internal/testing/http_server.h"
#include "internal/web/exchange.h"

namespace kelp::web {

using kelp::testing::SharedCa;

// Tests talk only to their own loopback servers: the client reads no
// environment, and each test sets in `client` the proxies and trust it needs.
class ExchangeFixture : public ::testing::Test {
 protected:
  // One exchange with the fixture's options.
  Result<Response> Send(const Request& req) const { return Exchange(req, client); }
  // `url` as the http proxy, as if HTTP_PROXY said it.
  void UseHttpProxy(std::string url) {
    client.proxies.http = std::move(url);
    client.proxies.http_var = "HTTP_PROXY";
  }
  void UseHttpsProxy(std::string url) {
    client.proxies.https = std::move(url);
    client.proxies.https_var = "HTTPS_PROXY";
  }

  Options client;
};

using kelp::testing::Gzip;

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_TEST_UTIL_H_
