// The transfer as the user sees it: what TLS failures say, what reaches
// standard output when an answer arrives whole or is cut short, large
// bodies both ways, and HTTP/2 streams that end early.
#include <gtest/gtest.h>

#include <string>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using kelp::testing::ScriptedServer;
using kelp::testing::ServerOptions;
using kelp::testing::Wire;

kelp::testing::TestCa& ca() {
  static kelp::testing::TestCa instance;
  return instance;
}

class Transfer : public KelpTest {};

// OpenSSL starts without its error texts, which only a failure needs: the
// texts must still be there when one is reported.
TEST_F(Transfer, TlsFailuresCarryTheLibrarysReason) {
  ServerOptions plain;
  // Answers the TLS hello with plain HTTP.
  plain.script = [](Wire& w) {
    w.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    w.Finish();
  };
  ScriptedServer not_tls(nullptr, plain);
  ServerOptions tls;
  tls.tls = ca().server();
  ScriptedServer server(
      [](const kelp::testing::ReceivedRequest&) { return kelp::testing::Respond(200, "ok"); }, tls);
  struct Case {
    const char* name;
    std::string url;
    std::string cert_file;
    std::string cause;
  };
  const Case cases[] = {
      {"a TLS library reason", "https://" + not_tls.HostPort() + "/", ca().ca_file(),
       "TLS handshake: wrong version number"},
      {"a crypto library reason", server.Url("/"), ca().server().key_file,
       "no certificates loaded from SSL_CERT_FILE " + ca().server().key_file +
           ": no certificate or crl found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", "GET " + c.url + "\n");
    auto r = run({"q"}, {{"SSL_CERT_FILE", c.cert_file}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "GET " + c.url + ": " + c.cause + "\n");
  }
}

}  // namespace
}  // namespace kelp::e2e
