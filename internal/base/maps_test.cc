/*
 * Checks StringMap by running the same random edits on it and on a std::map, then comparing
 * contents and order. Two table-style tests cover building a map from pairs, where the rule for
 * repeated keys differs: FromEntries keeps the last value, the initializer list the first.
 */
#include "internal/base/maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kelp {
namespace {

TEST(StringMap, KeepsKeysInByteOrderLikeAStandardMap) {
  // Random operations applied to both; the flat map must end up equal.
  std::mt19937 rng(7);
  // 41 numbers with two endings give at most 82 keys, so 5000 rounds meet both missing and
  // existing keys often.
  std::uniform_int_distribution<int> key(0, 40);
  std::uniform_int_distribution<int> op(0, 3);
  StringMap flat;
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 5000; ++i) {
    // The ending with bytes above 0x7F shows that keys compare as unsigned bytes: 0xC3 must sort
    // after 'B'.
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
        // Both sides report whether the key was added, and both leave an existing value alone.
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

TEST(StringMap, FromEntriesSortsAndKeepsTheLastOfEqualKeys) {
  struct Case {
    const char* name;
    std::vector<StringMap::value_type> entries;
    StringMap want;
  } cases[] = {
      {"empty", {}, {}},
      {"sorted", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
      {"unsorted", {{"b", "2"}, {"B", "3"}, {"a", "1"}}, {{"B", "3"}, {"a", "1"}, {"b", "2"}}},
      {"repeated keys",
       {{"a", "1"}, {"b", "x"}, {"a", "2"}, {"a", "3"}, {"b", "y"}},
       {{"a", "3"}, {"b", "y"}}},
  };
  // Not const, so that each case's entries can be moved into FromEntries.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(StringMap::FromEntries(std::move(c.entries)) == c.want);
  }
}

TEST(StringMap, InitializerListKeepsTheFirstOfEqualKeys) {
  const StringMap m = {{"b", "1"}, {"a", "2"}, {"b", "3"}};
  // "b" goes in with "1", "a" is placed before it, and the second "b" is refused, which leaves two
  // entries.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->first, "a");
  EXPECT_EQ(m.at("b"), "1");
}

}  // namespace
}  // namespace kelp
