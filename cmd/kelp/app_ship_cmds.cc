// The ship commands: list, validate and edit ships, edit holds, print one
// hold value.
#include "cmd/kelp/app.h"
#include "internal/base/strings.h"
#include "internal/cli/helpers.h"
#include "internal/data/hold_file.h"

namespace kelp {

int AppState::listShips(const std::vector<std::string>& /*parms*/) {
  std::string out;
  for (std::string_view entry : cli::ListFiles(ShipsDir)) {
    if (EndsWith(entry, ".json")) entry.remove_suffix(5);
    out.append(entry).push_back('\n');
  }
  Status written = cli::WriteOut(out);
  return written.ok() ? 0 : cli::ReportWriteError(written);
}

int AppState::validateShip(const std::vector<std::string>& parms) {
  const std::string file = Ship->Name + ".json";
  if (refuseName("Error loading ship: Ship File not Found", ShipsDir, file) ||
      refuseName("Error loading ship: Ship File not Found", HoldsDir, file)) {
    return 1;
  }
  Ship->LoadArgs(parms);
  Status st = Ship->Load();
  if (!st.ok()) {
    cli::PrintErr("Error loading ship: " + st.error().message());
    return 1;
  }
  return 0;
}

int AppState::editShip(const std::vector<std::string>& /*parms*/) {
  const std::string failed = "Error editing Ship (" + Ship->Name + ")";
  if (refuseName(failed, ShipsDir, Ship->Name + ".json")) return 1;
  Status edited = RunEditor(Ship->FilePath());
  if (edited.ok()) return 0;
  cli::PrintErr(failed + ": " + edited.error().message());
  return 1;
}

int AppState::editHold(const std::vector<std::string>& /*parms*/) {
  const std::string failed = "Error editing Hold (" + Ship->Name + ")";
  if (refuseName(failed, HoldsDir, Ship->Name + ".json")) return 1;
  // A new hold is made private before the editor sees it: the editor would
  // make it with its own mode, and the hold keeps tokens.
  Status done = data::CreateHoldFile(Ship->HoldFilePath());
  if (done.ok()) done = RunEditor(Ship->HoldFilePath());
  if (done.ok()) return 0;
  cli::PrintErr(failed + ": " + done.error().message());
  return 1;
}

int AppState::outputHoldValue(const std::vector<std::string>& parms) {
  const std::string file = Ship->Name + ".json";
  if (refuseName("Ship File not Found", ShipsDir, file) ||
      refuseName("Ship File not Found", HoldsDir, file)) {
    return 1;
  }
  Status st = Ship->Load();
  if (!st.ok()) {
    cli::PrintErr(st.error().message());
    return 1;
  }
  if (parms.empty()) {
    cli::PrintErr("Hold key must be provided.");
    return 1;
  }
  auto it = Ship->Hold.find(parms[0]);
  if (it == Ship->Hold.end()) {
    cli::PrintErr("No value for '" + parms[0] + "' found");
    return 1;
  }
  // A value captured from an answer is the server's text: on a terminal it
  // cannot drive the terminal; to a pipe or file it stays as stored.
  Status written = cli::WriteOutLine(cli::GetTerminals().out ? Printable(it->second) : it->second);
  return written.ok() ? 0 : cli::ReportWriteError(written);
}

}  // namespace kelp
