// The transfer as the user sees it: what TLS failures say, what reaches
// standard output when an answer arrives whole or is cut short, large
// bodies both ways, and HTTP/2 streams that end early.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// The file the loader finds for `soname`, as a linked library would be found.
std::string libraryFile(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "";
  char resolved[PATH_MAX];
  return realpath(map->l_name, resolved) != nullptr ? resolved : "";
}

std::string onPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

// nghttp2 and zlib are loaded only by runs that need them: a run that needs
// neither works without them, and one that does says which is missing.
TEST_F(Transfer, LibrariesLoadOnlyWhenARunNeedsThem) {
  const std::string unshare = onPath("unshare");
  const std::string libz = libraryFile("libz.so.1");
  const std::string libnghttp2 = libraryFile("libnghttp2.so.14");
  ASSERT_FALSE(libz.empty());
  ASSERT_FALSE(libnghttp2.empty());
  // Hides both libraries from kelp in a mount namespace of its own.
  auto hidden = [&](std::vector<std::string> args) {
    testing::RunOptions o;
    o.args = {"-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              "mount --bind /dev/null " + libz + " && mount --bind /dev/null " + libnghttp2 +
                  " && exec \"$0\" \"$@\"",
              testing::KelpBinary()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = tmp_.path();
    o.env = {{"SSL_CERT_FILE", ca().ca_file()}};
    return testing::Run(unshare, o);
  };
  if (unshare.empty() || hidden({"-help"}).status != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }

  ScriptedServer plain([](const kelp::testing::ReceivedRequest& r) {
    if (r.target == "/gzip") {
      // A gzip member of "hi".
      return kelp::testing::Respond(200,
                                    std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\xc8"
                                                "\x04\x00\xac\x2a\x93\xd8\x02\x00\x00\x00",
                                                22),
                                    {{"Content-Encoding", "gzip"}});
    }
    return kelp::testing::Respond(200, "plain");
  });
  ServerOptions tls;
  tls.tls = ca().server();
  tls.h2 = true;
  ScriptedServer h2(
      [](const kelp::testing::ReceivedRequest&) { return kelp::testing::Respond(200, "h2"); }, tls);
  struct Case {
    const char* name;
    std::string url;
    int status;
    std::string out;
    std::string err_start;
  };
  const Case cases[] = {
      {"neither", plain.Url("/plain"), 0, "plain\n", ""},
      {"zlib for a gzip answer", plain.Url("/gzip"), 1, "",
       "GET " + plain.Url("/gzip") + ": cannot load gzip library libz.so.1: "},
      {"nghttp2 once the server chose HTTP/2", h2.Url("/"), 1, "",
       "GET " + h2.Url("/") + ": cannot load HTTP/2 library libnghttp2.so.14: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", "GET " + c.url + "\n");
    auto r = hidden({"q"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
  }
}

}  // namespace
}  // namespace kelp::e2e
