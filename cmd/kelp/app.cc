#include "cmd/kelp/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cmd/kelp/options.h"
#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/strings.h"
#include "internal/cli/helpers.h"
#include "internal/cli/interrupt.h"
#include "internal/opt/flags.h"

namespace kelp {

AppState NewApp() { return AppState{}; }

data::OutsideAccess Surroundings() {
  data::OutsideAccess a;
  a.env = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  a.ask = cli::AskTerminal;
  a.stdin_fd = STDIN_FILENO;
  return a;
}

Status AppState::initialize(const std::vector<std::string>& args) {
  Options o;
  opt::FlagSet flags(args.empty() ? std::string("kelp") : args[0]);
  RegisterOptions(&flags, &o);

  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  opt::ParseOutcome outcome = flags.Parse(rest);
  if (!outcome.proceed) {
    if (!outcome.message.empty()) {
      std::string msg = outcome.message;
      if (msg.back() == '\n') msg.pop_back();
      cli::PrintErrText(msg);
    }
    ExitNow = outcome.exit_status;
    return Status::Ok();
  }
  Parms = flags.Args();
  ConfDir = o.conf_dir;
  Verbose = o.verbose;

  QuestsDir = ConfDir + "/quests";
  ShipsDir = ConfDir + "/ships";
  HoldsDir = ConfDir + "/holds";

  Status conf = validateConfDir();
  if (!conf.ok()) return conf;

  // The first mode option that applies wins, in this order; the listings
  // outrank -H and -h. A text option counts only when it is not empty.
  const struct {
    bool given;
    int mode;
    const std::string* target;
  } choices[] = {
      {!o.validate_quest.empty(), MODE_VALIDATE_QUEST, &o.validate_quest},
      {!o.validate_ship.empty(), MODE_VALIDATE_SHIP, &o.validate_ship},
      {!o.edit_quest.empty(), MODE_EDIT_QUEST, &o.edit_quest},
      {!o.edit_ship.empty(), MODE_EDIT_SHIP, &o.edit_ship},
      {o.list_quests, MODE_LIST_QUESTS, nullptr},
      {o.list_ships, MODE_LIST_SHIPS, nullptr},
      {!o.edit_hold.empty(), MODE_EDIT_HOLD, &o.edit_hold},
      {!o.hold_value.empty(), MODE_OUTPUT_HOLD_VALUE, &o.hold_value},
  };
  Mode = MODE_RUN;
  std::string target;
  for (const auto& c : choices) {
    if (!c.given) continue;
    Mode = c.mode;
    if (c.target != nullptr) target = *c.target;
    break;
  }

  switch (Mode) {
    case MODE_VALIDATE_QUEST:
    case MODE_EDIT_QUEST:
      Quest = std::make_unique<data::Quest>(data::NewQuest(ConfDir, target));
      Quest->SetOutside(&World);
      break;
    case MODE_VALIDATE_SHIP:
    case MODE_EDIT_SHIP:
    case MODE_EDIT_HOLD:
    case MODE_OUTPUT_HOLD_VALUE:
      Ship = std::make_unique<data::Ship>(data::NewShip(ConfDir, target));
      Ship->SetOutside(&World);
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
      // A run stopped by the terminal or a signal leaves its output and
      // hold as a failed transfer does; the editor modes leave the
      // terminal's signals to the editor.
      cli::CatchInterrupts();
      return runQuest(Parms);
  }
}

bool AppState::refuseName(std::string_view fixed, const std::string& dir,
                          std::string_view rel) const {
  const std::string fault = NameFault(dir, rel);
  if (fault.empty()) return false;
  cli::PrintErr(std::string(fixed) + ": " + fault);
  return true;
}

Status AppState::validateConfDir() {
  if (DirExists(ConfDir)) return Status::Ok();
  // An empty name (-d "", or an unset variable in a script) names no
  // directory and cannot become one: say so rather than offer to create it.
  if (ConfDir.empty()) return kelp::Error("Configuration directory name is empty");
  // With standard output captured (TOKEN=$(kelp -h prod token)) and the
  // answer typed on a terminal, the question goes to that terminal, where
  // the user sees it, rather than into what is captured.
  Fd tty;
  if (isatty(STDIN_FILENO) == 1 && !cli::GetTerminals().out) {
    tty.reset(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  }
  std::string answer =
      cli::PromptWDefault("Create configuration directories (" + ConfDir + ")? [n]", "n",
                          tty.valid() ? tty.get() : STDOUT_FILENO);
  if (!EqualsIgnoreCase(answer, "y")) return kelp::Error("Configuration directory doesn't exist");
  for (const std::string* dir : {&ConfDir, &QuestsDir, &ShipsDir, &HoldsDir}) {
    if (mkdir(dir->c_str(), 0700) != 0) return kelp::Error(OsError("mkdir", *dir, errno));
  }
  return Status::Ok();
}

}  // namespace kelp
