// The maps of kelp's records: text to text (crew, hold, arguments) and quest
// name to such a map (plunder rules). Keys are kept in byte order, which is
// the order the hold is written and templates range in. The comparator is
// transparent, so a lookup by string_view needs no copy of the key.
#ifndef KELP_INTERNAL_BASE_MAPS_H_
#define KELP_INTERNAL_BASE_MAPS_H_

#include <functional>
#include <map>
#include <string>

namespace kelp {

using StringMap = std::map<std::string, std::string, std::less<>>;

// Quest name -> (hold key -> response key).
using RuleMap = std::map<std::string, StringMap, std::less<>>;

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_MAPS_H_
