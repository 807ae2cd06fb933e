// The template engine over arbitrary text with kelp's two records as data,
// and the request text of a quest against a model of its line rules.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/oracle.h"
#include "fuzz/targets.h"
#include "internal/base/strings.h"
#include "internal/data/quest.h"
#include "internal/data/ship.h"
#include "internal/tmpl/host.h"
#include "internal/tmpl/template.h"
#include "internal/web/headers.h"

namespace kelp::fuzz {
namespace {

// Larger texts are skipped: a few kilobytes reach every construct, and
// nested ranges over long data stay short.
constexpr size_t kMaxTemplate = 4096;

constexpr std::string_view kTemplateName = "fuzzquest";
// Output already in the buffer, which execution must keep.
constexpr std::string_view kPrefix = "before|";

// Records with something in every field a template can reach. The
// configuration directory does not exist, so the existence queries are
// false on every run.
const data::Quest& quest() {
  static const data::Quest q = [] {
    data::Quest r = data::NewQuest("kelp-fuzz-no-such-dir", "users/login");
    r.LoadArgs({"alice", "a b&c<d>", ""});
    r.Verbose = true;
    r.Raw = "POST {{.Args.Arg0}}\n{\"user\": \"{{.Args.Arg1}}\"}\n";
    r.Processed = "POST https://api.example.com/login\n{\"user\": \"a b&c<d>\"}\n";
    return r;
  }();
  return q;
}

const data::Ship& ship() {
  static const data::Ship s = [] {
    data::Ship r = data::NewShip("kelp-fuzz-no-such-dir", "prod");
    r.LoadArgs({"bob", "42"});
    r.Crew = {{"host", "https://api.example.com"},
              {"user", "alice"},
              {"dash-key", "x"},
              {"empty", ""},
              {"unicode", "h\xC3\xA9llo \xE2\x80\xA8"}};
    r.PlunderRules = {{"login", {{"token", "access_token"}, {"id", "user.id"}}}, {"other", {}}};
    r.Hold = {{"token", "t0k3n"}, {"id", "7"}};
    r.Raw = "{\"crew\":{\"host\":\"https://api.example.com\"}}";
    return r;
  }();
  return s;
}

// What env, file, bodyfile, prompt, secret, now and uuid see in the fuzzer:
// fixed answers, the same on every call, so that two runs of one text stay
// alike; nothing of the machine's environment, files or terminal.
class FakeHost final : public tmpl::Host {
 public:
  std::optional<std::string> Env(std::string_view name) override {
    if (name == "USER") return "fuzz";
    if (name == "EMPTY") return "";
    return std::nullopt;
  }
  Result<std::string> ReadFile(std::string_view path) override {
    if (path == "note.txt") return std::string("line 1\n\nline \xC3\xA9\n");
    if (path == "empty") return std::string();
    return Error("file " + std::string(path) + ": No such file or directory");
  }
  Status UseBodyFile(std::string_view path) override {
    if (path == "body.json" || path == "-") return Status::Ok();
    return Error("bodyfile " + std::string(path) + ": No such file or directory");
  }
  Result<std::string> Ask(std::string_view text, bool secret) override {
    if (text == "none") return Error("no terminal to ask for none");
    return (secret ? "hidden " : "typed ") + std::string(text);
  }
  int64_t Now() override { return 1798929605; }  // 2027-01-02T22:40:05Z
  void Random(std::span<unsigned char> out) override {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 37 + 11);
  }
};

// A record as the template sees it, with the fake host beside it.
class Hosted final : public tmpl::Record {
 public:
  explicit Hosted(const tmpl::Record& inner) : inner_(inner) {}
  bool Lookup(std::string_view name, tmpl::Value* out) const override {
    return inner_.Lookup(name, out);
  }
  std::vector<std::string_view> FieldNames() const override { return inner_.FieldNames(); }
  tmpl::Host* host() const override { return &host_; }

 private:
  const tmpl::Record& inner_;
  mutable FakeHost host_;
};

// One execution, kept small: outputs can run to hundreds of megabytes.
struct Run {
  bool ok = false;
  std::string message;
  size_t size = 0;
  uint64_t hash = 0;
  bool kept_prefix = false;
  std::string head;  // the start of the output, for messages

  bool operator==(const Run&) const = default;
};

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 14695981039346656037u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

Run execute(const tmpl::Template& t, const tmpl::Record& data, std::string_view text) {
  std::string out(kPrefix);
  Status st = t.Execute(data, &out);
  Run r;
  r.ok = st.ok();
  r.message = st.message();
  r.kept_prefix = out.compare(0, kPrefix.size(), kPrefix) == 0;
  const std::string_view body = std::string_view(out).substr(std::min(out.size(), kPrefix.size()));
  r.size = body.size();
  r.hash = fnv1a(body);
  r.head = std::string(body.substr(0, 200));
  if (text.find("{{") == std::string_view::npos) {
    Expect(r.ok && body == text, "text without actions expands to itself",
           [&] { return Show(r.message) + " " + Show(r.head); });
  }
  return r;
}

std::string show(const Run& r) {
  return (r.ok ? "ok " : "error " + Show(r.message) + " ") + std::to_string(r.size) +
         " bytes: " + Show(r.head);
}

void checkRun(const Run& r) {
  Expect(r.kept_prefix, "execution only appends", [&] { return show(r); });
  if (!r.ok) {
    Expect(!r.message.empty() && r.message.find(kTemplateName) != std::string::npos,
           "execution errors name the template", [&] { return show(r); });
  }
}

// A whole-number loop runs as often as its number says, and loops and
// template calls multiply (two calls of a template inside itself already
// make the run exponential in the depth of the recursion). So a text runs
// only when it holds at most two of the words range, template and block
// and, if it holds one, only number literals of at most two characters and
// no character constant.
bool boundedRun(std::string_view text) {
  size_t words = 0;
  for (std::string_view w : {"range", "template", "block"}) {
    for (size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + 1)) {
      ++words;
    }
  }
  if (words == 0) return true;
  if (words > 2) return false;
  if (text.find('\'') != std::string_view::npos) return false;
  const auto word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '.';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || (i > 0 && word(text[i - 1]))) continue;
    size_t j = i;
    while (j < text.size() && word(text[j])) ++j;
    if (j - i > 2) return false;
  }
  return true;
}

}  // namespace

void Template(std::string_view input) {
  if (input.size() > kMaxTemplate) return;
  const std::string name(kTemplateName);
  Result<tmpl::Template> a = tmpl::Template::Parse(name, input);
  Result<tmpl::Template> b = tmpl::Template::Parse(name, input);
  Expect(a.ok() == b.ok(), "parsing twice gives the same result");
  if (!a.ok()) {
    const std::string& msg = a.error().message();
    Expect(msg == b.error().message(), "parsing twice gives the same message",
           [&] { return Show(msg) + "\n" + Show(b.error().message()); });
    Expect(!msg.empty() && msg.find(kTemplateName) != std::string::npos,
           "parse errors name the template", [&] { return Show(msg); });
    Expect(input.find("{{") != std::string_view::npos, "text without actions parses",
           [&] { return Show(msg); });
    return;
  }
  Expect(a->name() == name, "the template keeps its name");
  if (!boundedRun(input)) return;
  // Each record runs twice: the quest with one parse and the fake host
  // (the functions that reach outside answer), the ship with both parses
  // and no host (they fail).
  const Hosted hosted(quest());
  const Run quest_first = execute(*a, hosted, input);
  checkRun(quest_first);
  const Run quest_again = execute(*a, hosted, input);
  Expect(quest_first == quest_again, "executing twice gives the same result",
         [&] { return show(quest_first) + "\n" + show(quest_again); });
  const Run ship_first = execute(*a, ship(), input);
  checkRun(ship_first);
  const Run ship_other = execute(*b, ship(), input);
  Expect(ship_first == ship_other, "two parses of one text execute alike",
         [&] { return show(ship_first) + "\n" + show(ship_other); });
}

namespace {

// The white space that separates fields: ASCII space, \t \n \v \f \r, and
// the Unicode spaces U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000. Bytes that are not UTF-8 are not space.
bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool in_field = false;
  for (size_t i = 0; i < line.size();) {
    Decoded d = DecodeUtf8(line, i);
    const size_t len = d.len == 0 ? 1 : d.len;
    if (d.len != 0 && isSpace(d.cp)) {
      if (in_field) out.push_back(cur);
      cur.clear();
      in_field = false;
    } else {
      cur.append(line.substr(i, len));
      in_field = true;
    }
    i += len;
  }
  if (in_field) out.push_back(cur);
  return out;
}

bool isMethod(std::string_view w) {
  for (std::string_view m :
       {"GET", "PUT", "HEAD", "POST", "PATCH", "TRACE", "DELETE", "CONNECT", "OPTIONS"}) {
    if (w == m) return true;
  }
  return false;
}

// The request a request text describes: header lines, then request lines
// (a later one replaces the method and URL), then body lines; blank lines
// vanish wherever they are.
web::Request requestModel(std::string_view text) {
  web::Request req;
  bool seen_request = false;
  std::vector<std::string> body;
  for (const std::string& line : SplitAt(text, '\n')) {
    const std::vector<std::string> f = fields(line);
    if (f.empty()) continue;
    if (isMethod(f[0])) {
      req.method = f[0];
      req.url = f.size() > 1 ? f[1] : "";
      seen_request = true;
    } else if (seen_request || f.size() < 2) {
      body.push_back(line);
    } else {
      std::string name = f[0];
      if (name.back() == ':') name.pop_back();
      std::string value = f[1];
      for (size_t i = 2; i < f.size(); ++i) value += " " + f[i];
      req.headers[name].push_back(value);
    }
  }
  std::string joined;
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += body[i];
  }
  req.body = std::move(joined);
  return req;
}

std::string show(const web::Request& r) {
  std::string s = "method " + Show(r.method) + " url " + Show(r.url) + "\n";
  for (const auto& [name, values] : r.headers) {
    for (const std::string& v : values) s += Show(name) + ": " + Show(v) + "\n";
  }
  return s + "body " + Show(r.body.Text());
}

}  // namespace

void RequestText(std::string_view input) {
  data::Quest q = data::NewQuest("kelp-fuzz-no-such-dir", "fuzz");
  q.SetProcessed(std::string(input));
  const web::Request got = data::BuildRequest(q.Processed);
  const web::Request want = requestModel(input);
  Expect(got.method == want.method && got.url == want.url && got.headers == want.headers &&
             got.body.Text() == want.body.Text(),
         "request matches the line rules",
         [&] { return "got " + show(got) + "\nwant " + show(want); });

  // The same text as an expansion that refers to runs of it where they lie
  // (as a template's long literal runs are), in pieces of a size the input
  // picks: lines that span pieces read as the same request.
  tmpl::Output pieces;
  const size_t stride = 1 + input.size() % 11;
  for (size_t at = 0, i = 0; at < input.size(); at += stride, ++i) {
    const std::string_view piece = input.substr(at, stride);
    if (i % 2 == 0) {
      pieces.Refer(piece);
    } else {
      pieces.held().append(piece);
    }
  }
  data::Quest split = data::NewQuest("kelp-fuzz-no-such-dir", "fuzz");
  split.SetProcessed(std::move(pieces));
  const web::Request again = data::BuildRequest(split.Processed);
  Expect(again.method == want.method && again.url == want.url && again.headers == want.headers &&
             again.body.Text() == want.body.Text(),
         "a request text in pieces matches the line rules",
         [&] { return "got " + show(again) + "\nwant " + show(want); });

  // The header checks the client makes before sending anything.
  Result<web::OutgoingHeaders> prepared = web::PrepareHeaders(got.headers);
  if (!prepared.ok()) return;
  const std::vector<web::HeaderLine>& lines = prepared->lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const web::HeaderLine& h = lines[i];
    Expect(web::IsToken(h.name), "sent names are tokens", [&] { return Show(h.name); });
    Expect(h.name != "Host" && h.name != "Content-Length" && h.name != "Transfer-Encoding" &&
               h.name != "Trailer" && h.name != "User-Agent",
           "the client's own names are not sent from the quest", [&] { return Show(h.name); });
    for (char c : h.value) {
      const auto u = static_cast<unsigned char>(c);
      Expect((u >= 0x20 || u == '\t') && u != 0x7F, "sent values hold no control characters",
             [&] { return Show(h.value); });
    }
    Expect(TrimOws(h.value) == h.value, "sent values are trimmed", [&] { return Show(h.value); });
    if (i > 0) {
      Expect(lines[i - 1].name <= h.name, "sent names are in byte order",
             [&] { return Show(lines[i - 1].name) + " " + Show(h.name); });
    }
  }
}

}  // namespace kelp::fuzz
