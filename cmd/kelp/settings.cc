#include "cmd/kelp/settings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "internal/base/unicode.h"

namespace kelp {

namespace {

// Every variable a setting comes from.
constexpr std::string_view kNames[] = {
    "HTTP_PROXY", "http_proxy",       "HTTPS_PROXY",     "https_proxy", "NO_PROXY",
    "no_proxy",   "SSL_CERT_DIR",     "SSL_CERT_FILE",   "KELP_FAIL",   "KELP_TIMEOUT",
    "KELP_RETRY", "KELP_CLIENT_CERT", "KELP_CLIENT_KEY", "KELP_TRACE",
};

// The values of kNames, found in one pass over the environment (the first
// entry of a name counts, as for getenv).
class Vars {
 public:
  explicit Vars(const char* const* envp) {
    for (; envp != nullptr && *envp != nullptr; ++envp) {
      const char* e = *envp;
      // Only these letters start a name of ours: most entries stop here.
      if (std::string_view("HhNnSK").find(e[0]) == std::string_view::npos) continue;
      const char* eq = std::strchr(e, '=');
      if (eq == nullptr) continue;
      const std::string_view name(e, static_cast<size_t>(eq - e));
      for (size_t i = 0; i < std::size(kNames); ++i) {
        if (name == kNames[i] && values_[i] == nullptr) values_[i] = eq + 1;
      }
    }
  }
  const char* Get(std::string_view name) const {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (name == kNames[i]) return values_[i];
    }
    return nullptr;
  }

 private:
  const char* values_[std::size(kNames)] = {};
};

// The value of the first of `names` that is set and not empty, and that
// name; nothing when none is.
std::pair<std::string, std::string> firstSet(const Vars& env,
                                             std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = env.Get(name);
    if (v != nullptr && *v != '\0') return {v, name};
  }
  return {};
}

// On when set and neither empty nor "0".
bool switchedOn(const std::string& value) { return !value.empty() && value != "0"; }

// `"abc" is not ...`, the shape of every refused value.
Error refused(const char* name, const std::string& value, const char* what) {
  std::string s = std::string(name) + ": ";
  AppendQuoted(value, /*ascii_only=*/false, &s);
  return Error(s.append(" is not ").append(what));
}

// KELP_TIMEOUT: digits with an optional fraction ("2", "2.5", ".5"), in
// whole milliseconds rounded up so that no limit becomes none; at most a
// year.
Result<std::chrono::milliseconds> seconds(const std::string& value) {
  const size_t dot = value.find('.');
  const std::string whole = value.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : value.substr(dot + 1);
  const auto digits = [](const std::string& d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  constexpr size_t kMaxWhole = 8;  // 31 536 000 s is a year
  if (!digits(whole) || !digits(frac) || whole.size() + frac.size() == 0 ||
      whole.size() > kMaxWhole || (whole.size() == kMaxWhole && whole > "31536000")) {
    return Error("");
  }
  int64_t ms = whole.empty() ? 0 : std::stoll(whole) * 1000;
  const bool finer = frac.size() > 3 && frac.find_first_not_of('0', 3) != std::string::npos;
  frac.resize(3, '0');
  ms += std::stoll(frac) + (finer ? 1 : 0);
  return std::chrono::milliseconds(ms);
}

Status readKelpSettings(const Vars& env, Settings* s) {
  s->fail = switchedOn(firstSet(env, {"KELP_FAIL"}).first);
  if (std::string v = firstSet(env, {"KELP_TIMEOUT"}).first; !v.empty()) {
    auto limit = seconds(v);
    if (!limit.ok()) return refused("KELP_TIMEOUT", v, "a number of seconds");
    s->client.total_timeout = *limit;
  }
  if (std::string v = firstSet(env, {"KELP_RETRY"}).first; !v.empty()) {
    int n = -1;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 10) {
      return refused("KELP_RETRY", v, "a number of retries from 0 to 10");
    }
    s->client.retries = n;
  }
  s->client.tls.client_cert = firstSet(env, {"KELP_CLIENT_CERT"}).first;
  s->client.tls.client_key = firstSet(env, {"KELP_CLIENT_KEY"}).first;
  if (s->client.tls.client_cert.empty() && !s->client.tls.client_key.empty()) {
    return Error("KELP_CLIENT_KEY " + s->client.tls.client_key +
                 ": a key without KELP_CLIENT_CERT, the certificate it goes with");
  }
  const std::string trace = firstSet(env, {"KELP_TRACE"}).first;
  s->trace = switchedOn(trace);
  s->client.trace_secrets = trace == "secrets";
  return Status::Ok();
}

}  // namespace

Result<Settings> ReadSettings(const char* const* envp) {
  const Vars env(envp);
  Settings s;
  web::ProxySettings& p = s.client.proxies;
  std::tie(p.http, p.http_var) = firstSet(env, {"HTTP_PROXY", "http_proxy"});
  std::tie(p.https, p.https_var) = firstSet(env, {"HTTPS_PROXY", "https_proxy"});
  p.no_proxy = firstSet(env, {"NO_PROXY", "no_proxy"}).first;
  s.client.tls.cert_dir = firstSet(env, {"SSL_CERT_DIR"}).first;
  s.client.tls.cert_file = firstSet(env, {"SSL_CERT_FILE"}).first;
  if (Status st = readKelpSettings(env, &s); !st.ok()) return st.error();
  return s;
}

std::string ReadEditor(const char* const* envp) {
  constexpr std::string_view kPrefix = "EDITOR=";
  for (; envp != nullptr && *envp != nullptr; ++envp) {
    if (std::string_view(*envp).starts_with(kPrefix)) return *envp + kPrefix.size();
  }
  return {};
}

}  // namespace kelp
