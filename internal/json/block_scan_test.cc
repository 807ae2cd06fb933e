#include "internal/json/block_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace kelp::json {
namespace {

// `s` padded with spaces to one block of 64 bytes.
std::string block(std::string s) {
  s.resize(64, ' ');
  return s;
}

TEST(ScanBlocks, StopsWhereTheByteWiseStatesMustDecide) {
  struct Case {
    const char* name;
    std::string text;  // read from just after a value in the containers of `open`
    std::string open;
    std::size_t max_depth;
    std::size_t at;
    ScanState state;
    bool in_string;
    std::size_t depth;
    std::size_t again;
  };
  using S = ScanState;
  const std::string room(80, ' ');
  const std::string rec = R"({"id":"0123456789","name":"an item","n":-4.5e1,"t":[true,null]})";
  const Case cases[] = {
      {"a close below the floor", "," + rec + "," + rec + "]" + room, "{[", 100, 2 * rec.size() + 3,
       S::kAfter, false, 1, 2 * rec.size() + 3},
      {"too little room for a block", ",1]", "{[", 100, 0, S::kAfter, false, 2, 0},
      {"white space of every kind", ",\t{\n\"a\" :\r1 }]" + room, "{[", 100, 14, S::kAfter, false,
       1, 14},
      {"a backslash stops at its block", block(R"(,{"a":1})") + block(R"(,"x\"y")") + room, "{[",
       100, 64, S::kAfter, false, 2, 128},
      {"a control byte in a string", block(",\"a\x01z\"") + room, "{[", 100, 0, S::kAfter, false, 2,
       64},
      {"a control byte between tokens", block(",\x01 1") + room, "{[", 100, 0, S::kAfter, false, 2,
       64},
      {"a value string open at a stop", block(",\"") + block("\\n\"]") + room, "{[", 100, 64,
       S::kAfter, true, 2, 128},
      {"a name open at a stop", block(",{\"") + block("\\n\":1}]") + room, "{[", 100, 64, S::kColon,
       true, 3, 128},
      {"a missing colon", block(R"(,{"a" 1})") + room, "{[", 100, 6, S::kColon, false, 3, 70},
      {"a bad literal", block(",[tru]") + room, "{[", 100, 2, S::kValueOrEnd, false, 3, 66},
      {"a close that does not match", block(",1}") + room, "{[", 100, 2, S::kAfter, false, 2, 66},
      {"a close where a value belongs", block(",}") + room, "{[", 100, 1, S::kValue, false, 2, 65},
      {"a value where a name belongs", block(",{1:2}") + room, "{[", 100, 2, S::kKeyOrEnd, false, 3,
       66},
      {"the depth limit", block(",[[") + room, "{[", 3, 2, S::kValueOrEnd, false, 3, 66},
      {"a number running past its block",
       "," + std::string(62, ' ') + "12345678901234567890]" + room, "{[", 100, 84, S::kAfter, false,
       1, 84},
      {"a member after a close above the floor", block(R"(},"k":"v")") + room, "{{{", 100, 128,
       S::kAfter, false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string open = c.open;
    open.resize(c.max_depth);
    ScanStack stack{open.data(), c.open.size(), c.max_depth, 2};
    const char* const p = c.text.data();
    const BlockStop stop = ScanBlocks(p, p + c.text.size(), &stack);
    EXPECT_EQ(stop.at - p, static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(stop.state, c.state);
    EXPECT_EQ(stop.in_string, c.in_string);
    EXPECT_EQ(stack.depth, c.depth);
    EXPECT_EQ(stop.again - p, static_cast<std::ptrdiff_t>(c.again));
  }
}

}  // namespace
}  // namespace kelp::json
