// What the template functions that reach outside a run ask for: variables of
// the environment, files, the terminal, the clock and random bytes. The
// engine never reaches them itself; whoever runs a template hands it a Host
// (the command layer the real one, tests their own).
#ifndef KELP_INTERNAL_TMPL_HOST_H_
#define KELP_INTERNAL_TMPL_HOST_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace kelp::tmpl {

class Host {
 public:
  virtual ~Host() = default;
  // The environment variable `name`; nullopt when it is not set (set but
  // empty is the empty text).
  virtual std::optional<std::string> Env(std::string_view name) = 0;
  // The whole content of the file at `path`. Fails with the text the user
  // reads after the function's name ("file PATH: REASON").
  virtual Result<std::string> ReadFile(std::string_view path) = 0;
  // Makes the file at `path` ("-": standard input) the request's body.
  // Fails with the whole text the user reads ("bodyfile PATH: REASON").
  virtual Status UseBodyFile(std::string_view path) = 0;
  // The line typed on the terminal after "TEXT: ", without echo when
  // `secret`. Fails with the whole text the user reads.
  virtual Result<std::string> Ask(std::string_view text, bool secret) = 0;
  // The current time in whole seconds since 1970 (UTC).
  virtual int64_t Now() = 0;
  // Fills `out` with bytes from a random source fit for identifiers.
  virtual void Random(std::span<unsigned char> out) = 0;
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_HOST_H_
