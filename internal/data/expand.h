// The one way a record's template text is expanded: parse it under a
// template name, execute it against a record, and turn an engine error into
// the fixed message the user reads.
#ifndef KELP_INTERNAL_DATA_EXPAND_H_
#define KELP_INTERNAL_DATA_EXPAND_H_

#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/tmpl/template.h"

namespace kelp::data {

// What is expanded; it picks the messages of a failure.
enum class Expansion {
  kQuest,        // a quest file, with or without a ship
  kPlunderRule,  // a plunder rule of a ship file, checked when the ship loads
};

// A record's template text and the names its messages give.
struct Source {
  Expansion what;
  const std::string& name;  // the template's name
  // The name an execution error gives: the quest's own name, while the
  // template of a run with a ship is called "SHIP.QUEST".
  std::string_view shown;
  std::string_view text;
};

// Parses `source.text` as the template `source.name` and expands it with
// `data` as the dot, appending to *out, which refers to long runs of the
// text where they lie: the text must outlive it. Errors: for a quest "Error
// parsing Quest as template: %s" or "Error executing Quest template:
// SHOWN\n->%s"; for a plunder rule "Error parsing plunder rule: NAME" or
// "Error executing plunder rule: SHOWN\n->%s".
Status Expand(const Source& source, const tmpl::Record& data, tmpl::Output* out);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_EXPAND_H_
