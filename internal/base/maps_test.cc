/*
 * Exercises StringMap from outside with four tests: a random run against std::map as the
 * reference, sorting of appended views, copies and moves, and duplicates in an initializer list.
 * Which of two equal keys wins depends on how they came in, so the tests pin down both rules.
 * Others destroy the source strings before reading the map, to show that it keeps what it needs
 * alive.
 */
#include "internal/base/maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp {
namespace {

TEST(StringMap, KeepsKeysInByteOrderLikeAStandardMap) {
  // Random operations applied to both; the flat map must end up equal.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> key(0, 40);
  std::uniform_int_distribution<int> op(0, 3);
  StringMap flat;
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 5000; ++i) {
    // At most 41 numbers times two endings give 82 keys, so 5000 steps hit present keys again and
    // again. The ending 0xC3 sorts after "B" only when bytes compare as unsigned, as std::string
    // compares them.
    const std::string k = "k" + std::to_string(key(rng)) + (i % 7 == 0 ? "\xC3\xA9" : "B");
    const std::string v = std::to_string(i);
    switch (op(rng)) {
      case 0:
        flat[k] = v;
        tree[k] = v;
        break;
      case 1:
        flat.insert_or_assign(k, v);
        tree.insert_or_assign(k, v);
        break;
      case 2:
        // Both leave the value of a present key alone and return whether an entry was added.
        EXPECT_EQ(flat.insert(k, v), tree.emplace(k, v).second);
        break;
      default:
        EXPECT_EQ(flat.find(k) != flat.end(), tree.count(k) == 1);
        EXPECT_EQ(flat.count(k), tree.count(k));
    }
  }
  ASSERT_EQ(flat.size(), tree.size());
  EXPECT_TRUE(std::equal(
      flat.begin(), flat.end(), tree.begin(), tree.end(),
      [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
}

TEST(StringMap, SortOrdersAppendedViewsAndKeepsTheLastOfEqualKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> members;  // key and value offsets into the text
    StringMap want;
  } cases[] = {
      {"empty", {}, {}},
      {"sorted", {{0, 1}, {2, 3}}, {{"a", "1"}, {"b", "2"}}},
      {"unsorted", {{2, 3}, {4, 5}, {0, 1}}, {{"B", "3"}, {"a", "1"}, {"b", "2"}}},
      {"repeated keys", {{0, 1}, {2, 6}, {0, 3}, {0, 5}, {2, 7}}, {{"a", "3"}, {"b", "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringMap m;
    {
      // Offsets 0, 2 and 4 are the keys a, b and B. The repeated case appends a=1, b=x, a=2, a=3,
      // b=y, and Sort must leave a=3, b=y.
      auto text = std::make_shared<const std::string>("a1b2B3xy");
      m.Adopt(text);
      for (const auto& [k, v] : c.members) {
        m.Append(std::string_view(*text).substr(k, 1), std::string_view(*text).substr(v, 1), true);
      }
    }  // the map keeps the text alive
    m.Sort();
    EXPECT_TRUE(m == c.want);
  }
}

TEST(StringMap, CopiesShareTextsButNotChanges) {
  StringMap original;
  {
    const std::string value(300, 'v');  // gone before the map is read
    for (int i = 0; i < 50; ++i) original.insert("k" + std::to_string(i), value);
  }
  StringMap copy = original;
  // Enough new bytes for several of the copy's own blocks.
  for (int i = 0; i < 50; ++i) copy["k" + std::to_string(i)] = std::string(400, 'c');
  copy.insert_or_assign("new", "n");
  // Moved only after the copy was overwritten, so a change leaking through shared storage would
  // show up here as values of 400 c's.
  StringMap moved = std::move(original);
  ASSERT_EQ(moved.size(), 50u);
  for (const auto& [k, v] : moved) EXPECT_EQ(v, std::string(300, 'v')) << k;
  EXPECT_EQ(copy.size(), 51u);
  EXPECT_EQ(copy.at("k7"), std::string(400, 'c'));
  original = copy;  // assigned after a move
  // Clearing the source of the assignment must not empty the map assigned from it.
  copy.clear();
  EXPECT_EQ(original.at("new"), "n");
  EXPECT_EQ(std::string_view(original["k49"]), std::string(400, 'c'));
}

TEST(StringMap, InitializerListKeepsTheFirstOfEqualKeys) {
  // The opposite of Sort: b=1 stays and the later b=3 is dropped.
  const StringMap m = {{"b", "1"}, {"a", "2"}, {"b", "3"}};
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->first, "a");
  EXPECT_EQ(m.at("b"), "1");
}

}  // namespace
}  // namespace kelp
