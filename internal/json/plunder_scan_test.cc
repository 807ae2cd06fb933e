/*
 * Feeds JSON bodies to the scan whole and in pieces, and compares what comes out with tables of
 * expected strings, pointer finds and sizes. A body goes in through Write, in one or more calls,
 * and results are read only after Finish, because an error near the end must undo captures made
 * near the start. Tables name each row for SCOPED_TRACE, so a failure tells the row and the piece
 * size. The tests go from top-level members, through validation of parts no rule wants, to
 * pointers, both kinds of rule together, and the size limit.
 */
#include "internal/json/plunder_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/json/test_support.h"
#include "internal/json/test_texts.h"

namespace kelp::json {
namespace {

// Runs each body through ExtractStrings and then through a PlunderScan at three piece sizes, with
// the same expected map for all of them. A difference between whole and piecewise input therefore
// shows up as a failure on the same row.
TEST(ExtractStrings, CapturesTopLevelStringMembersWholeOrFedInPieces) {
  struct Case {
    const char* name;
    StringMap wanted;  // out key -> member name
    std::string body;
    // The whole map expected afterwards, not only the additions, so a stray key or a lost "kept"
    // entry fails too.
    StringMap want;  // starting from {"kept": "old"}
  };
  const StringMap kToken = {{"token", "access_token"}};
  const std::string fffd(kFffd);
  // JSON source, not the decoded value: the backslash and the n are two characters here, so 20,002
  // bytes of text decode to 20,001.
  const std::string long_escaped = std::string(10000, 'x') + "\\n" + std::string(10000, 'y');
  // Escapes past the parser's buffer make it hand names and strings over in parts.
  const std::string long_name = std::string(9000, 'n') + "\t" + std::string(9000, 'm');
  // The same name as long_name but in its JSON spelling, with the tab as a backslash and a t. The
  // rule holds the decoded form, so the two match only if names are decoded before they are
  // compared.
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
    // Seeded before each run, so that rows which capture nothing also prove that existing entries
    // are left alone, and the "kept" rows prove that a capture overwrites.
    StringMap out = {{"kept", "old"}};
    ExtractStrings(c.body, c.wanted, &out);
    EXPECT_EQ(out, c.want);
    // Fed as the body arrives, the scan captures the same.
    for (size_t piece : {size_t{1}, size_t{7}, c.body.size() + 1}) {
      // The last size, one more than the body's, gives the whole body in a single Write. It is
      // also never zero, so the loop below moves on even for the empty body, where Write is not
      // called at all and Finish must cope with that.
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      PlunderScan scan(c.wanted);
      // The last piece may be shorter than the others, as substr stops at the end of the body.
      for (size_t at = 0; at < c.body.size(); at += piece) {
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
  // A row gives only the JSON under test; the code after the table wraps it in a body whose token
  // serves as the sign of validity.
  struct Case {
    const char* name;
    // The text may hold more than one element, as in the last row, which closes its first list and
    // opens a second: both then stand side by side in the surrounding list.
    std::string value;  // an element of a list no rule reaches
    bool valid;
  };
  // Left without its closing bracket, so that each row using it can end the list properly, close
  // it with the wrong bracket, or add a broken element after a long valid stretch.
  std::string records = "[";
  for (int i = 0; i < 12; ++i) {
    records.append(i > 0 ? "," : "").append(R"({"id":"0123456789","n":-4.2e1,"t":[true,null]})");
  }
  // Validity here is JSON's grammar, not the range of a number or the encoding of a string.
  // 1.5e1000000000 passes though no double holds it, and \xFF passes inside a string but fails
  // between values. In strings only bytes below 0x20 are barred, so in the row with \x7F\x1F it is
  // the \x1F that makes the body invalid.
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
  // The padding is 4 times 39, or 156 bytes, and holds commas, braces and brackets on purpose:
  // they stand inside a string and must not count as structure.
  for (int i = 0; i < 4; ++i) pad.append("padding, {long} [enough] for the scan; ");
  const StringMap wanted = {{"token", "access_token"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives {"id":"1","x":["pad",value,"pad"],"access_token":"abc"}. The token comes after the
    // list, so it is captured only if the scan leaves the value at the right depth and finds the
    // rest of the object whole.
    std::string body = R"({"id":"1","x":[")";
    body.append(pad).append("\",").append(c.value).append(R"(,")").append(pad);
    body.append(R"("],"access_token":"abc"})");
    StringMap want = {{"kept", "old"}};
    // An invalid value spoils the whole object, so the token is then not expected although its own
    // text is sound.
    if (c.valid) want["token"] = "abc";
    // Scans the body with a fresh scan, cut at the given offsets, and returns the resulting map.
    // The offsets must not decrease: cut - at is unsigned, and a smaller cut would wrap to a huge
    // length.
    const auto fed = [&](const std::vector<size_t>& cuts) {
      PlunderScan scan(wanted);
      size_t at = 0;
      for (size_t cut : cuts) {
        EXPECT_TRUE(scan.Write(std::string_view(body).substr(at, cut - at)).ok());
        at = cut;
      }
      // What follows the last cut goes in here; with no cuts this is the whole body.
      EXPECT_TRUE(scan.Write(std::string_view(body).substr(at)).ok());
      StringMap out = {{"kept", "old"}};
      scan.Finish(&out);
      return out;
    };
    // Both ends are included, so cut 0 makes the first Write empty and cut body.size() makes the
    // last one empty; neither may change the result. ASSERT ends the test at the first bad split
    // instead of reporting hundreds.
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      ASSERT_EQ(fed({cut}), want) << "split at " << cut;
    }
    // Size 1 hands over between every two bytes, so no token longer than a byte arrives in one
    // piece. The others also move the cuts to different places in the tokens as the body goes on.
    for (size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{23}}) {
      std::vector<size_t> cuts;
      // Stops short of the body's end, so the final piece is not empty. A body of 50 bytes in
      // pieces of 23 gets cuts at 23 and 46 and a last piece of 4.
      for (size_t at = piece; at < body.size(); at += piece) cuts.push_back(at);
      ASSERT_EQ(fed(cuts), want) << "pieces of " << piece;
    }
  }
  // The nesting limit holds where the scan goes a block at a time.
  for (const int depth : {9998, 9999}) {
    // The object and the list x take two levels themselves, so nested(9998) brings the total to
    // the 10,000 allowed and nested(9999) goes one over. In the first test the value sits directly
    // in the object, which is why 9999 still passes there.
    SCOPED_TRACE(depth);
    const std::string body = R"({"x":[1,)" + nested(depth) + R"(],"access_token":"abc"})";
    StringMap out;
    ExtractStrings(body, wanted, &out);
    // The map starts empty here, so a size of 1 means the token was captured and 0 that the body
    // was rejected.
    EXPECT_EQ(out.size(), depth == 9998 ? 1U : 0U);
  }
  // A body cut short below the top level captures nothing.
  const std::string cut = R"({"access_token":"abc","x":[1,{"a":"abcdefghijklmnopqrstuvwxyz)";
  // The first 20 bytes end just before the closing quote of "abc". From 21 on the member itself is
  // complete, yet it must still not be reported, because even the full text leaves the string, the
  // inner object, the list and the outer object open.
  for (size_t end = 20; end <= cut.size(); ++end) {
    StringMap out;
    ExtractStrings(cut.substr(0, end), wanted, &out);
    EXPECT_TRUE(out.empty()) << end;
  }
}

// Passes only if the scan returns from each text, for instance without using up the stack, and
// captures nothing from it.
TEST(PlunderScan, SurvivesVeryDeepNesting) {
  for (const std::string& text : veryDeepTexts()) {
    StringMap out;
    ExtractStrings(text, {{"token", "access_token"}}, &out);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace kelp::json

namespace kelp::json {
namespace {

// Compares the flag and both lists of PointerFinds at three piece sizes, so a pointer has to keep
// its place in the body when a name, a number or a list position is split between two calls.
TEST(PlunderScan, FollowsPointersIntoTheBody) {
  struct Case {
    const char* name;
    StringMap pointers;  // out key -> pointer
    std::string body;
    // Concerns the body alone, not the pointers: it is true for 42 although /a reaches nothing
    // there, and false when anything but white space follows the value.
    bool whole;
    StringMap found;
    std::vector<std::string> missing;  // in out-key order
  };
  // Every record ends in a comma, so the 40 of them take positions 0 to 39 and the element the row
  // adds after them is number 40. /items/39/t thus reaches into the last record and /items/40/id
  // into the added one.
  std::string records;
  for (int i = 0; i < 40; ++i) records.append(R"({"id":"0123456789","n":-4.2e1,"t":[true]},)");
  // With two members named "a", the second replaces all that was found under the first: /a/x had
  // reached 1 but ends up missing. In a pointer ~1 stands for a slash and ~0 for a tilde; ~2 is no
  // escape, so /m~2n finds nothing even though a member is spelled just so. The pointer "/"
  // reaches the member with the empty name, and 01 is not a list position.
  const Case cases[] = {
      {"a nested member", {{"id", "/user/id"}}, R"({"user":{"id":42}})", true, {{"id", "42"}}, {}},
      {"an element of a list",
       {{"id", "/items/1/id"}},
       R"({"items":[{"id":"a"},{"id":"b"}]})",
       true,
       {{"id", "b"}},
       {}},
      {"a top-level list", {{"t", "/0/token"}}, R"([{"token":"t"}])", true, {{"t", "t"}}, {}},
      {"an object as its text without white space",
       {{"u", "/user"}},
       "{\"user\": { \"a\" : [1, 2],\n\"b\":\"x y\\\" }\" } }",
       true,
       {{"u", R"({"a":[1,2],"b":"x y\" }"})"}},
       {}},
      {"numbers and literals as written",
       {{"a", "/a"}, {"b", "/b"}, {"c", "/c"}, {"d", "/d"}},
       R"({"a":true,"b":1.5e3,"c":-0,"d":false})",
       true,
       {{"a", "true"}, {"b", "1.5e3"}, {"c", "-0"}, {"d", "false"}},
       {}},
      {"null and nothing are missing",
       {{"next", "/next"}, {"x", "/x"}, {"deep", "/a/b/c"}, {"past", "/l/2"}},
       R"({"next":null,"a":{"b":"s"},"l":[1,2]})",
       true,
       {},
       {"deep", "next", "past", "x"}},
      {"escaped tokens",
       {{"slash", "/a~1b"}, {"tilde", "/m~0n"}, {"empty", "/"}, {"bad", "/m~2n"}},
       R"({"a/b":"1","m~n":"2","":"3","m~2n":"4"})",
       true,
       {{"empty", "3"}, {"slash", "1"}, {"tilde", "2"}},
       {"bad"}},
      {"a position with a leading zero", {{"i", "/l/01"}}, R"({"l":[1,2]})", true, {}, {"i"}},
      {"a string decoded",
       {{"s", "/s"}},
       R"({"s":"a\"b\u00e9"})",
       true,
       {{"s", "a\"b\xC3\xA9"}},
       {}},
      {"of members of the same name the last counts",
       {{"x", "/a/x"}, {"y", "/a/y"}},
       R"({"a":{"x":1},"a":{"y":2}})",
       true,
       {{"y", "2"}},
       {"x"}},
      {"a value and a pointer below it",
       {{"u", "/user"}, {"id", "/user/id"}},
       R"({"user":{"id":"7","n":[{"id":1}]}})",
       true,
       {{"id", "7"}, {"u", R"({"id":"7","n":[{"id":1}]})"}},
       {}},
      {"past a long list and into one",
       {{"tail", "/tail"}, {"last", "/items/40/id"}, {"list", "/items/39/t"}},
       R"({"items":[)" + records + R"({"id":"end"}],"tail":"z"})",
       true,
       {{"last", "end"}, {"list", "[true]"}, {"tail", "z"}},
       {}},
      {"white space after the value", {{"a", "/a"}}, "{\"a\":1}\n \t", true, {{"a", "1"}}, {}},
      {"a number that is the body", {{"a", "/a"}}, "42", true, {}, {"a"}},
      {"a string that is the body", {{"a", "/a"}}, "\"s\"", true, {}, {"a"}},
      {"text after the value", {{"a", "/a"}}, R"({"a":"x"} {})", false, {}, {}},
      {"a body that is no JSON", {{"a", "/a"}}, "<html>", false, {}, {}},
      {"a body cut short", {{"a", "/a"}}, R"({"a":"x","b":[)", false, {}, {}},
      {"an empty body", {{"a", "/a"}}, "", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, size_t{7}, c.body.size() + 1}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      PlunderScan scan({}, c.pointers);
      for (size_t at = 0; at < c.body.size(); at += piece) {
        EXPECT_TRUE(scan.Write(std::string_view(c.body).substr(at, piece)).ok());
      }
      StringMap members;
      PointerFinds finds;
      scan.Finish(&members, &finds);
      EXPECT_EQ(finds.whole, c.whole);
      EXPECT_EQ(finds.found, c.found);
      EXPECT_EQ(finds.missing, c.missing);
      // No member rules were given, so whatever the pointers reach must stay out of this map.
      EXPECT_TRUE(members.empty());
    }
  }
}

// Runs both kinds of rule in one scan and checks that neither changes the other, even where both
// want the same string, as with access_token.
TEST(PlunderScan, MemberRulesBesidePointersKeepTheirMeaning) {
  // "a.b" is one literal member name, while the pointer /a/b goes into the object a. The first
  // body has both, with different values, so mixing them up would show.
  const StringMap members = {{"token", "access_token"}, {"dotted", "a.b"}};
  const StringMap pointers = {{"p", "/access_token"}, {"n", "/a/b"}};
  struct Case {
    const char* name;
    std::string body;
    StringMap members;
    StringMap found;
  };
  // The last row sets the two kinds apart: members need only the first value to be a whole object,
  // pointers need the whole body to be one value. Text after the object therefore leaves the token
  // in place but empties the pointer finds.
  const Case cases[] = {
      {"both on an object",
       R"({"access_token":"t","a":{"b":5},"a.b":"d"})",
       {{"token", "t"}, {"dotted", "d"}},
       {{"n", "5"}, {"p", "t"}}},
      {"a list body gives members nothing", R"([{"access_token":"t"}])", {}, {}},
      {"text after the object still gives members",
       R"({"access_token":"t"} x)",
       {{"token", "t"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlunderScan scan(members, pointers);
    EXPECT_TRUE(scan.Write(c.body).ok());
    StringMap got;
    PointerFinds finds;
    scan.Finish(&got, &finds);
    EXPECT_EQ(got, c.members);
    EXPECT_EQ(finds.found, c.found);
  }
}

// Each value must end up either in the found map with its text or in the too-long map with its
// size, whatever the piece size. The limit applies to values as decoded, and names longer than it
// still match.
TEST(PlunderScan, ValuesPastTheLimitAreCountedNotKept) {
  constexpr size_t kLimit = 8;
  struct Case {
    const char* name;
    StringMap members;
    StringMap pointers;
    std::string body;
    StringMap found;  // of both kinds of rule
    // Sizes are of the value as it would have been delivered, not of its source text.
    SizeMap too_long;
  };
  const StringMap kT = {{"t", "t"}};
  const Case cases[] = {
      {"at the limit", kT, {}, R"({"t":"12345678"})", {{"t", "12345678"}}, {}},
      {"past it", kT, {}, R"({"t":"123456789"})", {}, {{"t", 9}}},
      {"counted as decoded",
       kT,
       {},
       R"({"t":"\u00e9\u00e9\u00e9\u00e9\u00e9\n"})",
       {},
       {{"t", 11}}},
      {"sequences and stray bytes, as repaired",
       kT,
       {},
       "{\"t\":\"\xE2\x82\xAC\x80\xE2\x82\xAC\xE2\x82\xAC\xFF\"}",
       {},
       {{"t", 15}}},
      // Stored whole; what is kept is within the limit, its repair is not.
      {"repaired past the limit",
       kT,
       {},
       "{\"t\":\"\xFF\xFF\xFF\"}",
       {{"t", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
       {}},
      {"a later short value wins", kT, {}, R"({"t":"123456789","t":"b"})", {{"t", "b"}}, {}},
      {"a later long value wins", kT, {}, R"({"t":"b","t":"123456789"})", {}, {{"t", 9}}},
      {"a name past the limit",
       kT,
       {{"p", "/t"}},
       R"({"123456789":"x","t":"y"})",
       {{"p", "y"}, {"t", "y"}},
       {}},
      {"a wanted name past the limit",
       {{"n", "nnnnnnnnnn"}},
       {{"p", "/nnnnnnnnnn/0"}},
       R"({"nnnnnnnnnn":"v"})",
       {{"n", "v"}},
       {}},
      {"a pointer's string", {}, {{"p", "/a/0"}}, R"({"a":["123456789"]})", {}, {{"p", 9}}},
      {"a list without its spaces",
       {},
       {{"l", "/l"}, {"m", "/m"}},
       "{\"l\": [ 1 ,\n 2 ], \"m\": [\"a\\\" b\" , 1]}",
       {{"l", "[1,2]"}},
       {{"m", 11}}},
      {"one inside the other",
       {},
       {{"l", "/l"}, {"s", "/l/0"}, {"n", "/l/1"}},
       R"({"l":["123456789", 1234567890]})",
       {},
       {{"l", 24}, {"n", 10}, {"s", 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, size_t{7}, c.body.size() + 1}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      PlunderScan scan(c.members, c.pointers, kLimit);
      for (size_t at = 0; at < c.body.size(); at += piece) {
        EXPECT_TRUE(scan.Write(std::string_view(c.body).substr(at, piece)).ok());
      }
      StringMap found;
      SizeMap too_long;
      PointerFinds finds;
      scan.Finish(&found, &finds, &too_long);
      // Joins the results of both kinds of rule, so the table needs one expected map. In each row
      // the two kinds use different out keys, so nothing is overwritten here.
      for (const auto& [key, value] : finds.found) found[key] = value;
      // Like the join above, this relies on distinct keys: merge leaves an entry behind if its key
      // is already present.
      too_long.merge(finds.too_long);
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(too_long, c.too_long);
    }
  }
}

}  // namespace
}  // namespace kelp::json
