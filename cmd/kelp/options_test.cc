// kelp's own option table, parsed by the option parser: the usage listing,
// what each option sets and where parsing stops.
#include "cmd/kelp/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/opt/flags.h"
#include "internal/testing/kelp_usage.h"

namespace kelp {
namespace {

using opt::FlagSet;
using opt::ParseOutcome;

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

TEST(OptionTable, UsageListsKelpOptionsSortedByName) {
  KelpOptions o;
  FlagSet fs("./kelp");
  o.Register(&fs);
  EXPECT_EQ(fs.Usage(), kKelpUsage);
}

using Args = std::vector<std::string>;

TEST(OptionTable, ParsesOptionsUpToThePositionals) {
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

TEST(OptionTable, BadOptionsAndHelpStopWithTheUsageListing) {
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

}  // namespace
}  // namespace kelp
