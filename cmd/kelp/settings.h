// The settings a run takes from its environment, read once at start and
// handed down as options: the records and the client read no environment.
#ifndef KELP_CMD_KELP_SETTINGS_H_
#define KELP_CMD_KELP_SETTINGS_H_

#include <functional>

#include "internal/base/status.h"
#include "internal/web/exchange.h"

namespace kelp {

// A variable's value, or nullptr when it is not set (std::getenv's shape).
using EnvLookup = std::function<const char*(const char*)>;

struct Settings {
  web::Options client;
};

// Reads every setting through `env`. The proxy and trust variables keep
// their usual meaning (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, each also in lower
// case, the upper-case name first; SSL_CERT_DIR, SSL_CERT_FILE); an empty
// value is an unset one.
Result<Settings> ReadSettings(const EnvLookup& env);

}  // namespace kelp

#endif  // KELP_CMD_KELP_SETTINGS_H_
