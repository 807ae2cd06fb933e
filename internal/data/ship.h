// A ship: an environment that quests run in. Its file under "ships" gives the
// crew (values for templates) and the plunder rules (which string members of
// a quest's JSON answer to keep); its hold under "holds" keeps those values
// between runs.
#ifndef KELP_INTERNAL_DATA_SHIP_H_
#define KELP_INTERNAL_DATA_SHIP_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/maps.h"
#include "internal/base/status.h"
#include "internal/data/hold_file.h"
#include "internal/data/plunder.h"
#include "internal/data/quest.h"
#include "internal/data/report.h"
#include "internal/tmpl/template.h"

namespace kelp::data {

class Ship : public tmpl::Record {
 public:
  std::string Name;  // file name below "ships" without ".json"
  std::string Dir;   // the configuration directory
  bool Verbose = false;
  StringMap Crew;
  RuleMap PlunderRules;
  StringMap Hold;
  StringMap Args;
  std::string Raw;      // the ship file's bytes
  std::string Deliver;  // never set

  // Dir + "/ships/" + Name + ".json".
  std::string FilePath() const;
  // Dir + "/holds/" + Name + ".json".
  std::string HoldFilePath() const;
  // Whether the ship file exists. A name that climbs out of "ships" ("../x")
  // names no ship: its hold would lie as far outside "holds", and
  // ships/../../x.json and holds/../../x.json are even the same file.
  bool Exists() const;
  bool HoldExists() const;
  bool IsValid() const { return loaded_; }
  void LoadArgs(const std::vector<std::string>& parms) { LoadArgsInto(parms, &Args); }

  // Reads and decodes the ship file, checks every plunder rule by parsing and
  // executing it against the ship, then loads the hold. Errors: "Ship File not
  // Found", the read error, "ship file PATH is not valid JSON: REASON at line
  // L, column C" (or "is not a JSON object: ..."), "Error parsing plunder
  // rule: %s", "Error executing plunder rule: %s\n->%s", or the hold's error.
  Status Load();

  // Reads the hold file into Hold (LoadHoldFile). Fails when the file is
  // not a hold: "hold file PATH is not valid JSON: ... at line L, column C".
  Status LoadHold();

  // Writes the hold back with what this run captured applied, keeping what
  // parallel runs saved meanwhile (SaveHoldFile).
  Status SaveHold();

  // Reads `quest`'s file and expands it with this ship as the data into the
  // quest's Processed, marking it loaded: the part of a run before the
  // request is sent. Errors: "Quest file (%s) not found", "Error reading quest
  // file (%s)" (the read error's own text is not shown), "quest file PATH is
  // not a regular file (a FIFO)" and the like (ReadWholeFile), or the
  // expansion's.
  Status ExpandQuest(Quest& quest) const;

  // Runs `quest` with this ship: expands it against the ship, sends it,
  // plunders the answer, saves the hold and prints the body, all through
  // `report`. Returns the exit status; prints its own errors, a failed write
  // to standard output among them. A hold that cannot be saved once the
  // answer is whole fails the run after the body has been printed.
  int Sail(Quest& quest, Reporter& report);

  // The longest value a capture stores, in bytes.
  static constexpr std::size_t kMaxCapturedValue = std::size_t{64} * 1024;
  // A captured value that was not stored: a line break in it when its size
  // is within kMaxCapturedValue.
  struct Refused {
    std::string key;
    std::size_t size;
  };
  // Stores in the hold what the plunder rules took from an answer, and
  // takes out of it the keys they removed. A value holding a line feed or
  // carriage return, or longer than kMaxCapturedValue, is not stored (the
  // key keeps its value), nor one the scan only counted (haul.too_long);
  // those are returned, in key order.
  std::vector<Refused> Plunder(Haul&& haul);

  // Prints the rest of the body `out` took (all of it, when it held the
  // body) and a line feed. Fails as the output's Finish does.
  Status StandAndDeliver(const Quest& quest, BodyOut& out) const;

  bool Lookup(std::string_view name, tmpl::Value* out) const override;
  std::vector<std::string_view> FieldNames() const override;

  // What the ship's plunder rules and the quests it expands reach outside
  // the run (see Quest::SetOutside).
  void SetOutside(Outside* outside) { outside_ = outside; }
  tmpl::Host* host() const override { return outside_; }

 private:
  // Parses and executes every plunder rule against the ship (Load).
  Status checkRules() const;

  bool loaded_ = false;
  Outside* outside_ = nullptr;
  HoldChanges changes_;   // what Plunder did in this run, done again at save
  HoldStamp hold_stamp_;  // the hold file as LoadHold read it
};

Ship NewShip(std::string dir, std::string nm);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_SHIP_H_
