#include "internal/data/quest.h"

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/cli/helpers.h"
#include "internal/cli/progress.h"
#include "internal/web/helpers.h"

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
  Result<tmpl::Template> t = tmpl::Template::Parse(Name, Raw);
  if (!t.ok()) return Error("Error parsing Quest as template: " + t.error().message());
  std::string out;
  Status st = t->Execute(*this, &out);
  if (!st.ok()) {
    return Error("Error executing Quest template: " + Name + "\n->" + st.error().message());
  }
  SetProcessed(std::move(out));
  return Status::Ok();
}

web::Request Quest::request() const {
  web::Request req;
  bool seen_request_line = false;
  std::string_view text = Processed;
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

Result<web::Response> Quest::Completer() const {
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
  return web::Exchange(request(), opts);
}

int Quest::Complete() const {
  Result<web::Response> resp = Completer();
  if (!resp.ok()) {
    cli::PrintErr(resp.error().message());
    return 1;
  }
  if (Verbose) {
    std::string head;
    for (const auto& [name, values] : resp->headers) {
      head.append(name).append(" [");
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) head.push_back(' ');
        head.append(values[i]);
      }
      head.append("]\n");
    }
    if (!head.empty()) {
      head.pop_back();
      cli::WriteOutLine(head);
    }
  }
  if (!resp->body_status.ok()) {
    cli::PrintErr(resp->body_status.error().message());
    return 1;
  }
  cli::WriteOutLine(resp->body);
  return 0;
}

std::vector<std::string_view> Quest::FieldNames() const {
  return {"Name", "Dir", "Verbose", "Headers", "Method", "Url", "Body", "Raw", "Processed", "Args"};
}

bool Quest::Lookup(std::string_view name, tmpl::Value* out) const {
  using tmpl::Value;
  if (name == "Name") {
    *out = Value::StringRef(&Name);
  } else if (name == "Dir") {
    *out = Value::StringRef(&Dir);
  } else if (name == "Verbose") {
    *out = Value::Bool(Verbose);
  } else if (name == "Headers") {
    *out = Value::StringMap(&Headers);
  } else if (name == "Method") {
    *out = Value::StringRef(&Method);
  } else if (name == "Url") {
    *out = Value::StringRef(&Url);
  } else if (name == "Body") {
    *out = Value::StringRef(&Body);
  } else if (name == "Raw") {
    *out = Value::StringRef(&Raw);
  } else if (name == "Processed") {
    *out = Value::StringRef(&Processed);
  } else if (name == "Args") {
    *out = Value::StringMap(&Args);
  } else if (name == "FilePath") {
    *out = Value::String(FilePath());
  } else if (name == "IsValid") {
    *out = Value::Bool(IsValid());
  } else {
    return false;
  }
  return true;
}

}  // namespace kelp::data
