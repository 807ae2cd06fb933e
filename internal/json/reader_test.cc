#include "internal/json/reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/json/test_texts.h"

namespace kelp::json {
namespace {

TEST(DecodeShip, ReadsCrewAndPlunderFollowingTheFileRules) {
  struct Case {
    const char* name;
    std::string text;
    StringMap want_crew;
    RuleMap want_rules;
    std::string error = "";  // the failure's text; empty: the text loads
  };
  const std::string fffd(kFffd);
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
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(crew, c.want_crew);
    EXPECT_EQ(rules, c.want_rules);
  }
}

TEST(DecodeShip, AddsToTheMapsItIsGivenAndLeavesThemAloneOnInvalidText) {
  StringMap crew = {{"old", "o"}, {"a", "0"}};
  RuleMap rules = {{"q", {{"k", "r"}}}};
  EXPECT_FALSE(
      DecodeShip(R"({"crew":{"a":"1"},"plunder":{"p":{"x":"y"}}} trailing)", &crew, &rules).ok());
  EXPECT_EQ(crew, (StringMap{{"old", "o"}, {"a", "0"}}));
  EXPECT_EQ(rules, (RuleMap{{"q", {{"k", "r"}}}}));
  ASSERT_TRUE(DecodeShip(R"({"crew":{"a":"1"},"plunder":{"p":{"x":"y"}}})", &crew, &rules).ok());
  EXPECT_EQ(crew, (StringMap{{"old", "o"}, {"a", "1"}}));
  EXPECT_EQ(rules, (RuleMap{{"q", {{"k", "r"}}}, {"p", {{"x", "y"}}}}));
}
TEST(DecodeHold, ReadsTheFirstValueWhenItIsAnObject) {
  struct Case {
    const char* name;
    std::string text;
    StringMap want;          // starting from {"old": "o"}
    std::string error = "";  // the failure's text; empty: the text loads
  };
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
    Status st = DecodeHold(std::make_shared<const std::string>(c.text), &hold);
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(hold, c.want);
  }
}

TEST(DecodeHold, KeepsPlainMembersAsViewsIntoTheTextAndCopiesTheRest) {
  auto text = std::make_shared<const std::string>(
      "{\"b\\n\":\"x\\u0041\",\"c\":\"\xff\",\"plain\":\"value\"}\n");
  const std::string_view bytes = *text;
  const auto inText = [&bytes](std::string_view s) {
    return !s.empty() && s.data() >= bytes.data() && s.data() < bytes.data() + bytes.size();
  };
  StringMap hold;
  ASSERT_TRUE(DecodeHold(text, &hold).ok());
  text.reset();  // the map keeps the text
  ASSERT_EQ(hold, (StringMap{{"b\n", "xA"}, {"c", "\xEF\xBF\xBD"}, {"plain", "value"}}));
  for (const auto& [key, value] : hold) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(inText(key), key == "plain");
    EXPECT_EQ(inText(value), key == "plain");
  }
}

TEST(Readers, SurviveVeryDeepNesting) {
  for (const std::string& text : veryDeepTexts()) {
    StringMap hold;
    EXPECT_FALSE(DecodeHold(std::make_shared<const std::string>(text), &hold).ok());
    EXPECT_TRUE(hold.empty());
    StringMap crew;
    RuleMap rules;
    EXPECT_FALSE(DecodeShip(text, &crew, &rules).ok());
    EXPECT_TRUE(crew.empty());
    EXPECT_TRUE(rules.empty());
  }
}

}  // namespace
}  // namespace kelp::json
