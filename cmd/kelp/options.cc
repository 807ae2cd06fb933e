#include "cmd/kelp/options.h"

namespace kelp {

void RegisterOptions(opt::FlagSet* flags, Options* o) {
  flags->String("d", &o->conf_dir, ".kelp", "The configuration directory to use");
  flags->Bool("v", &o->verbose, false, "Run in Verbose mode");
  flags->String("c", &o->validate_quest, "", "Validate that the given quest is _c_orrect");
  flags->String("C", &o->validate_ship, "", "Validate that the given ship is _C_orrect");
  flags->String("e", &o->edit_quest, "", "Edit the given quest");
  flags->String("E", &o->edit_ship, "", "Edit the given ship");
  flags->Bool("l", &o->list_quests, false, "List available Quests");
  flags->Bool("L", &o->list_ships, false, "List available Ships");
  flags->String("H", &o->edit_hold, "", "Edit the hold for the given ship");
  flags->String("h", &o->hold_value, "", "Output the given value from the given ship's hold");
}

}  // namespace kelp
