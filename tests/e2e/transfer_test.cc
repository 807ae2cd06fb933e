// The transfer as the user sees it: what TLS failures say, what reaches
// standard output when an answer arrives whole or is cut short, large
// bodies both ways, and HTTP/2 streams that end early.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <string>

#include "internal/testing/gzip.h"
#include "internal/testing/http_server.h"
#include "internal/testing/isolation.h"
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
  ScriptedServer not_tls(plain);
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

// The file the loader finds for `soname`, as a linked library would be found.
std::string libraryFile(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "";
  char resolved[PATH_MAX];
  return realpath(map->l_name, resolved) != nullptr ? resolved : "";
}

// nghttp2 and zlib are loaded only by runs that need them: a run that needs
// neither works without them, and one that does says which is missing.
TEST_F(Transfer, LibrariesLoadOnlyWhenARunNeedsThem) {
  ScriptedServer plain;
  plain.On("/plain", kelp::testing::Respond(200, "plain"));
  plain.On("/gzip",
           kelp::testing::Respond(200, kelp::testing::Gzip("hi"), {{"Content-Encoding", "gzip"}}));
  ServerOptions tls;
  tls.tls = ca().server();
  tls.h2 = true;
  ScriptedServer h2(tls);
  h2.On("/", kelp::testing::Respond(200, "h2"));
  struct Case {
    const char* name;
    std::string url;
    std::string outcome;  // status, standard output, the start of standard error
  };
  const Case cases[] = {
      {"neither", plain.Url("/plain"), "0 plain\n|"},
      {"zlib for a gzip answer", plain.Url("/gzip"),
       "1 |GET " + plain.Url("/gzip") + ": cannot load gzip library libz.so.1: "},
      {"nghttp2 once the server chose HTTP/2", h2.Url("/"),
       "1 |GET " + h2.Url("/") + ": cannot load HTTP/2 library libnghttp2.so.14: "},
  };
  // Both libraries are empty files where the loader finds them.
  kelp::testing::Isolation hidden;
  for (const char* soname : {"libz.so.1", "libnghttp2.so.14"}) {
    const std::string file = libraryFile(soname);
    ASSERT_FALSE(file.empty()) << soname;
    hidden.files[file] = "";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", "GET " + c.url + "\n");
    auto got = kelp::testing::RunIsolated(hidden, [&] {
      auto r = run({"q"}, {{"SSL_CERT_FILE", ca().ca_file()}});
      const size_t want = c.outcome.size() - c.outcome.find('|') - 1;
      return std::to_string(r.status) + " " + r.out + "|" + r.err.substr(0, want);
    });
    if (!got.ran) GTEST_SKIP() << got.text;
    EXPECT_EQ(got.text, c.outcome);
  }
}

}  // namespace
}  // namespace kelp::e2e
