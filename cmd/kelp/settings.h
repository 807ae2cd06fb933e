// The settings a run takes from its environment, read once at start and
// handed down as options: the records and the client read no environment.
#ifndef KELP_CMD_KELP_SETTINGS_H_
#define KELP_CMD_KELP_SETTINGS_H_

#include <string>

#include "internal/base/status.h"
#include "internal/web/exchange.h"

namespace kelp {

struct Settings {
  // Proxies, trust, the client certificate, the time limit, retries and
  // whether to trace (the trace and notice lines themselves are the
  // caller's to route).
  web::Options client;
  // KELP_FAIL: a final answer of 400 or more fails the run.
  bool fail = false;
  // KELP_TRACE: the heads go to standard error (client.trace, set by the
  // caller).
  bool trace = false;
};

// Reads every setting from `envp`, "NAME=value" entries ending with a null
// pointer (environ's shape), in one pass; all are unset by default. The proxy and
// trust variables keep their usual meaning (HTTP_PROXY, HTTPS_PROXY,
// NO_PROXY, each also in lower case, the upper-case name first;
// SSL_CERT_DIR, SSL_CERT_FILE). kelp's own: KELP_FAIL and KELP_TRACE (on
// when set and neither empty nor "0"; KELP_TRACE=secrets also shows
// credentials), KELP_TIMEOUT (seconds, a decimal number; 0 for none),
// KELP_RETRY (0 to 10), KELP_CLIENT_CERT and KELP_CLIENT_KEY (paths). An
// empty value is an unset one. Fails on a value that cannot be used:
// `KELP_TIMEOUT: "abc" is not a number of seconds`.
Result<Settings> ReadSettings(const char* const* envp);

// The EDITOR variable's whole value in `envp` (the first entry counts, as
// for getenv), one program name or path; empty when unset. Read apart from
// ReadSettings: editing a record needs no other setting to be usable.
std::string ReadEditor(const char* const* envp);

}  // namespace kelp

#endif  // KELP_CMD_KELP_SETTINGS_H_
