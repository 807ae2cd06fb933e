// The maps of kelp's records: text to text (crew, hold, arguments) and quest
// name to such a map (plunder rules). Keys are kept in byte order, which is
// the order the hold is written and templates range in.
//
// StringMap is a sorted vector of pairs rather than a tree: a hold may have
// a hundred thousand keys that are read in order, looked up a few times and
// written back in order, and a flat array builds without a node per entry,
// walks without chasing pointers and is dropped in one piece. Inserting in
// the middle moves the later entries, which is cheap for the few captures of
// a run. Lookups take string_view, so no key is copied to look it up.
#ifndef KELP_INTERNAL_BASE_MAPS_H_
#define KELP_INTERNAL_BASE_MAPS_H_

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp {

class StringMap {
 public:
  using key_type = std::string;
  using mapped_type = std::string;
  using value_type = std::pair<std::string, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  StringMap() = default;
  // As std::map does, the first of equal keys wins.
  StringMap(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) insert(e.first, e.second);
  }

  // A map made of `entries`: sorted by key, the last of equal keys kept.
  static StringMap FromEntries(std::vector<value_type> entries) {
    StringMap m;
    const auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (!std::is_sorted(entries.begin(), entries.end(), less)) {
      std::stable_sort(entries.begin(), entries.end(), less);
    }
    // Keep the last of each run of equal keys.
    auto out = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (out != entries.begin() && (out - 1)->first == it->first) {
        *(out - 1) = std::move(*it);
      } else {
        if (out != it) *out = std::move(*it);
        ++out;
      }
    }
    entries.erase(out, entries.end());
    m.v_ = std::move(entries);
    return m;
  }

  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  void clear() { v_.clear(); }

  iterator find(std::string_view key) {
    auto it = lowerBound(key);
    return it != v_.end() && it->first == key ? it : v_.end();
  }
  const_iterator find(std::string_view key) const {
    auto it = const_cast<StringMap*>(this)->lowerBound(key);
    return it != v_.end() && it->first == key ? const_iterator(it) : v_.end();
  }
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  // The value of `key`, which must be there.
  const std::string& at(std::string_view key) const { return find(key)->second; }

  // The value of `key`, inserted empty when missing.
  std::string& operator[](std::string_view key) {
    auto it = lowerBound(key);
    if (it == v_.end() || it->first != key) it = v_.emplace(it, std::string(key), std::string());
    return it->second;
  }
  // Sets `key` to `value`, replacing an existing value.
  void insert_or_assign(std::string key, std::string value) {
    auto it = lowerBound(key);
    if (it != v_.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      v_.emplace(it, std::move(key), std::move(value));
    }
  }
  // Adds `key` with `value` unless the key is there; false when it was.
  bool insert(std::string key, std::string value) {
    auto it = lowerBound(key);
    if (it != v_.end() && it->first == key) return false;
    v_.emplace(it, std::move(key), std::move(value));
    return true;
  }

  // Removes `key`; false when it was not there.
  bool erase(std::string_view key) {
    auto it = find(key);
    if (it == v_.end()) return false;
    v_.erase(it);
    return true;
  }

  bool operator==(const StringMap& other) const { return v_ == other.v_; }

 private:
  iterator lowerBound(std::string_view key) {
    return std::lower_bound(v_.begin(), v_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }

  std::vector<value_type> v_;
};

// Quest name -> (hold key -> response key).
using RuleMap = std::map<std::string, StringMap, std::less<>>;

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_MAPS_H_
