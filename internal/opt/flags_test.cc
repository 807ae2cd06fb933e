/*
 * Tests option parsing, the usage listing and the quoting of text by comparing results with exact
 * strings. The usage test also covers quoting, since defaults of text options are shown quoted.
 */
#include "internal/opt/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/opt/quote.h"

namespace kelp::opt {
namespace {

TEST(FlagSet, RegistrationSetsDefaultsAndParseKeepsUnsetOnes) {
  std::string s = "junk";
  bool b = false;
  FlagSet fs("p");
  fs.String("s", &s, "def", "text");
  fs.Bool("b", &b, true, "flag");
  EXPECT_EQ(s, "def");
  EXPECT_TRUE(b);
  // The joined form is the only way to switch a boolean off; "-b false" would set it to true and
  // leave "false" as a positional argument.
  ASSERT_TRUE(fs.Parse({"-b=false", "rest"}).proceed);
  EXPECT_EQ(s, "def");
  EXPECT_FALSE(b);
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"rest"});
}

TEST(FlagSet, UndefinedHelpNamesGiveUsageWhileDefinedOnesParse) {
  bool help = false;
  FlagSet defined("p");
  defined.Bool("help", &help, false, "Show help");
  ParseOutcome out = defined.Parse({"-help"});
  EXPECT_TRUE(out.proceed);
  EXPECT_TRUE(help);

  FlagSet bare("p");
  // With no option named "h" registered, the name falls through to the usage listing, with status
  // 0 and no error line in front.
  out = bare.Parse({"-h"});
  EXPECT_FALSE(out.proceed);
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_EQ(out.message, "Usage of p:\n");
}

TEST(FlagSet, UsageFormatsLongNamesValueNamesAndDefaults) {
  std::string a, b, c;
  bool t = false, f = false;
  FlagSet fs("");
  fs.String("path", &a, "a \"q\"\\\t\x01", "Where `dir` lives\nsecond line");
  // A backquote without a partner stays in the help text, and the value keeps the name "string".
  fs.String("x", &b, "", "One `backquote");
  // An empty pair of backquotes removes the value name. "  -y" is then four bytes long, short
  // enough for the help to follow on the same line.
  fs.String("y", &c, "", "Empty `` name");
  fs.Bool("on", &t, true, "Long bool");
  fs.Bool("z", &f, false, "Named `when`");
  EXPECT_EQ(fs.Usage(),
            "Usage of :\n"
            "  -on\n"
            "    \tLong bool (default true)\n"
            "  -path dir\n"
            "    \tWhere dir lives\n"
            "    \tsecond line (default \"a \\\"q\\\"\\\\\\t\\x01\")\n"
            "  -x string\n"
            "    \tOne `backquote\n"
            "  -y\tEmpty  name\n"
            "  -z when\n"
            "    \tNamed when\n");
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The input with a NUL byte passes its length, because a string built from the bare literal
  // would end at the NUL.
  const Case cases[] = {
      {"plain", ".kelp", "\".kelp\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"other controls", std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"printable non-ASCII", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"unprintable spaces and format", "\xc2\xa0\xc2\x85\xe2\x80\x8b",
       "\"\\u00a0\\u0085\\u200b\""},
      {"unprintable above the BMP", "\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"private use", "\xee\x80\x80", "\"\\ue000\""},
      {"invalid bytes", "\xff\xc3", "\"\\xff\\xc3\""},
      {"overlong encoding", "\xc0\xaf", "\"\\xc0\\xaf\""},
      {"surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"truncated sequence", "\xe2\x82", "\"\\xe2\\x82\""},
      {"beyond the last code point", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
      {"replacement character", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, as EXPECT_EQ carries on with the remaining cases.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace kelp::opt
