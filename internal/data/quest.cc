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
  std::string out;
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

// The request `text` describes; with `written_url`, also the request
// line's URL as the template wrote it.
web::Request buildRequest(std::string_view text, std::string* written_url) {
  web::Request req;
  bool seen_request_line = false;
  bool first_body_line = true;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;  // blank lines vanish, even inside a body
    if (web::IsHttpMethod(fields[0])) {
      // A later request line replaces method and URL; extra fields are ignored.
      req.method = fields[0];
      req.url = fields.size() > 1 ? std::string(fields[1]) : std::string();
      if (written_url != nullptr) *written_url = fields.size() > 1 ? writtenUrl(fields) : "";
      seen_request_line = true;
      continue;
    }
    if (seen_request_line || fields.size() < 2) {
      if (!first_body_line) req.body.push_back('\n');
      req.body.append(line);  // whole, with indentation and any carriage return
      first_body_line = false;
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

int Quest::Complete() const {
  cli::BodyOutput out;
  // A body that streams is written as it arrives, after the headers.
  auto route = [&](const web::Response& head) {
    if (!out.streams()) return web::BodyRoute{};
    if (Verbose) (void)out.WriteHead(headerLines(head.headers));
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
  Status written = out.Finish(resp->body);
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
    {"Processed", [](const Quest& q) { return Value::StringRef(&q.Processed); }, true},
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
