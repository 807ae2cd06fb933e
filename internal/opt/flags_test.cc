#include "internal/opt/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/kelp/options.h"
#include "internal/opt/quote.h"
#include "internal/testing/kelp_usage.h"

namespace kelp::opt {
namespace {

// kelp's own options, from the table the program registers.
struct KelpOptions {
  Options o;

  void Register(FlagSet* fs) { RegisterOptions(fs, &o); }

  // A compact dump of every value that differs from its default.
  std::string Dump() const {
    std::string out;
    auto text = [&](const char* name, const std::string& value, const std::string& def) {
      if (value != def) out += std::string("[") + name + "=" + value + "]";
    };
    auto flag = [&](const char* name, bool value) {
      if (value) out += std::string("[") + name + "]";
    };
    text("d", o.conf_dir, ".kelp");
    flag("v", o.verbose);
    text("c", o.validate_quest, "");
    text("C", o.validate_ship, "");
    text("e", o.edit_quest, "");
    text("E", o.edit_ship, "");
    flag("l", o.list_quests);
    flag("L", o.list_ships);
    text("H", o.edit_hold, "");
    text("h", o.hold_value, "");
    return out;
  }
};

const std::string kKelpUsage = std::string("Usage of ./kelp:\n") + testing::kKelpUsageBody;

TEST(FlagSet, UsageListsKelpOptionsSortedByName) {
  KelpOptions o;
  FlagSet fs("./kelp");
  o.Register(&fs);
  EXPECT_EQ(fs.Usage(), kKelpUsage);
}

using Args = std::vector<std::string>;

TEST(FlagSet, ParsesOptionsUpToThePositionals) {
  struct Case {
    const char* name;
    Args args;
    std::string values;  // KelpOptions::Dump after parsing
    Args positional;
  };
  // clang-format off
  const Case cases[] = {
      {"no arguments", {}, "", {}},
      {"positional only", {"login", "prod"}, "", {"login", "prod"}},
      {"text option with next argument", {"-d", "conf", "q"}, "[d=conf]", {"q"}},
      {"two dashes mean the same", {"--d", "conf"}, "[d=conf]", {}},
      {"joined text value", {"-d=conf"}, "[d=conf]", {}},
      {"joined value keeps later equals", {"-d=a=b"}, "[d=a=b]", {}},
      {"joined empty text value", {"-d="}, "[d=]", {}},
      {"text option takes a dash argument", {"-d", "-v"}, "[d=-v]", {}},
      {"text option takes a double dash", {"-c", "--"}, "[c=--]", {}},
      {"bool by bare name", {"-v", "q"}, "[v]", {"q"}},
      {"bool never takes the next argument", {"-v", "false"}, "[v]", {"false"}},
      {"bool joined 1 T True", {"-l=1", "-L=T", "-v=True"}, "[v][l][L]", {}},
      {"bool joined t TRUE true", {"-l=t", "-L=TRUE", "-v=true"}, "[v][l][L]", {}},
      {"bool joined 0 f F", {"-v", "-v=0", "-l", "-l=f", "-L", "-L=F"}, "", {}},
      {"bool joined FALSE false False", {"-v", "-v=FALSE", "-l", "-l=false", "-L", "-L=False"}, "", {}},
      {"last repeated value wins", {"-c", "one", "-c=two", "-v=true", "-v=false"}, "[c=two]", {}},
      {"double dash ends options and is consumed", {"-v", "--", "-l", "x"}, "[v]", {"-l", "x"}},
      {"only the first double dash is consumed", {"--", "--", "x"}, "", {"--", "x"}},
      {"lone dash is positional", {"-", "-v"}, "", {"-", "-v"}},
      {"first positional stops parsing", {"myquest", "-v"}, "", {"myquest", "-v"}},
      {"options before positionals", {"-v", "-d", "x", "q", "s", "-c", "y"}, "[d=x][v]", {"q", "s", "-c", "y"}},
      {"every text option", {"-C", "1", "-E", "2", "-H", "3", "-h", "4", "-e", "5"}, "[C=1][e=5][E=2][H=3][h=4]", {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KelpOptions o;
    FlagSet fs("./kelp");
    o.Register(&fs);
    ParseOutcome out = fs.Parse(c.args);
    EXPECT_TRUE(out.proceed);
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_EQ(out.message, "");
    EXPECT_EQ(o.Dump(), c.values);
    EXPECT_EQ(fs.Args(), c.positional);
  }
}

TEST(FlagSet, BadOptionsAndHelpStopWithTheUsageListing) {
  struct Case {
    const char* name;
    Args args;
    int status;
    std::string error;   // the line before the usage listing; empty: none
    std::string values;  // KelpOptions::Dump: what was set before stopping
  };
  const std::string odd_name("a\0\xff", 3);
  // clang-format off
  const Case cases[] = {
      {"combined names are one unknown name", {"-lL"}, 2, "flag provided but not defined: -lL", ""},
      {"unknown name", {"--x=1"}, 2, "flag provided but not defined: -x", ""},
      {"names are case sensitive", {"-V"}, 2, "flag provided but not defined: -V", ""},
      {"odd bytes in a name", {"-" + odd_name}, 2, "flag provided but not defined: -" + odd_name, ""},
      {"equals first", {"-=x"}, 2, "bad flag syntax: -=x", ""},
      {"two dashes then equals", {"--=x"}, 2, "bad flag syntax: --=x", ""},
      {"three dashes", {"---x"}, 2, "bad flag syntax: ---x", ""},
      {"three bare dashes", {"---"}, 2, "bad flag syntax: ---", ""},
      {"text option at the end", {"-c"}, 2, "flag needs an argument: -c", ""},
      {"lone -h is a text option", {"-h"}, 2, "flag needs an argument: -h", ""},
      {"bad boolean value", {"-v=maybe"}, 2, "invalid boolean value \"maybe\" for -v: parse error", ""},
      {"empty boolean value", {"-l="}, 2, "invalid boolean value \"\" for -l: parse error", ""},
      {"bad boolean value is quoted", {"-v=a\"b\n"}, 2, "invalid boolean value \"a\\\"b\\n\" for -v: parse error", ""},
      {"stops at the first bad option", {"-v", "-x", "-l"}, 2, "flag provided but not defined: -x", "[v]"},
      {"help", {"-help"}, 0, "", ""},
      {"help with two dashes", {"--help"}, 0, "", ""},
      {"help with a value", {"-help=x"}, 0, "", ""},
      {"help after options", {"-v", "--help", "-x"}, 0, "", "[v]"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KelpOptions o;
    FlagSet fs("./kelp");
    o.Register(&fs);
    ParseOutcome out = fs.Parse(c.args);
    EXPECT_FALSE(out.proceed);
    EXPECT_EQ(out.exit_status, c.status);
    EXPECT_EQ(out.message, c.error.empty() ? kKelpUsage : c.error + "\n" + kKelpUsage);
    EXPECT_EQ(o.Dump(), c.values);
  }
}

TEST(FlagSet, RegistrationSetsDefaultsAndParseKeepsUnsetOnes) {
  std::string s = "junk";
  bool b = false;
  FlagSet fs("p");
  fs.String("s", &s, "def", "text");
  fs.Bool("b", &b, true, "flag");
  EXPECT_EQ(s, "def");
  EXPECT_TRUE(b);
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
  fs.String("x", &b, "", "One `backquote");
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace kelp::opt
