// The application record: what one run of kelp knows (options, paths, the
// chosen mode, the quest or ship it works on) and the command handlers of the
// modes. Only this layer prints results and picks the exit status.
#ifndef KELP_CMD_KELP_APP_H_
#define KELP_CMD_KELP_APP_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kelp/settings.h"
#include "internal/base/status.h"
#include "internal/data/quest.h"
#include "internal/data/ship.h"

namespace kelp {

// The values of AppState::Mode.
enum RunMode : int {
  MODE_RUN = 0,
  MODE_VALIDATE_QUEST = 1,
  MODE_VALIDATE_SHIP = 2,
  MODE_EDIT_QUEST = 3,
  MODE_EDIT_SHIP = 4,
  MODE_EDIT_HOLD = 5,
  MODE_LIST_QUESTS = 6,
  MODE_LIST_SHIPS = 7,
  MODE_OUTPUT_HOLD_VALUE = 8,
};

// The environment and the controlling terminal, as the templates see them.
data::OutsideAccess Surroundings();

struct AppState {
  std::string ConfDir;
  std::vector<std::string> Parms;
  bool Verbose = false;
  int Mode = MODE_RUN;
  std::string QuestsDir;
  std::unique_ptr<data::Quest> Quest;
  std::string ShipsDir;
  std::unique_ptr<data::Ship> Ship;
  std::string HoldsDir;
  std::optional<kelp::Error> Error;
  // What the templates of this run reach outside it: the environment, the
  // terminal, files, the clock.
  data::Outside World{Surroundings()};
  // Set when option parsing already decided the exit status (usage listing
  // after -help, or a bad option); its messages have been written.
  std::optional<int> ExitNow;

  // Reads the options in `args` (args[0] is the program path as invoked),
  // makes sure the configuration directory exists, picks the mode and
  // prepares the record it needs.
  Status initialize(const std::vector<std::string>& args);
  // Runs the handler of the mode; returns the exit status.
  int run();
  // Offers to create the configuration directory when it does not exist.
  Status validateConfDir();

  // When `rel` cannot name a file below `dir` (cli::NameFault), prints
  // `fixed`, ": " and why, and answers true: the mode then stops before
  // anything is started, read or made.
  bool refuseName(std::string_view fixed, const std::string& dir, std::string_view rel) const;

  // Command handlers: each returns the exit status, 0 or 1.
  int runQuest(const std::vector<std::string>& parms);
  int listQuests(const std::vector<std::string>& parms);
  int validateQuest(const std::vector<std::string>& parms);
  int editQuest(const std::vector<std::string>& parms);
  int listShips(const std::vector<std::string>& parms);
  int validateShip(const std::vector<std::string>& parms);
  int editShip(const std::vector<std::string>& parms);
  int editHold(const std::vector<std::string>& parms);
  int outputHoldValue(const std::vector<std::string>& parms);
};

AppState NewApp();

// Runs the editor the EDITOR variable names (its whole value, one program
// name or path) on `path` and waits for it, failing as proc::RunAndWait
// does; an unset EDITOR names no program.
Status RunEditor(const std::string& path);

}  // namespace kelp

#endif  // KELP_CMD_KELP_APP_H_
