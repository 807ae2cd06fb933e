// The template language of quest files and plunder rules: parse a text once
// under a template name, then execute it against a data record (a Quest or a
// Ship), appending the expansion to a text buffer.
#ifndef KELP_INTERNAL_TMPL_TEMPLATE_H_
#define KELP_INTERNAL_TMPL_TEMPLATE_H_

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/tmpl/output.h"
#include "internal/tmpl/record.h"

namespace kelp::tmpl {

// A parsed template. Cheap to move; the parse tree is immutable once built.
class Template {
 public:
  // Parses `text` as a template called `name`. A syntax error, an unknown
  // function or an undefined variable fails with a message naming the
  // template and the line. The template keeps a copy of `text`.
  static Result<Template> Parse(std::string name, std::string_view text);
  // Parse, without the copy: the template refers to `text` where it lies,
  // so `text` must outlive the template and its expansions.
  static Result<Template> ParseInPlace(std::string name, std::string_view text);

  // Expands the template with `data` as the dot, appending to *out. Fails with
  // a message naming the template, line, column and the failing action; what
  // was appended before the failure is left in *out.
  Status Execute(const Record& data, std::string* out) const;
  // Execute into an expansion that refers to long runs of the template's
  // text (see Output), which must outlive it: the text given to
  // ParseInPlace, or this template, which holds the copy Parse made.
  Status Execute(const Record& data, Output* out) const;

  const std::string& name() const;

  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();

 private:
  struct Impl;
  explicit Template(std::unique_ptr<Impl> impl);
  static Result<Template> parse(std::string name, std::string_view text, bool copy);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_TEMPLATE_H_
