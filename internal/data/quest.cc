#include "internal/data/quest.h"

#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/strings.h"
#include "internal/data/expand.h"
#include "internal/data/report.h"
#include "internal/tmpl/fields.h"
#include "internal/web/helpers.h"
#include "internal/web/url.h"

namespace kelp::data {

void LoadArgsInto(const std::vector<std::string>& parms, StringMap* args) {
  for (size_t i = 0; i < parms.size(); ++i)
    args->insert_or_assign("Arg" + std::to_string(i), parms[i]);
}

Quest NewQuest(std::string dir, std::string nm) {
  Quest q;
  q.Name = std::move(nm);
  q.Dir = std::move(dir);
  return q;
}

std::string Quest::FilePath() const { return Dir + "/quests/" + Name; }

Status Quest::Load() {
  const std::string path = FilePath();
  if (!FileExists(path)) return Error("File Not Found");
  Result<std::string> text = ReadWholeFile(path, "quest file");
  if (!text.ok()) return text.error();
  Raw = std::move(*text);
  tmpl::Output out;
  Status st = Expand({Expansion::kQuest, Name, Name, Raw}, *this, &out);
  if (!st.ok()) return st;
  SetProcessed(std::move(out));
  return Status::Ok();
}

namespace {

// The request text a line at a time, each line as the pieces of the
// expansion it lies in, so that a body is sent from where it lies.
class Lines {
 public:
  explicit Lines(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  // The next line, without its line feed, as pieces (none empty), and the
  // line feed after it (empty after the last line). False past the end:
  // "a\n" is the lines "a" and "".
  bool Next(std::vector<std::string_view>* line, std::string_view* newline) {
    if (done_) return false;
    line->clear();
    start_ = base_ + at_;
    for (; piece_ < pieces_.size(); base_ += pieces_[piece_].size(), ++piece_, at_ = 0) {
      std::string_view p = pieces_[piece_];
      size_t nl = p.find('\n', at_);
      if (nl != std::string_view::npos) {
        if (nl > at_) line->push_back(p.substr(at_, nl - at_));
        *newline = p.substr(nl, 1);
        at_ = nl + 1;
        return true;
      }
      if (p.size() > at_) line->push_back(p.substr(at_));
    }
    *newline = {};
    done_ = true;
    return true;
  }

  // Where the line Next gave last begins in the expansion.
  size_t start() const { return start_; }

 private:
  std::vector<std::string_view> pieces_;
  size_t piece_ = 0;
  size_t at_ = 0;
  size_t base_ = 0;  // where pieces_[piece_] begins in the expansion
  size_t start_ = 0;
  bool done_ = false;
};

// Lines up to this long are looked at whole; longer ones (a large body on
// one line) only as far as telling what they are takes.
constexpr size_t kShortLine = size_t{64} * 1024;

// What a long line is, read across its pieces without copying them, and
// only as far as needed: its first field when that is short enough to be a
// method word (empty when the line is blank, "-" when the field is
// longer), and with `need_second`, whether a second field follows.
struct LongLine {
  std::string first;
  bool second = false;
};

// The length of the white space at piece p of `line`, offset i (Fields' own
// definition), read across the end of the piece.
size_t spaceAt(const std::vector<std::string_view>& line, size_t p, size_t i) {
  std::string_view s = line[p];
  if (s.size() - i >= 3) return SpaceLen(s, i);
  char buf[3];
  size_t n = 0;
  for (size_t q = p, k = i; q < line.size() && n < 3; ++q, k = 0) {
    for (; k < line[q].size() && n < 3; ++k) buf[n++] = line[q][k];
  }
  return SpaceLen(std::string_view(buf, n), 0);
}

LongLine lookAt(const std::vector<std::string_view>& line, bool need_second) {
  LongLine out;
  int field = 0;  // fields begun
  bool in_field = false;
  for (size_t p = 0; p < line.size(); ++p) {
    for (size_t i = 0; i < line[p].size();) {
      size_t n = spaceAt(line, p, i);
      if (n > 0 && field == 1 && !need_second) return out;  // the first field is all it takes
      if (n > 0) {
        in_field = false;
        // A space may span pieces: step over it byte by byte.
        for (; n > 0; --n) {
          if (++i == line[p].size() && n > 1) {
            ++p;
            i = 0;
          }
        }
        continue;
      }
      if (!in_field) {
        in_field = true;
        if (++field == 2) {
          out.second = true;
          return out;
        }
      }
      if (out.first.size() <= 8) {
        out.first.push_back(line[p][i]);
      } else if (!need_second) {
        out.first = "-";
        return out;
      }
      ++i;
    }
  }
  if (out.first.size() > 8) out.first = "-";
  return out;
}

// The request an expansion describes, built a line at a time.
class RequestBuilder {
 public:
  explicit RequestBuilder(const tmpl::Output& text) : text_(text) {}

  // The request; with `url`, also the request line's URL as written.
  web::Request Build(WrittenUrl* url) {
    Lines lines(text_.Pieces());
    std::vector<std::string_view> line;
    std::string_view newline;
    while (lines.Next(&line, &newline)) addLine(line, newline, lines.start(), url);
    return std::move(req_);
  }

 private:
  void addLine(const std::vector<std::string_view>& line, std::string_view newline, size_t start,
               WrittenUrl* url) {
    // After the request line, a line that begins with a byte no method
    // word and no white space begins with is a body line, found at once.
    if (seen_request_line_ && !line.empty() && startsBodyWord(line[0][0])) {
      addBodyLine(line, newline);
      return;
    }
    size_t size = 0;
    for (std::string_view p : line) size += p.size();
    std::string_view whole;  // the line in one piece, for the lines whose fields are needed
    std::vector<std::string_view> fields;
    bool body_line = false;
    // Once the request line is in, a line is a body line unless its first
    // field is a method word: that is all there is to look at, without
    // splitting the line into its fields.
    if (size <= kShortLine && !seen_request_line_) {
      whole = join(line);
      fields = Fields(whole);
      if (fields.empty()) return;  // blank lines vanish
      body_line = !web::IsHttpMethod(fields[0]) && fields.size() < 2;
    } else {
      LongLine look = lookAt(line, /*need_second=*/!seen_request_line_);
      if (look.first.empty()) return;  // blank lines vanish, even inside a body
      body_line = !web::IsHttpMethod(look.first) && (seen_request_line_ || !look.second);
      if (!body_line) {
        whole = join(line);
        fields = Fields(whole);
      }
    }
    if (body_line) {
      addBodyLine(line, newline);
    } else if (web::IsHttpMethod(fields[0])) {
      setRequestLine(fields, {start, whole}, url);
    } else {
      addHeader(fields);
    }
  }

  // Whether a line starting with byte `c` has a first field that is no
  // method word: printable ASCII other than a capital letter (a byte past
  // ASCII may begin a white space).
  static bool startsBodyWord(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > ' ' && b < 0x7F && !(b >= 'A' && b <= 'Z');
  }

  void addBodyLine(const std::vector<std::string_view>& line, std::string_view newline) {
    // Whole, with indentation and any carriage return, from where it lies.
    if (!first_body_line_) req_.body.AppendPiece(last_newline_);
    for (std::string_view p : line) req_.body.AppendPiece(p);
    last_newline_ = newline;
    first_body_line_ = false;
  }

  void addHeader(const std::vector<std::string_view>& fields) {
    std::string_view name = fields[0];
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    std::string value;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (i > 1) value.push_back(' ');
      value.append(fields[i]);
    }
    req_.headers[std::string(name)].push_back(std::move(value));
  }

  // A line's text and where it begins in the expansion.
  struct LineAt {
    size_t start;
    std::string_view text;
  };

  // A later request line replaces method and URL; extra fields are ignored.
  void setRequestLine(const std::vector<std::string_view>& fields, LineAt line, WrittenUrl* url) {
    req_.method = fields[0];
    req_.url = fields.size() > 1 ? std::string(fields[1]) : std::string();
    seen_request_line_ = true;
    if (url == nullptr) return;
    *url = WrittenUrl();
    if (fields.size() < 2) return;
    // Where field i ends in the expansion.
    const auto end = [&](size_t i) {
      return line.start + static_cast<size_t>(fields[i].data() - line.text.data()) +
             fields[i].size();
    };
    // The text of a missing value holds a space, which split the URL where
    // it was printed: the fields it split are one URL again.
    url->text = fields[1];
    size_t last = 1;
    for (; last + 1 < fields.size() && text_.InsideNoValue(end(last)); ++last) {
      url->text.append(" ").append(fields[last + 1]);
    }
    url->missing = text_.NoValueWithin(end(1) - fields[1].size(), end(last));
  }

  std::string_view join(const std::vector<std::string_view>& line) {
    if (line.size() == 1) return line[0];
    joined_.clear();
    for (std::string_view p : line) joined_.append(p);
    return joined_;
  }

  const tmpl::Output& text_;
  web::Request req_;
  bool seen_request_line_ = false;
  bool first_body_line_ = true;
  std::string_view last_newline_;  // after the latest body line
  std::string joined_;
};

}  // namespace

web::Request BuildRequest(const tmpl::Output& text, WrittenUrl* url) {
  return RequestBuilder(text).Build(url);
}

Result<web::Response> Quest::Completer(Reporter& report, const web::RouteBody& route) const {
  WrittenUrl written;
  web::Request req = BuildRequest(Processed, &written);
  if (outside_ != nullptr && outside_->body() != nullptr) {
    if (!req.body.empty()) {
      return Error("Error executing Quest template: " + Name +
                   "\n->a quest whose body is a file has body lines too");
    }
    req.body = *outside_->body();
  }
  // A base URL the ship or hold should have given expanded to a missing
  // value: say so rather than only that the scheme is missing.
  if (!web::HasScheme(req.url) && written.missing) {
    return Error("URL \"" + Printable(web::RedactUrl(written.text)) +
                 "\" has no scheme: a value it uses is missing from the ship or hold");
  }
  web::Options opts = Client;
  if (report.BeginExchange()) {
    opts.progress = [&report](uint64_t received, std::optional<uint64_t> total) {
      report.Progress(received, total);
    };
    opts.waiting = [&report](std::string_view server) { report.Waiting(server); };
  }
  opts.route_body = route;
  Result<web::Response> resp = web::Exchange(req, opts);
  report.EndExchange();
  return resp;
}

namespace {

// One line per header: the name, a space and the values in brackets.
std::string headerLines(const web::HeaderMap& headers) {
  std::string head;
  for (const auto& [name, values] : headers) {
    head.append(name).append(" [");
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) head.push_back(' ');
      head.append(values[i]);
    }
    head.append("]\n");
  }
  return head;
}

}  // namespace

int Quest::Complete(Reporter& report) const {
  BodyOut& out = report.Body();
  // A body that streams is written as it arrives, after the headers; one
  // that does not is held by the output until it is whole, and the headers
  // wait for the exchange to end (and its progress line to go).
  auto route = [&](const web::Response& head) {
    if (Verbose && out.Streams()) (void)out.WriteHead(headerLines(head.headers));
    return web::BodyRoute{&out, /*keep=*/false};
  };
  Landing steps;
  if (Verbose && !out.Streams()) {
    steps.head = [&out](const web::Response& resp) {
      const std::string head = headerLines(resp.headers);
      return head.empty() ? Status::Ok() : out.WriteHead(head);
    };
  }
  steps.fail_on_status = FailOnHttpError;
  return Land(Completer(report, route), report, steps);
}

namespace {

using tmpl::Value;

// Quest's exported fields in declaration order, then its queries.
constexpr tmpl::Field<Quest> kQuestFields[] = {
    {"Name", [](const Quest& q) { return Value::StringRef(q.Name); }, true},
    {"Dir", [](const Quest& q) { return Value::StringRef(q.Dir); }, true},
    {"Verbose", [](const Quest& q) { return Value::Bool(q.Verbose); }, true},
    {"Headers", [](const Quest& q) { return Value::StringMap(&q.Headers); }, true},
    {"Method", [](const Quest& q) { return Value::StringRef(q.Method); }, true},
    {"Url", [](const Quest& q) { return Value::StringRef(q.Url); }, true},
    {"Body", [](const Quest& q) { return Value::StringRef(q.Body); }, true},
    {"Raw", [](const Quest& q) { return Value::StringRef(q.Raw); }, true},
    {"Processed", [](const Quest& q) { return Value::String(q.Processed.Flatten()); }, true},
    {"Args", [](const Quest& q) { return Value::StringMap(&q.Args); }, true},
    {"FilePath", [](const Quest& q) { return Value::String(q.FilePath()); }, false},
    {"IsValid", [](const Quest& q) { return Value::Bool(q.IsValid()); }, false},
};

}  // namespace

std::vector<std::string_view> Quest::FieldNames() const { return tmpl::ShownFields(kQuestFields); }

bool Quest::Lookup(std::string_view name, tmpl::Value* out) const {
  return tmpl::LookupField(kQuestFields, *this, name, out);
}

}  // namespace kelp::data
