/*
 * Parses a text into an Impl holding the arena, the trees and the text they point into, then runs
 * the main tree, looked up by the template's own name, against a record. Both public parse calls
 * share one private function and differ in who owns the text.
 */
#include "internal/tmpl/template.h"

#include <utility>

#include "internal/tmpl/exec.h"
#include "internal/tmpl/node.h"
#include "internal/tmpl/parser.h"

namespace kelp::tmpl {

// Held through a pointer so that moving a Template leaves these addresses unchanged, and with them
// the views into copy.
struct Template::Impl {
  std::string name;
  std::string copy;       // the text, when the template keeps its own
  std::string_view text;  // the nodes point into it
  Arena arena;
  TreeSet trees;
};

Template::Template(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

Result<Template> Template::parse(std::string name, std::string_view text, bool copy) {
  auto impl = std::make_unique<Impl>();
  impl->name = std::move(name);
  if (copy) {
    impl->copy = std::string(text);
    // Must precede parsing, so that the nodes point into the owned copy.
    text = impl->copy;
  }
  impl->text = text;
  Status s = ParseTemplate(impl->name, impl->text, &impl->arena, &impl->trees);
  if (!s.ok()) return s.error();
  return Template(std::move(impl));
}

Result<Template> Template::Parse(std::string name, std::string_view text) {
  return parse(std::move(name), text, /*copy=*/true);
}

Result<Template> Template::ParseInPlace(std::string name, std::string_view text) {
  return parse(std::move(name), text, /*copy=*/false);
}

Status Template::Execute(const Record& data, Output* out) const {
  return ExecuteTree({impl_->trees, impl_->name, impl_->text}, impl_->name, Value::Record(&data),
                     out);
}

Status Template::Execute(const Record& data, std::string* out) const {
  Output expansion;
  Status st = Execute(data, &expansion);
  // Runs on failure too, keeping partial output.
  for (std::string_view piece : expansion.Pieces()) out->append(piece);
  return st;
}

const std::string& Template::name() const { return impl_->name; }

}  // namespace kelp::tmpl
