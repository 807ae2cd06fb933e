// A record's exported names as one table: each entry is a field or a query
// with the function that reads it, and the fields that {{.}} prints are the
// entries marked shown, in table order. Lookup and the printed field list
// come from the same table, so they cannot drift apart.
#ifndef KELP_INTERNAL_TMPL_FIELDS_H_
#define KELP_INTERNAL_TMPL_FIELDS_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "internal/tmpl/value.h"

namespace kelp::tmpl {

// One exported name of the record type R.
template <typename R>
struct Field {
  std::string_view name;
  Value (*get)(const R&);
  bool shown;  // a field that {{.}} prints; false for a query such as FilePath
};

// Sets *out to the entry `name` of `table` read from `r`; false when the
// table has no such name.
template <typename R, std::size_t N>
bool LookupField(const Field<R> (&table)[N], const R& r, std::string_view name, Value* out) {
  for (const Field<R>& f : table) {
    if (f.name == name) {
      *out = f.get(r);
      return true;
    }
  }
  return false;
}

// The names of the shown entries of `table`, in order.
template <typename R, std::size_t N>
std::vector<std::string_view> ShownFields(const Field<R> (&table)[N]) {
  std::vector<std::string_view> names;
  names.reserve(N);
  for (const Field<R>& f : table) {
    if (f.shown) names.push_back(f.name);
  }
  return names;
}

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_FIELDS_H_
