/*
 * Pins the exact behaviour of the hold and ship readers, the hold writer and the plunder scan. The
 * tests run tables whose rows pair an input with the maps, bytes or full error text expected, and
 * a trace names the failing row. The reader rows also check that a failure adds nothing to the
 * maps passed in. The writer is checked against fixed bytes and then, with random holds, by
 * reading its output back. The scan is run both on a whole body and on the same body cut into
 * pieces, since where a cut falls must not change the result.
 */
#include "internal/json/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/utf8.h"

namespace kelp::json {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Wraps the inner text in depth lists, so nested(2) gives [[1]]. The brackets balance whatever the
// depth, but the inner text is pasted in unchecked, so an unfinished one makes the whole text
// invalid.
std::string nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Both maps start empty for each row, so a row that expects an error also shows that nothing was
// added. Lines and columns count from 1: in {"crew":{"a":"1"}} x the object takes columns 1 to 18,
// the space 19, and the x is reported at column 20. A text that ends too early is reported one
// column past its last byte.
TEST(DecodeShip, ReadsCrewAndPlunderFollowingTheFileRules) {
  struct Case {
    const char* name;
    std::string text;
    StringMap want_crew;
    RuleMap want_rules;
    std::string error = "";  // the failure's text; empty: the text loads
  };
  // A std::string rather than the view, because the rows join it to literals and other strings
  // with +.
  const std::string fffd(kFffd);
  // Near-identical rows pin different rules. A second crew that is null clears what came before,
  // while one that is a list is skipped and leaves it. Repeated crews merge name by name, but a
  // repeated quest replaces its rules as a whole: q with a, then q with c, leaves c alone. In the
  // nesting rows the outer object counts as one level, so nested(9999) reaches 10000 and loads.
  // With nested(10000) the last bracket is level 10001, at column 10005 after the five bytes of
  // {"x":.
  const Case cases[] = {
      {"crew and plunder",
       R"({"crew":{"host":"h","token":"t"},"plunder":{"login":{"tok":"access_token"}}})",
       {{"host", "h"}, {"token", "t"}},
       {{"login", {{"tok", "access_token"}}}}},
      {"white space around the value", " \n\t{\"crew\":{\"a\":\"1\"}} \r\n ", {{"a", "1"}}, {}},
      {"not JSON", "crew: a", {}, {}, "is not valid JSON: expected a value at line 1, column 1"},
      {"empty text", "", {}, {}},
      {"only white space", " \n\t\r", {}, {}},
      {"text after the object",
       R"({"crew":{"a":"1"}} x)",
       {},
       {},
       "is not valid JSON: text after the JSON value at line 1, column 20"},
      {"a second value",
       R"({"crew":{"a":"1"}}{})",
       {},
       {},
       "is not valid JSON: text after the JSON value at line 1, column 19"},
      {"a trailing comma",
       "{\n  \"crew\": {\"a\": \"1\"},\n}\n",
       {},
       {},
       "is not valid JSON: expected '\"' at line 3, column 1"},
      {"syntax error after the crew",
       R"({"crew":{"a":"1"},"plunder":{)",
       {},
       {},
       "is not valid JSON: the text ends inside an object at line 1, column 30"},
      {"top-level null", " null\n", {}, {}},
      {"null and more",
       "null {}",
       {},
       {},
       "is not valid JSON: text after the JSON value at line 1, column 6"},
      {"top-level list",
       R"([{"crew":{"a":"1"}}])",
       {},
       {},
       "is not a JSON object: found a list at line 1, column 1"},
      {"top-level string",
       R"( "crew")",
       {},
       {},
       "is not a JSON object: found a string at line 1, column 2"},
      {"top-level number",
       "12",
       {},
       {},
       "is not a JSON object: found a number at line 1, column 1"},
      {"top-level boolean",
       "true",
       {},
       {},
       "is not a JSON object: found a boolean at line 1, column 1"},
      {"crew as a string is skipped",
       R"({"crew":"x","plunder":{"q":{"k":"r"}}})",
       {},
       {{"q", {{"k", "r"}}}}},
      {"crew as a list is skipped", R"({"crew":{"a":"1"},"crew":["b"]})", {{"a", "1"}}, {}},
      {"null crew drops earlier members", R"({"crew":{"a":"1"},"Crew":null})", {}, {}},
      {"crew after a null one", R"({"crew":null,"crew":{"b":"2"}})", {{"b", "2"}}, {}},
      {"null plunder drops earlier rules",
       R"({"plunder":{"q":{"k":"r"}},"plunder":null,"crew":{"a":"1"}})",
       {{"a", "1"}},
       {}},
      {"any letter case",
       R"({"CrEw":{"a":"1"},"PLUNDER":{"q":{"k":"r"}}})",
       {{"a", "1"}},
       {{"q", {{"k", "r"}}}}},
      {"repeated crew members merge in document order",
       R"({"CREW":{"a":"1","b":"1"},"crew":{"a":"2"},"Crew":{"c":"3"}})",
       {{"a", "2"}, {"b", "1"}, {"c", "3"}},
       {}},
      {"numbers and booleans are their JSON text, other values empty text",
       R"({"crew":{"n":5,"f":-1.50e+3,"t":true,"z":null,"o":{"x":"y"},"l":["x"],"s":"ok"}})",
       {{"n", "5"}, {"f", "-1.50e+3"}, {"t", "true"}, {"z", ""}, {"o", ""}, {"l", ""}, {"s", "ok"}},
       {}},
      {"repeated crew name keeps the later", R"({"crew":{"a":"1","a":"2"}})", {{"a", "2"}}, {}},
      {"quest null or not an object has no rules",
       R"({"plunder":{"a":null,"b":"x","c":[{"k":"r"}],"d":7}})",
       {},
       {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}}},
      {"rules read their values as the crew does",
       R"({"plunder":{"q":{"k":1,"b":false,"m":{"x":"y"},"n":"r"}}})",
       {},
       {{"q", {{"k", "1"}, {"b", "false"}, {"m", ""}, {"n", "r"}}}}},
      {"same hold key twice keeps the later rule",
       R"({"plunder":{"q":{"k":"r1","k":"r2"}}})",
       {},
       {{"q", {{"k", "r2"}}}}},
      {"a repeated quest replaces its rules",
       R"({"plunder":{"q":{"a":"1"},"p":{"b":"2"}},"Plunder":{"q":{"c":"3"}}})",
       {},
       {{"q", {{"c", "3"}}}, {"p", {{"b", "2"}}}}},
      {"other members are ignored",
       R"({"hold":{"a":"1"},"name":"n","args":{"Arg0":"x"},"x":{"crew":{"a":"1"}}})",
       {},
       {}},
      {"nested crew-like names are not read",
       R"({"crew":{"a":{"crew":{"b":"1"}}},"plunder":{"q":{"k":{"plunder":"x"}}}})",
       {{"a", ""}},
       {{"q", {{"k", ""}}}}},
      {"escapes are decoded",
       R"({"crew":{"\u0061":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}})",
       {{"a", "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"}},
       {}},
      {"invalid UTF-8 becomes U+FFFD",
       "{\"crew\":{\"k\xFF\":\"a\xC0\xAFz\"}}",
       {{"k" + fffd, "a" + fffd + fffd + "z"}},
       {}},
      {"lone surrogate escapes become U+FFFD",
       R"({"crew":{"hi":"\ud800x","lo":"\udc00","pair":"\ud83d\ude00","lit":"\\ud800"}})",
       {{"hi", fffd + "x"}, {"lo", fffd}, {"pair", "\xF0\x9F\x98\x80"}, {"lit", "\\ud800"}},
       {}},
      {"a huge exponent is just a number",
       R"({"crew":{"n":[1e99999999999],"a":"1"}})",
       {{"n", ""}, {"a", "1"}},
       {}},
      {"nesting at the limit",
       R"({"x":)" + nested(9999) + R"(,"crew":{"a":"1"}})",
       {{"a", "1"}},
       {}},
      {"nesting past the limit",
       R"({"x":)" + nested(10000) + R"(,"crew":{"a":"1"}})",
       {},
       {},
       "is not valid JSON: nesting deeper than 10000 levels at line 1, column 10005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringMap crew;
    RuleMap rules;
    Status st = DecodeShip(c.text, &crew, &rules);
    // Compares the whole message, so a changed wording or position fails the row. A row without an
    // error text requires the message to be empty.
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(crew, c.want_crew);
    EXPECT_EQ(rules, c.want_rules);
  }
}

// Starts from maps that already hold entries, which the table above cannot show: success must
// merge into them and failure must leave them as they were.
TEST(DecodeShip, AddsToTheMapsItIsGivenAndLeavesThemAloneOnInvalidText) {
  StringMap crew = {{"old", "o"}, {"a", "0"}};
  RuleMap rules = {{"q", {{"k", "r"}}}};
  // The stray word comes after a complete and well-formed object, so the crew and the rules have
  // been seen by the time the fault is met. A decoder that stored members as it read them would
  // already have changed a to 1 and added quest p.
  EXPECT_FALSE(
      DecodeShip(R"({"crew":{"a":"1"},"plunder":{"p":{"x":"y"}}} trailing)", &crew, &rules).ok());
  EXPECT_EQ(crew, (StringMap{{"old", "o"}, {"a", "0"}}));
  EXPECT_EQ(rules, (RuleMap{{"q", {{"k", "r"}}}}));
  // The same object without the stray word. It runs on the maps the failed call left, so the
  // expected values build on the original entries: a is replaced, old stays, and quest p joins q.
  ASSERT_TRUE(DecodeShip(R"({"crew":{"a":"1"},"plunder":{"p":{"x":"y"}}})", &crew, &rules).ok());
  EXPECT_EQ(crew, (StringMap{{"old", "o"}, {"a", "1"}}));
  EXPECT_EQ(rules, (RuleMap{{"q", {{"k", "r"}}}, {"p", {{"x", "y"}}}}));
}

// Compares whole outputs byte for byte, because the hold file's format is fixed: a change that
// still gave equivalent JSON would fail here too.
TEST(EncodeHold, WritesOneCompactSortedLineWithItsEscapes) {
  struct Case {
    const char* name;
    StringMap hold;
    std::string want;
  };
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
  // The pieces mix bytes that need an escape with two that must pass through unchanged, C3 A9 and
  // 7F, so escaping too much fails as well as escaping too little. The three-byte separator can
  // itself be split by a block boundary.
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
    // These counts of plain bytes lie around one and two blocks of sixteen. The value is longer
    // than the count by the length of the piece, so 15 plain bytes and a quote fill exactly one
    // block.
    for (const std::size_t plain : {14, 15, 16, 17, 31, 32, 34}) {
      // Runs up to and including plain, so the piece also stands first and last in the value. With
      // 16 plain bytes and at 15, the separator E2 80 A8 takes offsets 15, 16 and 17 and crosses
      // the end of the first block.
      for (std::size_t at = 0; at <= plain; ++at) {
        SCOPED_TRACE(std::string(piece.escaped) + " at " + std::to_string(at) + " of " +
                     std::to_string(plain));
        const std::string before(at, 'a');
        // Different fill letters before and after the piece make a run copied twice, dropped or
        // taken from the wrong side show up in the comparison.
        const std::string after(plain - at, 'z');
        EXPECT_EQ(EncodeHold({{"k", before + piece.raw + after}}),
                  "{\"k\":\"" + before + piece.escaped + after + "\"}\n");
      }
    }
  }
}

// Each row starts from a hold with one entry, so the expected map tells adding and replacing
// apart, and a failed row must end with that entry alone.
TEST(DecodeHold, ReadsTheFirstValueWhenItIsAnObject) {
  struct Case {
    const char* name;
    std::string text;
    StringMap want;          // starting from {"old": "o"}
    std::string error = "";  // the failure's text; empty: the text loads
  };
  // The first fault met decides the message. In the row named bad number, the list at column 6 is
  // already not a string, so the malformed 01 inside it is not what gets reported. In
  // {"a":"1","n":1} the number stands at column 14, and the good member a before it is not kept.
  // Broken text after a complete first object, or after a first null, does no harm, unlike in a
  // ship file. The name in a message is escaped, so byte 7F shows as \x7f.
  const Case cases[] = {
      {"compact",
       R"({"a":"1","b":"2"})"
       "\n",
       {{"old", "o"}, {"a", "1"}, {"b", "2"}}},
      {"hand-edited spacing",
       "\n  {\n  \"a\" : \"1\" ,\r\n\t\"b\":\"2\"\n}\n\n",
       {{"old", "o"}, {"a", "1"}, {"b", "2"}}},
      {"garbage after the object", R"({"a":"1"} }}not json{{)", {{"old", "o"}, {"a", "1"}}},
      {"a second object after it", R"({"a":"1"}{"b":"2"})", {{"old", "o"}, {"a", "1"}}},
      {"replaces an existing key", R"({"old":"new"})", {{"old", "new"}}},
      {"later duplicate wins", R"({"a":"1","a":"2"})", {{"old", "o"}, {"a", "2"}}},
      {"a number member",
       R"({"a":"1","n":1})",
       {{"old", "o"}},
       "is not a JSON object of strings: the value of \"n\" is a number at line 1, column 14"},
      {"a boolean member",
       R"({"t":false})",
       {{"old", "o"}},
       "is not a JSON object of strings: the value of \"t\" is a boolean at line 1, column 6"},
      {"an object member",
       "{\"o\x7f\":{\"x\":\"y\"}}",
       {{"old", "o"}},
       "is not a JSON object of strings: the value of \"o\\x7f\" is an object at line 1, column "
       "7"},
      {"escapes", R"({"k":"\u003c\u2028\n"})", {{"old", "o"}, {"k", "<\xE2\x80\xA8\n"}}},
      {"invalid UTF-8", "{\"k\":\"\xFF\"}", {{"old", "o"}, {"k", std::string(kFffd)}}},
      {"null", "null", {{"old", "o"}}},
      {"null then an object", R"(null {"a":"1"})", {{"old", "o"}}},
      {"list",
       R"([{"a":"1"}])",
       {{"old", "o"}},
       "is not a JSON object of strings: found a list at line 1, column 1"},
      {"string",
       R"("a")",
       {{"old", "o"}},
       "is not a JSON object of strings: found a string at line 1, column 1"},
      {"empty", "", {{"old", "o"}}},
      {"only white space", " \n", {{"old", "o"}}},
      {"not JSON",
       "a=1",
       {{"old", "o"}},
       "is not valid JSON: expected a value at line 1, column 1"},
      {"cut short",
       R"({"a":"1")",
       {{"old", "o"}},
       "is not valid JSON: the text ends inside an object at line 1, column 9"},
      {"syntax error after a member",
       R"({"a":"1",})",
       {{"old", "o"}},
       "is not valid JSON: expected '\"' at line 1, column 10"},
      {"missing colon",
       "{\n\"a\" \"1\"}",
       {{"old", "o"}},
       "is not valid JSON: expected ':' at line 2, column 5"},
      {"control character in a string",
       "{\"a\":\"1\n\"}",
       {{"old", "o"}},
       "is not valid JSON: control character in a string at line 1, column 8"},
      {"bad escape",
       R"({"a":"\x"})",
       {{"old", "o"}},
       "is not valid JSON: invalid escape at line 1, column 7"},
      {"bad number",
       R"({"a":["1",01]})",
       {{"old", "o"}},
       "is not a JSON object of strings: the value of \"a\" is a list at line 1, column 6"},
      {"syntax error before a lone surrogate",
       R"({"a":"1",,"b":"\ud800"})",
       {{"old", "o"}},
       "is not valid JSON: expected '\"' at line 1, column 10"},
      {"lone surrogates after a valid object",
       R"({"a":"1"} "\ud800" 1e99999999999)",
       {{"old", "o"}, {"a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringMap hold = {{"old", "o"}};
    Status st = DecodeHold(c.text, &hold);
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(hold, c.want);
  }
}

// Strings drawn from pieces that exercise every escape and every kind of
// invalid UTF-8; short alphabets make repeated and colliding keys likely.
std::string randomText(std::mt19937* rng) {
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
  // The distribution includes both of its bounds, hence the size less one; without that, a draw
  // could index past the end of the table.
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string s;
  for (int n = len(*rng); n > 0; --n) s += kPieces[pick(*rng)];
  // A second draw of 0 to 6 adds a NUL about one time in seven. It is pushed separately because
  // the pieces are C strings, and a NUL among them would read as an empty piece.
  if (len(*rng) == 0) s.push_back('\0');
  return s;
}

// Writing and reading back must agree for keys and values with escapes, broken UTF-8 and NUL
// bytes, not just for the hand-picked rows above.
TEST(EncodeHold, DecodeHoldReadsBackWhatItWrites) {
  // The fixed seed repeats the same holds from run to run with a given standard library, so a
  // failing round can be reproduced.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 2000; ++round) {
    StringMap hold;
    std::uniform_int_distribution<int> size(0, 8);
    // A key drawn twice overwrites its earlier value, so the hold may end up with fewer entries
    // than the number drawn. An empty hold and an empty key also occur.
    for (int n = size(rng); n > 0; --n) hold[randomText(&rng)] = randomText(&rng);
    // Invalid bytes are written as U+FFFD, so they read back repaired; two
    // keys that differ only there end up as one, the later in byte order.
    StringMap want;
    for (const auto& [key, value] : hold) want[RepairUtf8(key)] = RepairUtf8(value);

    const std::string text = EncodeHold(hold);
    // Must come before the line feed check. For an empty text, find gives npos and size() - 1
    // wraps round to that same value, so the comparison below would pass.
    ASSERT_FALSE(text.empty());
    // The first line feed has to be the last byte, which shows in one step that the text ends with
    // one and that those inside keys and values were escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    StringMap got;
    ASSERT_TRUE(DecodeHold(text, &got).ok()) << text;
    ASSERT_EQ(got, want) << text;
  }
}

// The output starts with an entry of its own, so rows can tell a rule that captured nothing, which
// leaves the old value, from one that replaced it.
TEST(ExtractStrings, CapturesTopLevelStringMembersWholeOrFedInPieces) {
  struct Case {
    const char* name;
    StringMap wanted;  // out key -> member name
    std::string body;
    StringMap want;  // starting from {"kept": "old"}
  };
  // The map runs from output key to member name: a body with access_token set to abc gives token
  // set to abc.
  const StringMap kToken = {{"token", "access_token"}};
  const std::string fffd(kFffd);
  // As JSON this is 20002 bytes with the two-character escape in the middle; decoded it is 20001.
  // A scan that kept just the last part it was handed would lose the x half.
  const std::string long_escaped = std::string(10000, 'x') + "\\n" + std::string(10000, 'y');
  // Escapes past the parser's buffer make it hand names and strings over in parts.
  const std::string long_name = std::string(9000, 'n') + "\t" + std::string(9000, 'm');
  const std::string long_escaped_name = std::string(9000, 'n') + "\\t" + std::string(9000, 'm');
  const Case cases[] = {
      {"a string member",
       kToken,
       R"({"id":7,"access_token":"abc","x":[1,{"a":"b"}]})",
       {{"kept", "old"}, {"token", "abc"}}},
      {"replaces an earlier value",
       {{"kept", "access_token"}},
       R"({"access_token":"new"})",
       {{"kept", "new"}}},
      {"a number is skipped", {{"kept", "id"}}, R"({"id":42})", {{"kept", "old"}}},
      {"true, null, object and list are skipped",
       {{"a", "t"}, {"b", "n"}, {"c", "o"}, {"d", "l"}},
       R"({"t":true,"n":null,"o":{"x":"y"},"l":["s"]})",
       {{"kept", "old"}}},
      {"a missing member", kToken, R"({"other":"x"})", {{"kept", "old"}}},
      {"a list body", kToken, R"([{"access_token":"abc"}])", {{"kept", "old"}}},
      {"a string body", kToken, R"("access_token")", {{"kept", "old"}}},
      {"a non-JSON body", kToken, "<html>access_token</html>", {{"kept", "old"}}},
      {"an empty body", kToken, "", {{"kept", "old"}}},
      {"nested members are not reached",
       kToken,
       R"({"data":{"access_token":"abc"}})",
       {{"kept", "old"}}},
      {"a dotted key is looked up literally",
       {{"t", "data.token"}},
       R"({"data":{"token":"nested"},"data.token":"literal"})",
       {{"kept", "old"}, {"t", "literal"}}},
      {"two rules on one member",
       {{"a", "id"}, {"b", "id"}},
       R"({"id":"x"})",
       {{"kept", "old"}, {"a", "x"}, {"b", "x"}}},
      {"rules on several members",
       {{"a", "one"}, {"b", "two"}},
       R"({"two":"2","one":"1"})",
       {{"kept", "old"}, {"a", "1"}, {"b", "2"}}},
      {"a later duplicate wins",
       kToken,
       R"({"access_token":"1","access_token":"2"})",
       {{"kept", "old"}, {"token", "2"}}},
      {"a later non-string duplicate leaves nothing",
       {{"kept", "id"}},
       R"({"id":"1","id":1})",
       {{"kept", "old"}}},
      {"a syntax error after the member",
       kToken,
       R"({"access_token":"abc","x":})",
       {{"kept", "old"}}},
      {"a body cut short", kToken, R"({"access_token":"abc","x":[1,2)", {{"kept", "old"}}},
      {"text after the first value is ignored",
       kToken,
       R"({"access_token":"abc"} {"x": <)",
       {{"kept", "old"}, {"token", "abc"}}},
      {"escapes in names and values",
       kToken,
       R"({"access\u005ftoken":"a\"b\u00e9"})",
       {{"kept", "old"}, {"token", "a\"b\xC3\xA9"}}},
      {"a long escaped value",
       kToken,
       R"({"access_token":")" + long_escaped + "\"}",
       {{"kept", "old"}, {"token", std::string(10000, 'x') + "\n" + std::string(10000, 'y')}}},
      {"a long escaped name",
       {{"t", long_name}},
       R"({"x":")" + long_escaped + R"(",")" + long_escaped_name + R"(":"v"})",
       {{"kept", "old"}, {"t", "v"}}},
      {"invalid UTF-8 in a value",
       kToken,
       "{\"access_token\":\"a\xFF\"}",
       {{"kept", "old"}, {"token", "a" + fffd}}},
      {"a name with invalid UTF-8 matches repaired",
       {{"t", "k" + fffd}},
       "{\"k\xFE\":\"v\"}",
       {{"kept", "old"}, {"t", "v"}}},
      {"a lone surrogate",
       kToken,
       R"({"access_token":"x\udfff","n":1e7777777777})",
       {{"kept", "old"}, {"token", "x" + fffd}}},
      {"deep nesting beside the member",
       kToken,
       R"({"deep":)" + nested(5000) + R"(,"access_token":"abc"})",
       {{"kept", "old"}, {"token", "abc"}}},
      {"the deepest nesting allowed",
       kToken,
       R"({"access_token":"abc","deep":)" + nested(9999) + "}",
       {{"kept", "old"}, {"token", "abc"}}},
      {"nesting one deeper is invalid",
       kToken,
       R"({"access_token":"abc","deep":)" + nested(10000) + "}",
       {{"kept", "old"}}},
      {"numbers of every form",
       kToken,
       R"({"n":[0,-0,12,-3.25,1e5,1E+5,2e-0007,1.5e1000000000],"access_token":"abc"})",
       {{"kept", "old"}, {"token", "abc"}}},
      {"a number with a leading zero",
       kToken,
       R"({"access_token":"abc","n":01})",
       {{"kept", "old"}}},
      {"a number without digits after its point",
       kToken,
       R"({"access_token":"abc","n":1.})",
       {{"kept", "old"}}},
      {"a cut literal", kToken, R"({"access_token":"abc","b":tru})", {{"kept", "old"}}},
      {"literals",
       kToken,
       R"({"a":true,"b":false,"c":null,"access_token":"abc"})",
       {{"kept", "old"}, {"token", "abc"}}},
      {"a control character inside a string",
       kToken,
       "{\"access_token\":\"a\tb\"}",
       {{"kept", "old"}}},
      {"white space around everything",
       kToken,
       " \t\r\n{ \"access_token\" :\n\"abc\" , \"x\" : [ 1 , { } ] }",
       {{"kept", "old"}, {"token", "abc"}}},
      {"a trailing comma", kToken, R"({"access_token":"abc",})", {{"kept", "old"}}},
      {"a surrogate pair",
       kToken,
       R"({"access_token":"\ud83d\ude00!"})",
       {{"kept", "old"}, {"token", "\xF0\x9F\x98\x80!"}}},
      {"a high surrogate before another escape",
       kToken,
       R"({"access_token":"\ud83d\n\ud83d\ud83d\ude00"})",
       {{"kept", "old"}, {"token", fffd + "\n" + fffd + "\xF0\x9F\x98\x80"}}},
      {"a bad escape", kToken, R"({"access_token":"\x"})", {{"kept", "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringMap out = {{"kept", "old"}};
    ExtractStrings(c.body, c.wanted, &out);
    EXPECT_EQ(out, c.want);
    // Fed as the body arrives, the scan captures the same.
    for (size_t piece : {size_t{1}, size_t{7}, c.body.size() + 1}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      PlunderScan scan(c.wanted);
      // The last piece may be shorter, as substr stops at the end of the view. For an empty body
      // the loop does not run at all, so Finish is also tried on a scan that was given nothing.
      for (size_t at = 0; at < c.body.size(); at += piece) {
        // Write has to succeed even for the malformed bodies; their fault shows later, when Finish
        // adds nothing.
        EXPECT_TRUE(scan.Write(std::string_view(c.body).substr(at, piece)).ok());
      }
      StringMap fed = {{"kept", "old"}};
      scan.Finish(&fed);
      EXPECT_EQ(fed, c.want);
    }
  }
}

// Below the top level the scan steps over whole tokens while the piece has
// room and byte by byte near its end, so each body here is fed whole, split
// in two at every position, and in pieces of sizes around that room: a
// handover may fall anywhere, inside a string, an escape or a number.
TEST(PlunderScan, ValidatesWhatNoRuleReaches) {
  struct Case {
    const char* name;
    std::string value;  // an element of a list no rule reaches
    bool valid;
  };
  // Left open on purpose: twelve records of 46 bytes, with commas between them and one bracket in
  // front, make 564 bytes. The rows below close the list, add a fault after it or repeat it, so
  // the fault comes after a long regular run.
  std::string records = "[";
  for (int i = 0; i < 12; ++i) {
    records.append(i > 0 ? "," : "").append(R"({"id":"0123456789","n":-4.2e1,"t":[true,null]})");
  }
  // Valid and invalid rows often differ by one byte, so that skipping a value still means checking
  // it. Byte FF passes inside a string, where it would be repaired, but not between values. Byte
  // 7F is allowed in a string while the 1F after it is not. Strings full of brackets and escaped
  // quotes must not change the depth being tracked.
  const Case cases[] = {
      {"strings holding brackets", R"([{"a":"]}[{","b":["}}}]]"]},"x]",",{"])", true},
      {"escaped quotes and backslashes",
       R"(["a\"b","\\","\\\"","x\\\\\"]\"",{"k\"}":"v\\"},"\"\"\"\"\"\"\"\"\"\""])", true},
      {"every escape", R"(["\u0041\uD800\udc00\/\b\f\n\r\t\"","\uDFFF","\ud800","\uABCD"])", true},
      {"nesting", R"([[[[{"a":[{"b":{}},[]]}]]],{"c":{"d":{"e":[[],[{}]]}}}])", true},
      {"numbers and literals",
       R"([0,-0,12,-3.25,1e5,1E+5,2e-0007,-0.5E-3,1.5e1000000000,true,false,null,{"t":true}])",
       true},
      {"white space everywhere", " [ {\t\"a\" :\r\n1 , \"b\" : [ ] , \"c\" : { } } , \"s\" ] ",
       true},
      {"invalid UTF-8 in strings", "[\"\xFF\xFE\",\"\xC3\",{\"\x80\":\"\xED\xA0\x80\"}]", true},
      {"a long string", "\"" + std::string(300, 'w') + "\\n" + std::string(40, 'q') + "\"", true},
      {"a control character in a string", "[\"abc\",\"a\tb\",\"d\"]", false},
      {"a control character in a name", "{\"a\nb\":1}", false},
      {"a bad escape", R"(["abc","a\xb"])", false},
      {"a bad hex digit", R"(["abc","a\u12G4"])", false},
      {"a bracket that does not match", R"([1,{"a":2]])", false},
      {"a brace that does not match", R"({"a":[1,2}})", false},
      {"a missing colon", R"([{"a" 1}])", false},
      {"a missing comma", R"([1 2])", false},
      {"a trailing comma in a list", R"([1,2,])", false},
      {"a trailing comma in an object", R"({"a":1,})", false},
      {"a name that is no string", R"({a:1})", false},
      {"a leading zero", R"([01])", false},
      {"a point without digits", R"([1.])", false},
      {"a minus alone", R"([-])", false},
      {"an exponent without digits", R"([1e+])", false},
      {"a fraction without its integer", R"([.5])", false},
      {"a bad literal", R"([tru,1])", false},
      {"a literal running on", R"([nulll])", false},
      {"a stray byte", "[1,\xFF]", false},
      {"a comma in place of a value", R"([1,,2])", false},
      {"a number running on", R"([12x])", false},
      {"a number with a second point", R"([1.5.3])", false},
      {"a minus inside a number", R"([1-2])", false},
      {"a literal with a tail", R"([truex,1])", false},
      {"two literals", R"([null null])", false},
      {"a quote after a number", R"([1"a"])", false},
      {"a control character between values", "[1,\x01 2]", false},
      // Longer than a block of the scan.
      {"a string across blocks", "\"" + std::string(300, 'w') + "\"", true},
      {"an escape far into a string", "\"" + std::string(200, 'w') + "\\\"x\"", true},
      {"a control character far into a string", "\"" + std::string(200, 'w') + "\x7F\x1F\"", false},
      {"a number across blocks",
       "[-" + std::string(100, '7') + "." + std::string(100, '0') + "e+" + std::string(50, '9') +
           "]",
       true},
      {"records", records + "]", true},
      {"records, then a missing colon", records + R"(,{"a" 1}])", false},
      {"records, then a brace for a bracket", records + "}", false},
      {"records, then a stray byte", records + ",\x80]", false},
      {"records with escapes", records + R"(,"\"\\\/"])" + "," + records + "]", true},
  };
  // Room around each value, so that the scan reaches it in whole blocks too.
  std::string pad;
  // Gives 156 bytes of padding. It goes inside a string, so its braces, brackets and commas must
  // be passed over as plain text.
  for (int i = 0; i < 4; ++i) pad.append("padding, {long} [enough] for the scan; ");
  const StringMap wanted = {{"token", "access_token"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds {"id":"1","x":["padding",VALUE,"padding"],"access_token":"abc"}. The wanted member
    // comes last, so it is captured when the scan accepts the value and also leaves the list at
    // the right depth. Placed first, it could not show a scan that lost its place.
    std::string body = R"({"id":"1","x":[")";
    body.append(pad).append("\",").append(c.value).append(R"(,")").append(pad);
    body.append(R"("],"access_token":"abc"})");
    StringMap want = {{"kept", "old"}};
    if (c.valid) want["token"] = "abc";
    // Feeds the body to a new scan, cut at the given offsets, which must be in ascending order: a
    // cut smaller than the one before would make cut - at wrap round. Two cuts, say 5 and 9, give
    // three writes: bytes 0 to 4, 5 to 8, and the rest.
    const auto fed = [&](const std::vector<size_t>& cuts) {
      PlunderScan scan(wanted);
      size_t at = 0;
      for (size_t cut : cuts) {
        EXPECT_TRUE(scan.Write(std::string_view(body).substr(at, cut - at)).ok());
        at = cut;
      }
      EXPECT_TRUE(scan.Write(std::string_view(body).substr(at)).ok());
      StringMap out = {{"kept", "old"}};
      scan.Finish(&out);
      return out;
    };
    // Both end positions are included, so one of the two pieces is empty at 0 and at the body's
    // full size; an empty write must change nothing. The assertion ends the test at the first
    // mismatch instead of reporting hundreds of cuts.
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      ASSERT_EQ(fed({cut}), want) << "split at " << cut;
    }
    for (size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{23}}) {
      std::vector<size_t> cuts;
      // Collects the multiples of the piece size that lie inside the body. The remainder goes out
      // in the final write, so no cut is needed at the very end.
      for (size_t at = piece; at < body.size(); at += piece) cuts.push_back(at);
      ASSERT_EQ(fed(cuts), want) << "pieces of " << piece;
    }
  }
  // The nesting limit holds where the scan goes a block at a time.
  for (const int depth : {9998, 9999}) {
    SCOPED_TRACE(depth);
    const std::string body = R"({"x":[1,)" + nested(depth) + R"(],"access_token":"abc"})";
    StringMap out;
    ExtractStrings(body, wanted, &out);
    // The object and the list in x are two levels, so 9998 more reach the limit of 10000 and the
    // token is captured, while 9999 more make 10001 and nothing is.
    EXPECT_EQ(out.size(), depth == 9998 ? 1U : 0U);
  }
  // A body cut short below the top level captures nothing.
  const std::string cut = R"({"access_token":"abc","x":[1,{"a":"abcdefghijklmnopqrstuvwxyz)";
  // Twenty bytes end just after abc, before its closing quote; from 21 on the wanted string is
  // complete. Even the full text stops inside a string two levels down, so each prefix must leave
  // the map empty although the token was already read.
  for (size_t end = 20; end <= cut.size(); ++end) {
    StringMap out;
    ExtractStrings(cut.substr(0, end), wanted, &out);
    EXPECT_TRUE(out.empty()) << end;
  }
}

// One hundred thousand levels is ten times the limit. The readers have to report failure by
// returning, not by running out of stack, and must leave their maps empty.
TEST(Readers, SurviveVeryDeepNesting) {
  const std::string deep_list = nested(100000);
  // The wanted member comes before the deep part, so a scan that handed over captures early would
  // be caught. The innermost {"a": is left unfinished, which makes this text invalid apart from
  // its depth.
  const std::string deep_object =
      "{\"access_token\":\"abc\",\"x\":" + nested(100000, R"({"a":)") + "}";
  for (const std::string* text : {&deep_list, &deep_object}) {
    StringMap out;
    ExtractStrings(*text, {{"token", "access_token"}}, &out);
    EXPECT_TRUE(out.empty());
    StringMap hold;
    // The test asks for failure without naming the reason, since these texts break more than one
    // rule for a hold: the first is a list, and in the second x is not a string.
    EXPECT_FALSE(DecodeHold(*text, &hold).ok());
    EXPECT_TRUE(hold.empty());
    StringMap crew;
    RuleMap rules;
    EXPECT_FALSE(DecodeShip(*text, &crew, &rules).ok());
    EXPECT_TRUE(crew.empty());
    EXPECT_TRUE(rules.empty());
  }
}

}  // namespace
}  // namespace kelp::json
