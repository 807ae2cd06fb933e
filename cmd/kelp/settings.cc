#include "cmd/kelp/settings.h"

#include <string>

namespace kelp {

namespace {

// The value of the first of `names` that is set and not empty, and that
// name; nothing when none is.
std::pair<std::string, std::string> firstSet(const EnvLookup& env,
                                             std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = env(name);
    if (v != nullptr && *v != '\0') return {v, name};
  }
  return {};
}

}  // namespace

Result<Settings> ReadSettings(const EnvLookup& env) {
  Settings s;
  web::ProxySettings& p = s.client.proxies;
  std::tie(p.http, p.http_var) = firstSet(env, {"HTTP_PROXY", "http_proxy"});
  std::tie(p.https, p.https_var) = firstSet(env, {"HTTPS_PROXY", "https_proxy"});
  p.no_proxy = firstSet(env, {"NO_PROXY", "no_proxy"}).first;
  s.client.tls.cert_dir = firstSet(env, {"SSL_CERT_DIR"}).first;
  s.client.tls.cert_file = firstSet(env, {"SSL_CERT_FILE"}).first;
  return s;
}

}  // namespace kelp
