// The HTTP/1.1 response reader, driven the way the exchange drives it:
// arbitrary bytes read whole and in pieces must give the same response,
// and a gzip body made from the input must decode to the input whatever
// its framing and however it is cut.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/base/strings.h"
#include "internal/testing/gzip.h"
#include "internal/web/body.h"
#include "internal/web/headers.h"
#include "internal/web/http1.h"

namespace kelp::fuzz {
namespace {

using web::ResponseParser;

// A small deterministic generator for piece sizes.
class Rng {
 public:
  // A state of 0 would stay 0 through the shifts and xors in `Next`; the added 1 makes seed 0
  // start from state 1 instead.
  explicit Rng(uint32_t seed) : x_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  uint32_t x_;
};

// `raw` cut into non-empty pieces: whole when `seed` is 0, else of random
// sizes, mostly small.
std::vector<std::string_view> cut(std::string_view raw, uint32_t seed) {
  // The pieces are views into `raw`, whose bytes must outlive them. An empty `raw` gives no
  // pieces, which `read` takes as a connection that closes at once.
  std::vector<std::string_view> pieces;
  Rng rng(seed);
  while (!raw.empty()) {
    size_t n = raw.size();
    if (seed != 0) {
      const uint32_t r = rng.Next();
      // About a quarter of the draws may reach far into what is left; the rest take 1 to 8 bytes.
      // The remainder keeps n between 1 and raw.size(), so the loop ends. With r = 0x1505, (r >>
      // 8) % 8 is 5: n is 6 when 100 bytes are left, but 1 + 5 % 3 = 3 when 3 are left.
      n = 1 + (r % 4 == 0 ? r >> 8 : (r >> 8) % 8) % raw.size();
    }
    pieces.push_back(raw.substr(0, n));
    raw.remove_prefix(n);
  }
  return pieces;
}

struct Outcome {
  std::string error;  // the exchange failed: nothing below is set
  int status = 0;
  web::HeaderMap headers;
  std::string body;
  std::string body_error;  // empty when the body was read to its end
  std::optional<uint64_t> length;
  bool decoded = false;  // the body went through the gzip decoder

  // Error texts are compared too, so a message that changed with where the reads fall would fail
  // the whole-against-pieces check.
  bool operator==(const Outcome&) const = default;
};

// `length` and `decoded` are not printed: two outcomes that differ only there show the same text.
std::string show(const Outcome& o) {
  if (!o.error.empty()) return "error " + Show(o.error);
  std::string s = "status " + std::to_string(o.status) + "\n";
  for (const auto& [name, values] : o.headers) {
    for (const std::string& v : values) s += Show(name) + ": " + Show(v) + "\n";
  }
  s += "body " + Show(o.body) + "\nbody error " + Show(o.body_error);
  return s;
}

// Reads one response to `method` from `pieces` as successive reads of a
// connection that then closes.
Outcome read(const std::vector<std::string_view>& pieces, std::string_view method,
             bool accept_gzip) {
  Outcome o;
  ResponseParser parser(method);
  size_t next = 0;
  std::string_view pending;
  while (parser.phase() == ResponseParser::Phase::kHead) {
    if (next == pieces.size()) {
      Status st = parser.Finish();
      Expect(!st.ok(), "a response cut in its head is an error");
      o.error = st.message();
      return o;
    }
    pending = pieces[next++];
    Status st = parser.Feed(pending);
    if (!st.ok()) {
      o.error = st.message();
      return o;
    }
    // `Feed` moves `pending` past the bytes it takes. Bytes left over while the head goes on would
    // be lost when the next piece replaces the view; once the head has ended, what is left starts
    // the body and is fed after the sink is set.
    if (parser.phase() == ResponseParser::Phase::kHead) {
      Expect(pending.empty(), "the head phase takes every byte it is given");
    }
  }
  web::Response resp;
  resp.status = parser.status();
  resp.headers = parser.headers();
  o.length = parser.content_length();
  // Looked up before `StartBody`, which takes the header out of `resp` when it decodes: its
  // disappearance is how `decoded` is known.
  const bool had_encoding = resp.headers.count("Content-Encoding") > 0;
  web::Outgoing out;
  out.accept_gzip = accept_gzip;
  auto body = web::StartBody(resp, out, parser.has_body(), parser.content_length());
  o.decoded = had_encoding && resp.headers.count("Content-Encoding") == 0;
  parser.SetSink(body.get());
  Status st = parser.Feed(pending);
  while (st.ok() && parser.phase() != ResponseParser::Phase::kDone) {
    // Running out of pieces stands for the peer's close. `Finish` judges whether the body may end
    // there, as one framed by the close does.
    if (next == pieces.size()) {
      st = parser.Finish();
      break;
    }
    pending = pieces[next++];
    st = parser.Feed(pending);
  }
  // An earlier failure is kept and skips this step. Body bytes gathered before it are still taken
  // below, so partial bodies are compared as well.
  if (st.ok()) st = body->Finish();
  o.status = resp.status;
  o.headers = std::move(resp.headers);
  o.body = body->Take();
  o.body_error = st.message();
  return o;
}

void checkResponse(const Outcome& o, std::string_view method) {
  if (!o.error.empty()) return;
  Expect(o.status >= 100 && o.status <= 999, "status has three digits", [&] { return show(o); });
  Expect(o.status >= 200 || o.status == 101, "interim answers are skipped",
         [&] { return show(o); });
  for (const auto& [name, values] : o.headers) {
    Expect(web::IsToken(name) && web::CanonicalName(name) == name, "header names are canonical",
           [&] { return show(o); });
    Expect(!values.empty(), "a header has a value", [&] { return show(o); });
    for (const std::string& v : values) {
      // The explicit 3 is needed: built from the literal alone, the view would stop at the NUL and
      // hold only CR and LF.
      Expect(v.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
             "header values hold no CR, LF or NUL", [&] { return show(o); });
      Expect(TrimOws(v) == v, "header values are trimmed", [&] { return show(o); });
    }
  }
  const bool bodiless = method == "HEAD" || (method == "CONNECT" && o.status < 300) ||
                        o.status < 200 || o.status == 204 || o.status == 304;
  if (bodiless) {
    Expect(o.body.empty() && o.body_error.empty(), "no body where none may follow",
           [&] { return show(o); });
  }
  // A decoded body is left out because the length counts its gzip bytes, and a failed one because
  // it may be short.
  if (o.length && !o.decoded && o.body_error.empty()) {
    Expect(o.body.size() == *o.length, "a body framed by length has that length",
           [&] { return show(o); });
  }
  if (!bodiless) {
    Expect(o.headers.count("Transfer-Encoding") == 0, "decoded chunks leave no transfer coding",
           [&] { return show(o); });
  }
  if (auto cl = o.headers.find("Content-Length"); cl != o.headers.end() && o.length) {
    Expect(cl->second.size() == 1, "a length said twice is one value", [&] { return show(o); });
  }
}

// Bit 0 of `flags` clear means GET; set, bit 3 picks HEAD or CONNECT. Bit 1 accepts gzip, and the
// bits from 3 up seed the cut. So 0x2B is CONNECT with gzip accepted and seed 5.
void readArbitrary(std::string_view raw, uint8_t flags) {
  const std::string_view method = (flags & 1) == 0 ? "GET" : (flags & 8) == 0 ? "HEAD" : "CONNECT";
  const bool accept_gzip = flags & 2;
  const Outcome whole = read(cut(raw, 0), method, accept_gzip);
  checkResponse(whole, method);
  // The `| 1` keeps the seed from being 0, which would leave the input whole and compare it with
  // itself.
  const Outcome pieces = read(cut(raw, flags >> 3 | 1), method, accept_gzip);
  Expect(whole == pieces, "reading in pieces gives the same response",
         [&] { return "whole:\n" + show(whole) + "\npieces:\n" + show(pieces); });
}

// A gzip answer carrying `payload` (one member, or two cut at a point the
// input picks), framed by length, by chunks or by the close.
void readGzip(std::string_view input, uint8_t flags) {
  if (input.empty()) return;
  // The bits of `shape` serve several choices at once. 0x2A with a 3-byte payload gives level 1,
  // two members cut at 5 % 4 = 1, and framing 10 % 3 = 1, chunked. The cut may also fall at 0 or
  // at the end, which makes one member empty.
  const uint8_t shape = static_cast<uint8_t>(input[0]);
  const std::string_view payload = input.substr(1);
  const int level = shape & 1 ? 9 : 1;
  std::string encoded;
  if (shape & 2 && !payload.empty()) {
    const size_t at = (shape >> 3) % (payload.size() + 1);
    encoded =
        testing::Gzip(payload.substr(0, at), level) + testing::Gzip(payload.substr(at), level);
  } else {
    encoded = testing::Gzip(payload, level);
  }
  std::string raw =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n";
  const int framing = (shape >> 2) % 3;
  Rng rng(shape);
  if (framing == 0) {
    raw += "Content-Length: " + std::to_string(encoded.size()) + "\r\n\r\n" + encoded;
  } else if (framing == 1) {
    raw += "Transfer-Encoding: chunked\r\n\r\n";
    std::string_view rest = encoded;
    static constexpr char kHex[] = "0123456789abcdef";
    while (!rest.empty()) {
      // n is at least 1, since a chunk of size 0 would end the body early. The loop below writes
      // it in hex without leading zeros: 26 becomes "1a".
      const size_t n = 1 + rng.Next() % std::min<size_t>(rest.size(), 64);
      std::string size;
      for (size_t v = n; v > 0; v >>= 4) size.insert(size.begin(), kHex[v & 0xF]);
      raw += size + "\r\n";
      raw.append(rest.substr(0, n));
      raw += "\r\n";
      rest.remove_prefix(n);
    }
    raw += "0\r\n\r\n";
  } else {
    // With neither a length nor chunks, the body runs until the pieces are used up.
    raw += "\r\n" + encoded;
  }
  const Outcome o = read(cut(raw, flags >> 3 | 1), "GET", true);
  Expect(o.error.empty() && o.body_error.empty(), "a gzip body is read", [&] { return show(o); });
  Expect(o.body == payload, "a gzip body decodes to what was encoded", [&] { return show(o); });
  Expect(o.headers.count("Content-Encoding") == 0 && o.headers.count("Content-Length") == 0,
         "a decoded body drops the encoding's headers", [&] { return show(o); });
}

}  // namespace

// Bit 2 of the first byte picks the check, and the whole byte is passed on for its other bits. A
// one-byte input still tests an empty response in `readArbitrary`, while `readGzip` needs a second
// byte for its shape.
void HttpResponse(std::string_view input) {
  if (input.empty()) return;
  const auto flags = static_cast<uint8_t>(input[0]);
  if (flags & 4) {
    readGzip(input.substr(1), flags);
  } else {
    readArbitrary(input.substr(1), flags);
  }
}

}  // namespace kelp::fuzz
