// The data a template runs against, as the engine sees it: a record of
// exported fields and queries found by name. Apart from the facade
// (template.h) so that execution and printing need only this.
#ifndef KELP_INTERNAL_TMPL_RECORD_H_
#define KELP_INTERNAL_TMPL_RECORD_H_

#include <string_view>
#include <vector>

#include "internal/tmpl/value.h"

namespace kelp::tmpl {

class Host;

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

  // What the functions that reach outside the run (env, file, bodyfile,
  // prompt, secret, now, uuid) ask when this record is the dot a template
  // starts from; null, they fail.
  virtual Host* host() const { return nullptr; }
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_RECORD_H_
