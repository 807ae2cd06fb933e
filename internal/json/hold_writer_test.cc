/*
 * Checks the hold file's exact bytes: a table of small holds against full expected texts, special
 * pieces moved through long values, and random holds written and read back. The first two compare
 * with literals, so they pin the format itself, which a round trip alone could let drift. The
 * random test repairs its expected map first, since invalid bytes do not survive writing.
 */
#include "internal/json/hold_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/reader.h"
#include "internal/json/test_support.h"
#include "internal/json/utf8.h"

namespace kelp::json {
namespace {

TEST(EncodeHold, WritesOneCompactSortedLineWithItsEscapes) {
  struct Case {
    const char* name;
    StringMap hold;
    std::string want;
  };
  // Each invalid byte gets its own replacement: in the mixed case 0xFF gives one, 0xC3 without its
  // second byte one, and the cut-off 0xE2 0x82 two, while the parenthesis between them is copied.
  // The control character string passes its length, 5, because a plain literal would end at the
  // NUL.
  const Case cases[] = {
      {"empty", {}, "{}\n"},
      {"byte order puts B before a",
       {{"a", "1"}, {"B", "2"}, {"_", "3"}},
       "{\"B\":\"2\",\"_\":\"3\",\"a\":\"1\"}\n"},
      {"quote and backslash", {{"k", "a\"b\\c"}}, "{\"k\":\"a\\\"b\\\\c\"}\n"},
      {"line feed, return, tab", {{"k", "\n\r\t"}}, "{\"k\":\"\\n\\r\\t\"}\n"},
      {"other control characters",
       {{"k", std::string("\b\f\x01\x1f\0", 5)}},
       "{\"k\":\"\\u0008\\u000c\\u0001\\u001f\\u0000\"}\n"},
      {"HTML characters", {{"k", "<a>&"}}, "{\"k\":\"\\u003ca\\u003e\\u0026\"}\n"},
      {"line and paragraph separators",
       {{"k", "x\xE2\x80\xA8y\xE2\x80\xA9"}},
       "{\"k\":\"x\\u2028y\\u2029\"}\n"},
      {"non-ASCII as it is",
       {{"k", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F/"}},
       "{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F/\"}\n"},
      {"each invalid byte",
       {{"k", "a\xFF\xC3(\xE2\x82"}},
       "{\"k\":\"a\\ufffd\\ufffd(\\ufffd\\ufffd\"}\n"},
      {"surrogates and overlong forms are invalid",
       {{"k", "\xED\xA0\x80\xC0\xAF"}},
       "{\"k\":\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"}\n"},
      {"keys are escaped too", {{"<\"\n\xFF", ""}}, "{\"\\u003c\\\"\\n\\ufffd\":\"\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeHold(c.hold), c.want);
  }
}

// Long values are copied sixteen bytes at a time: a byte that needs an
// escape is found wherever it stands in or across those blocks.
TEST(EncodeHold, EscapesAtEveryPositionOfALongValue) {
  // Where raw and escaped are equal, the bytes must pass through: 0xC3 0xA9 stops the block scan
  // but is copied whole, and 0x7F must not stop it.
  const struct {
    const char* raw;
    const char* escaped;
  } pieces[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},      {"\n", "\\n"},
      {"\x01", "\\u0001"},      {"<", "\\u003c"},    {"&", "\\u0026"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\\ufffd"}, {"\xE2\x80\xA8", "\\u2028"},
      {"\x7F", "\x7F"},
  };
  for (const auto& piece : pieces) {
    // These lengths sit around the block edges. With a one-byte piece, 14 gives a value of 15
    // bytes, under one block; 15 gives exactly one; 16 gives 17, whose last byte is found, under
    // SSE2, in a block that starts at offset 1 and overlaps the first.
    for (const std::size_t plain : {14, 15, 16, 17, 31, 32, 34}) {
      for (std::size_t at = 0; at <= plain; ++at) {
        SCOPED_TRACE(std::string(piece.escaped) + " at " + std::to_string(at) + " of " +
                     std::to_string(plain));
        const std::string before(at, 'a');
        const std::string after(plain - at, 'z');
        std::string value = before;
        value.append(piece.raw).append(after);
        std::string want = "{\"k\":\"" + before;
        want.append(piece.escaped).append(after).append("\"}\n");
        EXPECT_EQ(EncodeHold({{"k", value}}), want);
      }
    }
  }
}
// Strings drawn from pieces that exercise every escape and every kind of
// invalid UTF-8; short alphabets make repeated and colliding keys likely.
std::string randomText(std::mt19937* rng) {
  // No piece starts with a continuation byte, so a lone 0xC3 stays invalid whatever follows it.
  // The piece with u0041 is six plain characters and must read back as those, not as the letter A.
  static const char* const kPieces[] = {"a",
                                        "B",
                                        "z",
                                        " ",
                                        "\"",
                                        "\\",
                                        "/",
                                        "<",
                                        ">",
                                        "&",
                                        "\n",
                                        "\r",
                                        "\t",
                                        "\b",
                                        "\f",
                                        "\x01",
                                        "\x1f",
                                        "\x7f",
                                        "\xC3\xA9",
                                        "\xE2\x82\xAC",
                                        "\xF0\x9F\x98\x80",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xA9",
                                        "\xFF",
                                        "\xC3",
                                        "\xED\xA0\x80",
                                        "\xC0\xAF",
                                        "\xF4\x90\x80\x80",
                                        "\\u0041",
                                        "{",
                                        "}",
                                        ":",
                                        ",",
                                        "null"};
  std::uniform_int_distribution<int> len(0, 6);
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string s;
  for (int n = len(*rng); n > 0; --n) s += kPieces[pick(*rng)];
  // About one string in seven gets a NUL, added apart because appending a C string stops at it.
  if (len(*rng) == 0) s.push_back('\0');
  return s;
}

TEST(EncodeHold, DecodeHoldReadsBackWhatItWrites) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 2000; ++round) {
    StringMap hold;
    std::uniform_int_distribution<int> size(0, 8);
    for (int n = size(rng); n > 0; --n) hold[randomText(&rng)] = randomText(&rng);
    // Invalid bytes are written as U+FFFD, so they read back repaired; two
    // keys that differ only there end up as one, the later in byte order.
    StringMap want;
    // For example, keys 0xC3 and 0xFF both become U+FFFD; 0xFF sorts later, so its value stays,
    // and DecodeHold must let the later duplicate win too.
    for (const auto& [key, value] : hold) want[RepairUtf8(key)] = RepairUtf8(value);

    const std::string text = EncodeHold(hold);
    // An empty text would pass the next check: find gives npos, and size() - 1 wraps to the same
    // value.
    ASSERT_FALSE(text.empty());
    // The first line feed must be the last byte, so those in keys and values have to be escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    StringMap got;
    ASSERT_TRUE(DecodeHold(std::make_shared<const std::string>(text), &got).ok()) << text;
    ASSERT_EQ(got, want) << text;
  }
}
}  // namespace
}  // namespace kelp::json
