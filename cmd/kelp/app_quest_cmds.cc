// The run command and the quest commands: list, validate and edit quests.
#include <cstdlib>

#include "cmd/kelp/app.h"
#include "internal/cli/helpers.h"
#include "internal/proc/spawn.h"

namespace kelp {

int AppState::runQuest(const std::vector<std::string>& parms) {
  if (parms.empty()) {
    cli::PrintErr("No Quest Given");
    return 1;
  }
  Quest = std::make_unique<data::Quest>(data::NewQuest(ConfDir, parms[0]));
  Quest->Verbose = Verbose;
  std::vector<std::string> rest(parms.begin() + 1, parms.end());

  // One word after the quest name is an argument, never a ship; with two or
  // more, the first is tried as a ship. The ship "default" is the fallback.
  std::vector<std::string> candidates;
  if (rest.size() >= 2) candidates.push_back(rest[0]);
  candidates.push_back("default");

  for (const std::string& name : candidates) {
    auto ship = std::make_unique<data::Ship>(data::NewShip(ConfDir, name));
    if (!ship->Exists()) continue;
    ship->Verbose = Verbose;
    if (!rest.empty() && rest[0] == name) rest.erase(rest.begin());
    ship->LoadArgs(rest);
    Ship = std::move(ship);
    Status st = Ship->Load();
    if (!st.ok()) {
      cli::PrintErr(st.error().message());
      return 1;
    }
    return Ship->Sail(*Quest);
  }

  Quest->LoadArgs(rest);
  Status st = Quest->Load();
  if (!st.ok()) {
    cli::PrintErr(st.error().message());
    return 1;
  }
  return Quest->Complete();
}

int AppState::listQuests(const std::vector<std::string>& /*parms*/) {
  std::string out;
  for (const std::string& entry : cli::ListFiles(QuestsDir)) out.append(entry).push_back('\n');
  cli::WriteOut(out);
  return 0;
}

int AppState::validateQuest(const std::vector<std::string>& parms) {
  Quest->LoadArgs(parms);
  Status st = Quest->Load();
  if (!st.ok()) {
    cli::PrintErr("Error loading quest: " + st.error().message());
    return 1;
  }
  return 0;
}

// The editor is the whole value of EDITOR, one program name or path.
Status RunEditor(const std::string& path) {
  const char* editor = std::getenv("EDITOR");
  return proc::RunAndWait(editor == nullptr ? "" : editor, path);
}

int AppState::editQuest(const std::vector<std::string>& /*parms*/) {
  if (!RunEditor(Quest->FilePath()).ok())
    cli::PrintErr("Error editing Quest (" + Quest->Name + ")");
  return 0;
}

}  // namespace kelp
