#include "internal/data/quest.h"

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/cli/body_output.h"
#include "internal/cli/helpers.h"
#include "internal/cli/progress.h"
#include "internal/data/expand.h"
#include "internal/tmpl/fields.h"
#include "internal/web/helpers.h"
#include "internal/web/url.h"

namespace kelp::data {

void LoadArgsInto(const std::vector<std::string>& parms, StringMap* args) {
  for (size_t i = 0; i < parms.size(); ++i) (*args)["Arg" + std::to_string(i)] = parms[i];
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
  if (!cli::FileExists(path)) return Error("File Not Found");
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return text.error();
  Raw = std::move(*text);
  tmpl::Output out;
  Status st = Expand(Expansion::kQuest, Name, Name, Raw, *this, &out);
  if (!st.ok()) return st;
  SetProcessed(std::move(out));
  return Status::Ok();
}

namespace {

// The URL field of a request line (fields[1]) with each "<no value>", the
// text a missing value expands to, joined again where its space split the
// field: the URL as the template wrote it, for messages.
std::string writtenUrl(const std::vector<std::string_view>& fields) {
  std::string url(fields[1]);
  for (size_t i = 2; i < fields.size() && EndsWith(url, "<no") && StartsWith(fields[i], "value>");
       ++i) {
    url.append(" ").append(fields[i]);
  }
  return url;
}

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
    for (; piece_ < pieces_.size(); ++piece_, at_ = 0) {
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

 private:
  std::vector<std::string_view> pieces_;
  size_t piece_ = 0;
  size_t at_ = 0;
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

LongLine lookAt(const std::vector<std::string_view>& line, bool need_second) {
  // The length of the white space at piece p, offset i (Fields' own
  // definition), read across the end of the piece.
  const auto space = [&](size_t p, size_t i) {
    std::string_view s = line[p];
    if (s.size() - i >= 3) return SpaceLen(s, i);
    char buf[3];
    size_t n = 0;
    for (size_t q = p, k = i; q < line.size() && n < 3; ++q, k = 0) {
      for (; k < line[q].size() && n < 3; ++k) buf[n++] = line[q][k];
    }
    return SpaceLen(std::string_view(buf, n), 0);
  };
  LongLine out;
  int field = 0;  // fields begun
  bool in_field = false;
  for (size_t p = 0; p < line.size(); ++p) {
    for (size_t i = 0; i < line[p].size();) {
      size_t n = space(p, i);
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

// The request the expansion `text` describes; with `written_url`, also the
// request line's URL as the template wrote it.
web::Request buildRequest(const tmpl::Output& text, std::string* written_url) {
  web::Request req;
  bool seen_request_line = false;
  bool first_body_line = true;
  Lines lines(text.Pieces());
  std::vector<std::string_view> line;
  std::string_view newline;
  std::string_view last_newline;  // after the latest body line
  std::string joined;
  while (lines.Next(&line, &newline)) {
    size_t size = 0;
    for (std::string_view p : line) size += p.size();
    // The line in one piece, for the lines whose fields are needed.
    const auto whole = [&]() -> std::string_view {
      if (line.size() == 1) return line[0];
      joined.clear();
      for (std::string_view p : line) joined.append(p);
      return joined;
    };
    std::vector<std::string_view> fields;
    bool body_line = false;
    if (size <= kShortLine) {
      fields = Fields(whole());
      if (fields.empty()) continue;  // blank lines vanish, even inside a body
      body_line = !web::IsHttpMethod(fields[0]) && (seen_request_line || fields.size() < 2);
    } else {
      LongLine look = lookAt(line, /*need_second=*/!seen_request_line);
      if (look.first.empty()) continue;
      body_line = !web::IsHttpMethod(look.first) && (seen_request_line || !look.second);
      if (!body_line) fields = Fields(whole());
    }
    if (body_line) {
      // Whole, with indentation and any carriage return, from where it lies.
      if (!first_body_line) req.body.AppendPiece(last_newline);
      for (std::string_view p : line) req.body.AppendPiece(p);
      last_newline = newline;
      first_body_line = false;
      continue;
    }
    if (web::IsHttpMethod(fields[0])) {
      // A later request line replaces method and URL; extra fields are ignored.
      req.method = fields[0];
      req.url = fields.size() > 1 ? std::string(fields[1]) : std::string();
      if (written_url != nullptr) *written_url = fields.size() > 1 ? writtenUrl(fields) : "";
      seen_request_line = true;
      continue;
    }
    std::string_view name = fields[0];
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    std::string value;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (i > 1) value.push_back(' ');
      value.append(fields[i]);
    }
    req.headers[std::string(name)].push_back(std::move(value));
  }
  return req;
}

}  // namespace

web::Request Quest::request() const { return buildRequest(Processed, nullptr); }

Result<web::Response> Quest::Completer(const web::RouteBody& route) const {
  std::string written_url;
  web::Request req = buildRequest(Processed, &written_url);
  // A base URL the ship or hold should have given expanded to "<no value>":
  // say so rather than only that the scheme is missing.
  if (!web::HasScheme(req.url) && written_url.find("<no value>") != std::string::npos) {
    return Error("URL \"" + Printable(web::RedactUrl(written_url)) +
                 "\" has no scheme: a value it uses is missing from the ship or hold");
  }
  // A long wait or transfer shows on a terminal; the line is gone again when
  // the exchange returns, before anything is printed.
  const bool terminal = cli::ProgressLine::StderrIsTerminal();
  cli::ProgressLine progress(terminal);
  web::Options opts;
  if (terminal) {
    opts.progress = [&progress](uint64_t received, std::optional<uint64_t> total) {
      progress.Update(received, total);
    };
    opts.waiting = [&progress](std::string_view server) { progress.Waiting(server); };
  }
  opts.route_body = route;
  return web::Exchange(req, opts);
}

namespace {

// One line per header: the name, a space and the values in brackets; on a
// terminal, through Printable, since the server chose them.
std::string headerLines(const web::HeaderMap& headers) {
  const bool terminal = cli::GetTerminals().out;
  auto shown = [terminal](const std::string& text) { return terminal ? Printable(text) : text; };
  std::string head;
  for (const auto& [name, values] : headers) {
    head.append(shown(name)).append(" [");
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) head.push_back(' ');
      head.append(shown(values[i]));
    }
    head.append("]\n");
  }
  return head;
}

}  // namespace

int Quest::Complete() const {
  cli::BodyOutput out;
  // A body that streams is written as it arrives, after the headers; one
  // that does not is held by the output until it is whole.
  auto route = [&](const web::Response& head) {
    if (Verbose && out.streams()) (void)out.WriteHead(headerLines(head.headers));
    return web::BodyRoute{&out, /*keep=*/false};
  };
  Result<web::Response> resp = Completer(route);
  if (!resp.ok()) {
    cli::PrintErr(resp.error().message());
    return 1;
  }
  if (out.error()) {
    out.Undo();
    return cli::ReportWriteError(*out.error());
  }
  if (Verbose && !out.streams()) {
    const std::string head = headerLines(resp->headers);
    if (!head.empty()) {
      Status written = cli::WriteOut(head);
      if (!written.ok()) return cli::ReportWriteError(written);
    }
  }
  if (!resp->body_status.ok()) {
    out.Undo();
    cli::PrintErr(resp->body_status.error().message());
    return 1;
  }
  Status written = out.Finish();
  return written.ok() ? 0 : cli::ReportWriteError(written);
}

namespace {

using tmpl::Value;

// Quest's exported fields in declaration order, then its queries.
constexpr tmpl::Field<Quest> kQuestFields[] = {
    {"Name", [](const Quest& q) { return Value::StringRef(&q.Name); }, true},
    {"Dir", [](const Quest& q) { return Value::StringRef(&q.Dir); }, true},
    {"Verbose", [](const Quest& q) { return Value::Bool(q.Verbose); }, true},
    {"Headers", [](const Quest& q) { return Value::StringMap(&q.Headers); }, true},
    {"Method", [](const Quest& q) { return Value::StringRef(&q.Method); }, true},
    {"Url", [](const Quest& q) { return Value::StringRef(&q.Url); }, true},
    {"Body", [](const Quest& q) { return Value::StringRef(&q.Body); }, true},
    {"Raw", [](const Quest& q) { return Value::StringRef(&q.Raw); }, true},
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
