// The host of one run's templates: what env, file, bodyfile, prompt, secret,
// now and uuid reach. The command layer hands it the environment and the
// terminal; it asks each question once a run and keeps the body file a
// quest chose for its request.
#ifndef KELP_INTERNAL_DATA_OUTSIDE_H_
#define KELP_INTERNAL_DATA_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/maps.h"
#include "internal/base/status.h"
#include "internal/tmpl/host.h"
#include "internal/web/message.h"

namespace kelp::data {

// Where the outside comes from. Unset `env` sees no variable; unset `ask`
// has no terminal; unset `now` and `random` use the system's clock and
// random source.
struct OutsideAccess {
  std::function<std::optional<std::string>(std::string_view name)> env;
  // The line typed after "TEXT: ", or the whole error the user reads.
  std::function<Result<std::string>(std::string_view text, bool secret)> ask;
  std::function<int64_t()> now;
  std::function<void(std::span<unsigned char>)> random;
  int stdin_fd = 0;  // what bodyfile "-" reads
};

class Outside final : public tmpl::Host {
 public:
  explicit Outside(OutsideAccess access) : access_(std::move(access)) {}
  // The body refers to text the object holds: it stays where it is.
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

  std::optional<std::string> Env(std::string_view name) override;
  Result<std::string> ReadFile(std::string_view path) override;
  Status UseBodyFile(std::string_view path) override;
  Result<std::string> Ask(std::string_view text, bool secret) override;
  int64_t Now() override;
  void Random(std::span<unsigned char> out) override;

  // While set (a ship's plunder rules checked at load), prompt and secret
  // give the empty text without asking and bodyfile opens nothing.
  void SetChecking(bool checking) { checking_ = checking; }

  // The body bodyfile chose, or null when it was not called.
  const web::Body* body() const { return body_ ? &*body_ : nullptr; }

 private:
  OutsideAccess access_;
  bool checking_ = false;
  StringMap answers_;  // TEXT -> what was typed, so each is asked once
  std::optional<web::Body> body_;
  std::string read_whole_;  // a body that could be read only once; body_ refers to it
};

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_OUTSIDE_H_
