// The template language of quest files and plunder rules: parse a text once
// under a template name, then execute it against a data record (a Quest or a
// Ship), appending the expansion to a text buffer.
#ifndef KELP_INTERNAL_TMPL_TEMPLATE_H_
#define KELP_INTERNAL_TMPL_TEMPLATE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/tmpl/value.h"

namespace kelp::tmpl {

// What a template's data looks like from inside: the exported fields and the
// no-argument query operations of a record, found by name. A record hands out
// only values; nothing reached through it can load, send or save.
class Record {
 public:
  virtual ~Record() = default;
  // Sets *out to the field or query result called `name` and returns true,
  // or returns false when the record has no such exported name (an execution
  // error for the template that asked).
  virtual bool Lookup(std::string_view name, Value* out) const = 0;

  // The exported field names in declaration order, used only to print the
  // whole record ({{.}} prints {value value ...}, %+v {Name:value ...}). A
  // record that lists none prints as {}.
  virtual std::vector<std::string_view> FieldNames() const { return {}; }
};

// A parsed template. Cheap to move; the parse tree is immutable once built.
class Template {
 public:
  // Parses `text` as a template called `name`. A syntax error, an unknown
  // function or an undefined variable fails with a message naming the
  // template and the line.
  static Result<Template> Parse(std::string name, std::string_view text);

  // Expands the template with `data` as the dot, appending to *out. Fails with
  // a message naming the template, line, column and the failing action; what
  // was appended before the failure is left in *out.
  Status Execute(const Record& data, std::string* out) const;

  const std::string& name() const;

  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();

 private:
  struct Impl;
  explicit Template(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_TEMPLATE_H_
