// The run command and the quest commands: list, validate and edit quests.
#include <unistd.h>

#include <optional>

#include "cmd/kelp/app.h"
#include "internal/base/strings.h"
#include "internal/cli/body_output.h"
#include "internal/cli/helpers.h"
#include "internal/cli/progress.h"
#include "internal/data/report.h"
#include "internal/proc/spawn.h"

namespace kelp {
namespace {

// A run's output on this process's standard output and error: the body
// through cli::BodyOutput, and the progress line of a long exchange when
// standard error is a terminal (as main found the streams at start).
class TerminalReport : public data::Reporter, public data::BodyOut {
 public:
  bool BeginExchange() override {
    const bool terminal = cli::GetTerminals().err;
    progress_.emplace(terminal);
    return terminal;
  }
  void Waiting(std::string_view server) override { progress_->Waiting(server); }
  void Progress(uint64_t received, std::optional<uint64_t> total) override {
    progress_->Update(received, total);
  }
  void EndExchange() override { progress_.reset(); }

  // A line of its own (an error, a retry, the trace) takes the progress
  // line's place.
  void PrintErr(std::string_view message) override {
    if (progress_) progress_->Clear();
    cli::PrintErr(message);
  }
  int ReportWriteError(const Status& st) override { return cli::ReportWriteError(st); }
  int ReportStatusFailure(const Error& e) override {
    cli::PrintErr(e.message());
    return e.Is(ErrorKind::kHttpServerStatus) ? 5 : 4;
  }
  data::BodyOut& Body() override { return *this; }

  bool Streams() const override { return out_.streams(); }
  // The -v header lines are the server's text: on a terminal they cannot
  // drive it; to a pipe or file they stay as received.
  Status WriteHead(std::string_view text) override {
    return out_.WriteHead(cli::GetTerminals().out ? PrintableLines(text) : std::string(text));
  }
  Status Write(std::string_view data) override { return out_.Write(data); }
  const std::optional<Error>& WriteError() const override { return out_.error(); }
  void Undo() override { out_.Undo(); }
  Status Finish() override { return out_.Finish(); }

 private:
  cli::BodyOutput out_;
  std::optional<cli::ProgressLine> progress_;
};

}  // namespace

int AppState::runQuest(const std::vector<std::string>& parms) {
  if (parms.empty()) {
    cli::PrintErr("No Quest Given");
    return 1;
  }
  // The environment's settings are read once, and a value that cannot be
  // used fails the run before anything is sent.
  auto settings = ReadSettings(environ);
  if (!settings.ok()) {
    cli::PrintErr(settings.error().message());
    return 1;
  }
  TerminalReport report;
  Quest = std::make_unique<data::Quest>(data::NewQuest(ConfDir, parms[0]));
  Quest->Verbose = Verbose;
  const auto say = [&report](std::string_view line) { report.PrintErr(line); };
  settings->client.notice = say;
  if (settings->trace) settings->client.trace = say;
  Quest->Client = std::move(settings->client);
  Quest->FailOnHttpError = settings->fail;
  Quest->SetOutside(&World);
  std::vector<std::string> rest(parms.begin() + 1, parms.end());
  // One word after the quest name is an argument, never a ship; with two or
  // more, the first is tried as a ship. The ship "default" is the fallback.
  std::vector<std::string> candidates;
  if (rest.size() >= 2) candidates.push_back(rest[0]);
  candidates.push_back("default");
  for (const std::string& name : candidates) {
    auto ship = std::make_unique<data::Ship>(data::NewShip(ConfDir, name));
    if (!ship->Exists()) continue;
    Ship = std::move(ship);
    break;
  }
  const std::string missing =
      Ship ? "Quest file (" + Quest->Name + ") not found" : std::string("File Not Found");
  if (refuseName(missing, QuestsDir, Quest->Name)) return 1;
  if (Ship) {
    Ship->Verbose = Verbose;
    Ship->SetOutside(&World);
    if (!rest.empty() && rest[0] == Ship->Name) rest.erase(rest.begin());
    Ship->LoadArgs(rest);
    Status st = Ship->Load();
    if (!st.ok()) {
      cli::PrintErr(st.error().message());
      return 1;
    }
    return Ship->Sail(*Quest, report);
  }
  Quest->LoadArgs(rest);
  Status st = Quest->Load();
  if (!st.ok()) {
    cli::PrintErr(st.error().message());
    return 1;
  }
  return Quest->Complete(report);
}

int AppState::listQuests(const std::vector<std::string>& /*parms*/) {
  std::string out;
  for (const std::string& entry : cli::ListFiles(QuestsDir)) out.append(entry).push_back('\n');
  Status written = cli::WriteOut(out);
  return written.ok() ? 0 : cli::ReportWriteError(written);
}

int AppState::validateQuest(const std::vector<std::string>& parms) {
  if (refuseName("Error loading quest: File Not Found", QuestsDir, Quest->Name)) return 1;
  Quest->LoadArgs(parms);
  Status st = Quest->Load();
  if (!st.ok()) {
    cli::PrintErr("Error loading quest: " + st.error().message());
    return 1;
  }
  return 0;
}

// The editor EDITOR names, started on `path`; PATH is read here, once, for
// the lookup that decides whether the value is split.
Status RunEditor(const std::string& path) {
  const char* search = std::getenv("PATH");
  std::vector<std::string> command =
      proc::EditorCommand(ReadEditor(environ), search == nullptr ? "" : search);
  if (command.empty()) return Error("EDITOR is not set");
  return proc::RunAndWait(command, path);
}

int AppState::editQuest(const std::vector<std::string>& /*parms*/) {
  const std::string failed = "Error editing Quest (" + Quest->Name + ")";
  if (refuseName(failed, QuestsDir, Quest->Name)) return 1;
  // A new quest in a new group (-e api/items/new): its directories are made
  // first, so the editor can save the file.
  std::vector<std::string> made;
  Status done = cli::MakeDirs(QuestsDir, Quest->Name, 0755, &made);
  if (done.ok()) done = RunEditor(Quest->FilePath());
  if (done.ok()) return 0;
  // Directories made for nothing go again; one the editor wrote into is not
  // empty and stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
  cli::PrintErr(failed + ": " + done.error().message());
  return 1;
}

}  // namespace kelp
