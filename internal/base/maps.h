// The maps of kelp's records: text to text (crew, hold, arguments) and quest
// name to such a map (plunder rules). Keys are kept in byte order, which is
// the order the hold is written and templates range in.
//
// StringMap is a sorted vector of members rather than a tree: a hold may
// have a million keys that are read in order, looked up a few times and
// written back in order, and a flat array builds without a node per entry,
// walks without chasing pointers and is dropped in one piece. Inserting in
// the middle moves the later entries, which is cheap for the few captures of
// a run. Lookups take string_view, so no key is copied to look it up.
//
// A member's key and value are views into texts the map keeps: a file's
// text the map was read from (most members of a loaded hold point straight
// into it), and blocks of the map's own into which every text given to
// insert, insert_or_assign and operator[] is copied. Copies of a map share
// those texts, which are never changed once written, so a copy costs its
// members and not their bytes. A replaced value's bytes stay until the map
// and its copies go. A key is at most 2 GiB - 1 bytes long and a value
// 4 GiB - 1; a longer one is taken as running out of memory.
#ifndef KELP_INTERNAL_BASE_MAPS_H_
#define KELP_INTERNAL_BASE_MAPS_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/memory.h"

namespace kelp {

class StringMap {
  // A member in 16 bytes, so a hold's index takes half of what two
  // string_views would: the key, and the value after it, either right after
  // it (in the map's own blocks, where the two are copied together) or
  // three bytes after it (a member written "key":"value" in an adopted
  // text, the way kelp writes a hold).
  struct Entry {
    static constexpr uint32_t kQuoted = uint32_t{1} << 31;  // in key_bits: the 3-byte gap

    const char* key;
    uint32_t key_bits;  // the key's size, and kQuoted
    uint32_t value_size;

    std::string_view Key() const { return {key, key_bits & ~kQuoted}; }
    std::string_view Value() const {
      return {key + (key_bits & ~kQuoted) + ((key_bits & kQuoted) != 0 ? 3 : 0), value_size};
    }
  };

 public:
  using key_type = std::string_view;
  using mapped_type = std::string_view;
  // A member as the map hands it out: views that last as long as the map.
  using value_type = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = StringMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What operator-> points at: the member, held by the pointer itself.
    struct pointer {
      value_type member;
      const value_type* operator->() const { return &member; }
    };

    const_iterator() = default;
    value_type operator*() const { return {p_->Key(), p_->Value()}; }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++p_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(p_++); }
    const_iterator& operator--() {
      --p_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(p_--); }
    bool operator==(const const_iterator& other) const { return p_ == other.p_; }
    bool operator!=(const const_iterator& other) const { return p_ != other.p_; }

   private:
    friend class StringMap;
    explicit const_iterator(const Entry* p) : p_(p) {}
    const Entry* p_ = nullptr;
  };
  using iterator = const_iterator;

  // The value of one key, which `=` replaces.
  class Slot {
   public:
    Slot& operator=(std::string_view value) {
      m_->setValue(i_, value);
      return *this;
    }
    // Read, it is the value.
    operator std::string_view() const { return m_->v_[i_].Value(); }

   private:
    friend class StringMap;
    Slot(StringMap* m, size_t i) : m_(m), i_(i) {}
    StringMap* m_;
    size_t i_;
  };

  StringMap() = default;
  // As std::map does, the first of equal keys wins.
  StringMap(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) insert(e.first, e.second);
  }
  StringMap(const StringMap& other) : v_(other.v_), texts_(other.texts_) {}
  StringMap(StringMap&& other) noexcept = default;
  StringMap& operator=(const StringMap& other) {
    if (this != &other) *this = StringMap(other);
    return *this;
  }
  StringMap& operator=(StringMap&& other) noexcept = default;
  ~StringMap() = default;

  const_iterator begin() const { return const_iterator(v_.data()); }
  const_iterator end() const { return const_iterator(v_.data() + v_.size()); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  void clear() {
    v_.clear();
    texts_.clear();
    block_.reset();
  }

  const_iterator find(std::string_view key) const {
    const size_t i = lowerBound(key);
    return i != v_.size() && v_[i].Key() == key ? const_iterator(v_.data() + i) : end();
  }
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  // The value of `key`, which must be there.
  std::string_view at(std::string_view key) const { return find(key)->second; }

  // The value of `key`, inserted empty when missing.
  Slot operator[](std::string_view key) {
    const size_t i = lowerBound(key);
    if (i == v_.size() || v_[i].Key() != key) add(i, key, {});
    return Slot(this, i);
  }
  // Sets `key` to `value`, replacing an existing value.
  void insert_or_assign(std::string_view key, std::string_view value) {
    const size_t i = lowerBound(key);
    if (i != v_.size() && v_[i].Key() == key) {
      setValue(i, value);
    } else {
      add(i, key, value);
    }
  }
  // Adds `key` with `value` unless the key is there; false when it was.
  bool insert(std::string_view key, std::string_view value) {
    const size_t i = lowerBound(key);
    if (i != v_.size() && v_[i].Key() == key) return false;
    add(i, key, value);
    return true;
  }

  // Removes `key`; false when it was not there.
  bool erase(std::string_view key) {
    const size_t i = lowerBound(key);
    if (i == v_.size() || v_[i].Key() != key) return false;
    v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

  // For building a map from a text without copying its bytes: Adopt keeps
  // `text` for as long as the map (or a copy) lasts; Append adds a member
  // after the others, unsorted, as views when `in_text` says both are views
  // into an adopted text and the value starts three bytes after the key
  // ends, else as a copy; Sort puts the members in key order once they are
  // all there, keeping the last of equal keys.
  void Adopt(std::shared_ptr<const std::string> text) { texts_.push_back(std::move(text)); }
  void Reserve(size_t n) {
    v_.reserve(n);
    AdviseLargeBuffer(v_.data(), v_.capacity() * sizeof(Entry));
  }
  void Append(std::string_view key, std::string_view value, bool in_text) {
    if (in_text && value.data() == key.data() + key.size() + 3) {
      v_.push_back({key.data(), keySize(key.size()) | Entry::kQuoted, valueSize(value.size())});
    } else {
      v_.push_back(copied(key, value));
    }
  }
  void Sort();

  bool operator==(const StringMap& other) const {
    return std::equal(v_.begin(), v_.end(), other.v_.begin(), other.v_.end(),
                      [](const Entry& a, const Entry& b) {
                        return a.Key() == b.Key() && a.Value() == b.Value();
                      });
  }

 private:
  // A size past what a member holds is taken as running out of memory.
  static uint32_t checkedSize(size_t n, size_t limit) {
    if (n > limit) {
      if (const std::new_handler out_of_memory = std::get_new_handler()) out_of_memory();
      std::abort();
    }
    return static_cast<uint32_t>(n);
  }
  static uint32_t keySize(size_t n) { return checkedSize(n, Entry::kQuoted - 1); }
  static uint32_t valueSize(size_t n) { return checkedSize(n, UINT32_MAX); }

  size_t lowerBound(std::string_view key) const {
    const auto it = std::lower_bound(
        v_.begin(), v_.end(), key, [](const Entry& e, std::string_view k) { return e.Key() < k; });
    return static_cast<size_t>(it - v_.begin());
  }
  void add(size_t at, std::string_view key, std::string_view value) {
    v_.insert(v_.begin() + static_cast<std::ptrdiff_t>(at), copied(key, value));
  }
  // The key is copied again beside its new value; views of the old copy
  // stay valid, as every byte the map wrote does.
  void setValue(size_t i, std::string_view value) { v_[i] = copied(v_[i].Key(), value); }
  // A member whose key and value are copied, side by side, to a block.
  Entry copied(std::string_view key, std::string_view value);

  std::vector<Entry> v_;
  std::vector<std::shared_ptr<const std::string>> texts_;  // what the members point into
  // The block copies go to while it has room; a copy of the map starts a
  // block of its own, so copies never write into a block they share.
  std::shared_ptr<std::string> block_;
};

inline void StringMap::Sort() {
  const auto less = [](const Entry& a, const Entry& b) { return a.Key() < b.Key(); };
  // Keys in strictly rising order (as kelp writes them) need nothing more.
  const auto unordered = [](const Entry& a, const Entry& b) { return !(a.Key() < b.Key()); };
  if (std::adjacent_find(v_.begin(), v_.end(), unordered) == v_.end()) return;
  std::stable_sort(v_.begin(), v_.end(), less);
  // Keep the last of each run of equal keys.
  auto out = v_.begin();
  for (auto it = v_.begin(); it != v_.end(); ++it) {
    if (out != v_.begin() && (out - 1)->Key() == it->Key()) {
      *(out - 1) = *it;
    } else {
      *out++ = *it;
    }
  }
  v_.erase(out, v_.end());
}

inline StringMap::Entry StringMap::copied(std::string_view key, std::string_view value) {
  const Entry e{nullptr, keySize(key.size()), valueSize(value.size())};
  const size_t n = key.size() + value.size();
  if (block_ == nullptr || block_->capacity() - block_->size() < n) {
    // Blocks grow with the map, so a map of many small texts makes few.
    const size_t last = block_ != nullptr ? block_->capacity() : 0;
    block_ = std::make_shared<std::string>();
    block_->reserve(std::max({n, std::min(last * 2, size_t{1} << 20), size_t{256}}));
    texts_.push_back(block_);
  }
  // Within the reserved capacity the block's bytes never move, so `key` or
  // `value` may be the map's own bytes.
  const size_t at = block_->size();
  block_->append(key).append(value);
  return {block_->data() + at, e.key_bits, e.value_size};
}

// Quest name -> (hold key -> response key).
using RuleMap = std::map<std::string, StringMap, std::less<>>;

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_MAPS_H_
