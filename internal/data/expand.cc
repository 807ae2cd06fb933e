/*
 * Runs template text in two steps, parse then execute, and returns at the first failure, so text
 * that does not parse leaves *out untouched. The kind of source changes only the wording of
 * errors, not how the text is run.
 */
#include "internal/data/expand.h"

#include <utility>

namespace kelp::data {

Status Expand(const Source& source, const tmpl::Record& data, tmpl::Output* out) {
  const bool quest = source.what == Expansion::kQuest;
  const std::string& name = source.name;
  Result<tmpl::Template> t = tmpl::Template::ParseInPlace(name, source.text);
  if (!t.ok()) {
    // A rule's parse error names the rule only: the rule is one short text.
    if (quest) return Error("Error parsing Quest as template: " + t.error().message());
    return Error("Error parsing plunder rule: " + name);
  }
  Status st = t->Execute(data, out);
  if (!st.ok()) {
    std::string message =
        quest ? "Error executing Quest template: " : "Error executing plunder rule: ";
    message.append(source.shown).append("\n->").append(st.error().message());
    return Error(std::move(message));
  }
  return Status::Ok();
}

}  // namespace kelp::data
