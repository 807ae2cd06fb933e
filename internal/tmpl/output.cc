/*
 * Keeps an expansion as one held string plus references to outside text, each placed by an offset
 * into the held bytes, while missing values are recorded by their offsets in the whole expansion.
 */
#include "internal/tmpl/output.h"

#include <algorithm>

namespace kelp::tmpl {

void Output::AppendNoValue() {
  // Taken before the append, so that it is the first byte's offset, referred text included.
  no_values_.push_back(size());
  held_.append(kNoValue);
}

bool Output::NoValueWithin(size_t from, size_t to) const {
  const auto first = std::lower_bound(no_values_.begin(), no_values_.end(), from);
  return first != no_values_.end() && *first < to;
}

bool Output::InsideNoValue(size_t at) const {
  // The last one beginning before `at` is the only one that can hold it.
  const auto after = std::lower_bound(no_values_.begin(), no_values_.end(), at);
  // For a value at 20, ten bytes long, 21 to 29 are inside; 20 and 30 are not.
  return after != no_values_.begin() && at < *(after - 1) + kNoValue.size();
}

void Output::Refer(std::string_view text) {
  if (text.empty()) return;
  refs_.push_back({held_.size(), text});
  referred_ += text.size();
}

std::vector<std::string_view> Output::Pieces() const {
  std::vector<std::string_view> out;
  // At most one held run before each reference, and one after the last.
  out.reserve(2 * refs_.size() + 1);
  const std::string_view held = held_;
  size_t from = 0;
  for (const Ref& r : refs_) {
    // References at the same offset have no held bytes between them. Held "abcd" with "XY" at 2
    // gives "ab", "XY", "cd".
    if (r.at > from) out.push_back(held.substr(from, r.at - from));
    out.push_back(r.text);
    from = r.at;
  }
  if (held.size() > from) out.push_back(held.substr(from));
  return out;
}

std::string Output::Flatten() const {
  if (refs_.empty()) return held_;
  std::string out;
  out.reserve(size());
  for (std::string_view p : Pieces()) out.append(p);
  return out;
}

bool operator==(const Output& a, std::string_view b) {
  // Equal sizes ensure that b never runs out before the pieces do.
  if (a.size() != b.size()) return false;
  for (std::string_view p : a.Pieces()) {
    if (b.substr(0, p.size()) != p) return false;
    b.remove_prefix(p.size());
  }
  return true;
}

}  // namespace kelp::tmpl
