// kelp's command-line options: the one table of names, defaults and help
// texts, registered in the order the usage listing and the mode choice rely
// on.
#ifndef KELP_CMD_KELP_OPTIONS_H_
#define KELP_CMD_KELP_OPTIONS_H_

#include <string>

#include "internal/opt/flags.h"

namespace kelp {

// The values the options set. A text option counts only when non-empty.
struct Options {
  std::string conf_dir;        // -d
  bool verbose = false;        // -v
  std::string validate_quest;  // -c
  std::string validate_ship;   // -C
  std::string edit_quest;      // -e
  std::string edit_ship;       // -E
  bool list_quests = false;    // -l
  bool list_ships = false;     // -L
  std::string edit_hold;       // -H
  std::string hold_value;      // -h
};

// Registers the ten options on `flags`, each writing into `o`.
void RegisterOptions(opt::FlagSet* flags, Options* o);

}  // namespace kelp

#endif  // KELP_CMD_KELP_OPTIONS_H_
