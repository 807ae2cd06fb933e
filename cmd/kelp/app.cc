#include "cmd/kelp/app.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "internal/base/strings.h"
#include "internal/cli/helpers.h"
#include "internal/opt/flags.h"

namespace kelp {

AppState NewApp() { return AppState{}; }

Status AppState::initialize(const std::vector<std::string>& args) {
  ConfDir = ".kelp";
  Verbose = false;
  std::string validate_quest, validate_ship, edit_quest, edit_ship, edit_hold, hold_value;
  bool list_quests = false, list_ships = false;

  opt::FlagSet flags(args.empty() ? std::string("kelp") : args[0]);
  flags.String("d", &ConfDir, ".kelp", "The configuration directory to use");
  flags.Bool("v", &Verbose, false, "Run in Verbose mode");
  flags.String("c", &validate_quest, "", "Validate that the given quest is _c_orrect");
  flags.String("C", &validate_ship, "", "Validate that the given ship is _C_orrect");
  flags.String("e", &edit_quest, "", "Edit the given quest");
  flags.String("E", &edit_ship, "", "Edit the given ship");
  flags.Bool("l", &list_quests, false, "List available Quests");
  flags.Bool("L", &list_ships, false, "List available Ships");
  flags.String("H", &edit_hold, "", "Edit the hold for the given ship");
  flags.String("h", &hold_value, "", "Output the given value from the given ship's hold");

  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  opt::ParseOutcome outcome = flags.Parse(rest);
  if (!outcome.proceed) {
    if (!outcome.message.empty()) {
      std::string msg = outcome.message;
      if (msg.back() == '\n') msg.pop_back();
      cli::PrintErr(msg);
    }
    ExitNow = outcome.exit_status;
    return Status::Ok();
  }
  Parms = flags.Args();

  QuestsDir = ConfDir + "/quests";
  ShipsDir = ConfDir + "/ships";
  HoldsDir = ConfDir + "/holds";

  Status conf = validateConfDir();
  if (!conf.ok()) return conf;

  // The first mode option that applies wins; the listings outrank -H and -h.
  std::string target;
  if (!validate_quest.empty()) {
    Mode = MODE_VALIDATE_QUEST, target = validate_quest;
  } else if (!validate_ship.empty()) {
    Mode = MODE_VALIDATE_SHIP, target = validate_ship;
  } else if (!edit_quest.empty()) {
    Mode = MODE_EDIT_QUEST, target = edit_quest;
  } else if (!edit_ship.empty()) {
    Mode = MODE_EDIT_SHIP, target = edit_ship;
  } else if (list_quests) {
    Mode = MODE_LIST_QUESTS;
  } else if (list_ships) {
    Mode = MODE_LIST_SHIPS;
  } else if (!edit_hold.empty()) {
    Mode = MODE_EDIT_HOLD, target = edit_hold;
  } else if (!hold_value.empty()) {
    Mode = MODE_OUTPUT_HOLD_VALUE, target = hold_value;
  } else {
    Mode = MODE_RUN;
  }

  switch (Mode) {
    case MODE_VALIDATE_QUEST:
    case MODE_EDIT_QUEST:
      Quest = std::make_unique<data::Quest>(data::NewQuest(ConfDir, target));
      break;
    case MODE_VALIDATE_SHIP:
    case MODE_EDIT_SHIP:
    case MODE_EDIT_HOLD:
    case MODE_OUTPUT_HOLD_VALUE:
      Ship = std::make_unique<data::Ship>(data::NewShip(ConfDir, target));
      break;
    default:
      break;
  }
  return Status::Ok();
}

int AppState::run() {
  switch (Mode) {
    case MODE_VALIDATE_QUEST:
      return validateQuest(Parms);
    case MODE_VALIDATE_SHIP:
      return validateShip(Parms);
    case MODE_EDIT_QUEST:
      return editQuest(Parms);
    case MODE_EDIT_SHIP:
      return editShip(Parms);
    case MODE_EDIT_HOLD:
      return editHold(Parms);
    case MODE_LIST_QUESTS:
      return listQuests(Parms);
    case MODE_LIST_SHIPS:
      return listShips(Parms);
    case MODE_OUTPUT_HOLD_VALUE:
      return outputHoldValue(Parms);
    default:
      return runQuest(Parms);
  }
}

Status AppState::validateConfDir() {
  if (cli::DirExists(ConfDir)) return Status::Ok();
  std::string answer =
      cli::PromptWDefault("Create configuration directories (" + ConfDir + ")? [n]", "n");
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer != "y") return kelp::Error("Configuration directory doesn't exist");
  for (const std::string* dir : {&ConfDir, &QuestsDir, &ShipsDir, &HoldsDir}) {
    if (mkdir(dir->c_str(), 0700) != 0) return kelp::Error(OsError("mkdir", *dir, errno));
  }
  return Status::Ok();
}

}  // namespace kelp
