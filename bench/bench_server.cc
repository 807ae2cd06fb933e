// A local server for timing whole runs: answers /small with a short JSON
// object and /big?mb=N with an N-megabyte JSON object, over HTTP or, given a
// certificate and key, HTTPS. Prints the port it listens on.
//   bench_server [--tls CERT KEY]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string bigJson(size_t mb) {
  std::string s = "{\"access_token\":\"tok-big\",\"items\":[";
  const std::string item = "{\"id\":\"0123456789\",\"name\":\"a fairly ordinary item name\",\"n\":42},";
  while (s.size() < mb * 1024 * 1024) s += item;
  s.back() = ']';
  s += ",\"id\":\"last\"}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<httplib::Server> srv;
  if (argc == 4 && std::string(argv[1]) == "--tls") {
    srv = std::make_unique<httplib::SSLServer>(argv[2], argv[3]);
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  const std::string small = "{\"access_token\":\"tok-123\",\"token_type\":\"bearer\",\"id\":\"42\"}";
  srv->Get("/small", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(small, "application/json");
  });
  srv->Post("/small", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(small, "application/json");
  });
  std::string big;
  size_t big_mb = 0;
  srv->Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
    size_t mb = req.has_param("mb") ? std::strtoul(req.get_param_value("mb").c_str(), nullptr, 10) : 1;
    if (mb != big_mb) {
      big = bigJson(mb);
      big_mb = mb;
    }
    res.set_content(big, "application/json");
  });
  int port = srv->bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  srv->listen_after_bind();
  return 0;
}
