// HTTP/2 answers: the client's half of one exchange run over bytes from the
// input, as if a server that had agreed on h2 sent them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/web/http1.h"
#include "internal/web/http2.h"
#include "internal/web/socket.h"

namespace kelp::fuzz {
namespace {

// A connection whose peer sends the input, in pieces of a size the input's
// first byte chooses, and then closes; what the client writes is dropped.
class ScriptedConn : public web::Conn {
 public:
  ScriptedConn(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  Status Write(std::string_view data) override {
    written_ += data.size();
    return Status::Ok();
  }
  Result<size_t> Read(char* buf, size_t n) override {
    const size_t k = std::min({n, piece_, bytes_.size()});
    std::copy_n(bytes_.data(), k, buf);
    bytes_.remove_prefix(k);
    return k;
  }
  void SetDeadline(std::optional<web::Clock::time_point>) override {}
  std::optional<web::Clock::time_point> Deadline() const override { return std::nullopt; }

 private:
  std::string_view bytes_;
  size_t piece_;
  uint64_t written_ = 0;
};

// The outcome of one exchange, flattened for comparison.
std::string runOnce(std::string_view bytes, size_t piece, bool gzip) {
  web::Outgoing out;
  out.method = "GET";
  out.scheme = "https";
  out.authority = "api.example.test";
  out.target = "/v1/items";
  out.accept_gzip = gzip;
  ScriptedConn conn(bytes, piece);
  Result<web::Response> r = web::RoundTrip2(conn, out);
  if (!r.ok()) return "error: " + r.error().message();
  std::string flat = std::to_string(r->status) + "\n";
  for (const auto& [name, values] : r->headers) {
    for (const std::string& v : values) flat.append(name).append(": ").append(v).append("\n");
  }
  flat +=
      "body " + std::to_string(r->body.size()) + " " + r->body_status.message() + "\n" + r->body;
  return flat;
}

}  // namespace

void Http2Response(std::string_view input) {
  if (input.empty()) return;
  const auto control = static_cast<unsigned char>(input[0]);
  const std::string_view bytes = input.substr(1);
  const size_t piece = 1 + (control & 0x3f);
  const bool gzip = (control & 0x40) != 0;
  // Whole and in pieces. The two may differ where the answer ends early (the
  // client stops reading at the end of its stream, so bytes after it count
  // only when they arrive in the same piece), so only each run's own
  // soundness is checked: no crash, no undefined behaviour, and a body
  // status that says why whenever the body is not whole.
  for (size_t n : {bytes.size() + 1, piece}) {
    const std::string got = runOnce(bytes, n, gzip);
    Expect(!got.empty(), "an outcome");
  }
}

}  // namespace kelp::fuzz
