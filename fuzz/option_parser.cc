// The option parser against a model of the option syntax: values of all ten
// options, the positional parameters, the outcome and its message.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kelp/options.h"
#include "fuzz/check.h"
#include "fuzz/oracle.h"
#include "fuzz/targets.h"
#include "internal/opt/flags.h"
#include "internal/testing/kelp_usage.h"

namespace kelp::fuzz {
namespace {

const std::string kUsage = std::string("Usage of kelp:\n") + testing::kKelpUsageBody;

// OptionParser fills this by position from the parsed options: seven strings, then three booleans.
// Swapping two members of the same type here, without the same swap in that initializer, still
// compiles but compares the wrong options.
struct Values {
  std::string d, c, C, e, E, H, h;
  bool v = false, l = false, L = false;

  bool operator==(const Values&) const = default;

  // Case matters, so "c" and "C" are separate options. A null return means the name is no text
  // option, which lets model() move on to its next kind of name.
  std::string* text(std::string_view name) {
    if (name == "d") return &d;
    if (name == "c") return &c;
    if (name == "C") return &C;
    if (name == "e") return &e;
    if (name == "E") return &E;
    if (name == "H") return &H;
    if (name == "h") return &h;
    return nullptr;
  }
  bool* flag(std::string_view name) {
    if (name == "v") return &v;
    if (name == "l") return &l;
    if (name == "L") return &L;
    return nullptr;
  }
};

// What the model expects from one argument list.
struct Expected {
  bool proceed = true;
  int exit_status = 0;
  // Holds no trailing newline; OptionParser adds it before the usage listing. It stays empty for a
  // bad boolean.
  std::string line;                     // the error line, for exit status 2
  // Optional rather than plain text, because "-v=" is itself a bad boolean and its value is empty.
  std::optional<std::string> bad_bool;  // the value of a bad boolean, quoted in `line`
  std::string bool_name;
  Values values;
  std::vector<std::string> positional;
};

// Walks the arguments from left to right and returns at the first error or help request. Values
// set before that point stay in the result, but OptionParser compares values only when parsing is
// to proceed.
Expected model(const std::vector<std::string>& args) {
  Expected x;
  // Must equal the default that RegisterOptions gives conf_dir, or an argument list without -d
  // would fail the comparison.
  x.values.d = ".kelp";
  size_t i = 0;
  auto fail = [&](std::string line) {
    x.proceed = false;
    x.exit_status = 2;
    x.line = std::move(line);
    return x;
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    // An empty argument, a lone "-" or a plain word ends the options. The index does not move, so
    // that argument becomes the first positional one.
    if (arg.empty() || arg[0] != '-' || arg == "-") break;
    // The terminator itself is dropped: "-v -- -l" sets v and leaves "-l" as the one positional
    // parameter.
    if (arg == "--") {
      ++i;
      break;
    }
    // One dash or two mean the same, so "-d" and "--d" both give "d". Reading arg[1] is within
    // bounds because the empty argument and "-" have already left the loop.
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    // Catches forms such as "---v" and "-=x". The message repeats the whole argument, dashes
    // included.
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
    // Moves on before the value is looked at, so that args[i] below is the argument after the
    // option.
    ++i;
    std::string name = body;
    std::optional<std::string> joined;
    // Only the first equals sign splits: "-H=a=b" gives the name "H" and the value "a=b".
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      joined = body.substr(eq + 1);
    }
    // A boolean takes a value only through an equals sign. In "-v false" the flag becomes true and
    // "false" ends the options as a positional parameter.
    if (bool* b = x.values.flag(name)) {
      if (!joined) {
        *b = true;
      } else if (*joined == "1" || *joined == "t" || *joined == "T" || *joined == "TRUE" ||
                 *joined == "true" || *joined == "True") {
        *b = true;
      } else if (*joined == "0" || *joined == "f" || *joined == "F" || *joined == "FALSE" ||
                 *joined == "false" || *joined == "False") {
        *b = false;
      } else {
        x.bad_bool = *joined;
        x.bool_name = name;
        // The line is left empty because the model does not predict how the value is quoted;
        // OptionParser checks that part through checkQuoted.
        return fail("");
      }
    } else if (std::string* t = x.values.text(name)) {
      // A joined value counts even when empty, so "-d=" clears d and leaves the next argument
      // alone. Without one, the next argument is taken whatever it looks like: "-d -v" sets d to
      // "-v".
      if (joined) {
        *t = *joined;
      } else if (i < args.size()) {
        *t = args[i++];
      } else {
        return fail("flag needs an argument: -" + name);
      }
    } else if (name == "help") {
      // Reached only for the full word, with one dash or two, since "h" was already matched as a
      // text option. A joined value, as in "-help=x", is ignored.
      x.proceed = false;
      x.exit_status = 0;
      return x;
    } else {
      return fail("flag provided but not defined: -" + name);
    }
  }
  x.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return x;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not check for surrogates or values past 0x10FFFF; unquote refuses those first. For example,
// U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void appendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads back a double-quoted text in Go's escape syntax; nothing when it
// is not one.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    const char c = q[i];
    // A bare quote inside the outer pair would have ended the text early, so the whole is not one
    // quoted string.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    i += 2;
    // Single-character escapes continue the loop from inside the switch, so past it this is 2, 4
    // or 8.
    size_t digits = 0;
    switch (e) {
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      case '\\':
        out.push_back('\\');
        continue;
      case '"':
        out.push_back('"');
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    if (q.size() - i < digits) return std::nullopt;
    // Eight hex digits fill 32 bits exactly, so the longest escape cannot overflow.
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
      const int d = hexDigit(q[i + k]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    i += digits;
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      appendUtf8(static_cast<char32_t>(v), &out);
    }
  }
  return out;
}

// The quoting of a bad boolean value: it must read back as the value, hold
// no control bytes, and leave plain printable ASCII as it is.
void checkQuoted(std::string_view quoted, std::string_view value) {
  const std::optional<std::string> back = unquote(quoted);
  Expect(back.has_value() && *back == value, "quoted value reads back as the value",
         [&] { return Show(quoted) + " for " + Show(value); });
  Expect(WellFormedUtf8(quoted), "quoted value is UTF-8", [&] { return Show(quoted); });
  // Goes through unsigned char because bytes from 0x80 up may be negative as plain char and would
  // then fail the test against 0x20.
  for (char ch : quoted) {
    const auto c = static_cast<unsigned char>(ch);
    Expect(c >= 0x20 && c != 0x7F, "quoted value has no control bytes",
           [&] { return Show(quoted); });
  }
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  // Reading back alone would accept "\x61" for "a"; this requires the letter itself.
  if (plain) Expect(quoted.substr(1, quoted.size() - 2) == value, "plain value quoted as is");
}

}  // namespace

// Zero bytes separate the arguments, so an argument can hold any other byte. Empty input gives no
// arguments, and a trailing zero byte adds an empty last one. Parser and model get the same list,
// and the model's outcome picks which checks apply.
void OptionParser(std::string_view input) {
  const std::vector<std::string> args = SplitAt(input, '\0');

  Options parsed;
  opt::FlagSet flags("kelp");
  RegisterOptions(&flags, &parsed);
  // The listing does not depend on the input: check it once.
  static const bool usage_checked = [&] {
    Expect(flags.Usage() == kUsage, "usage listing", [&] { return flags.Usage(); });
    return true;
  }();
  (void)usage_checked;

  const opt::ParseOutcome out = flags.Parse(args);
  const Expected want = model(args);

  Expect(out.proceed == want.proceed, "proceed", [&] { return out.message; });
  Expect(out.exit_status == want.exit_status, "exit status", [&] { return out.message; });
  if (want.proceed) {
    Expect(out.message.empty(), "no message when parsing succeeds", [&] { return out.message; });
    const Values got{parsed.conf_dir,   parsed.validate_quest, parsed.validate_ship,
                     parsed.edit_quest, parsed.edit_ship,      parsed.edit_hold,
                     parsed.hold_value, parsed.verbose,        parsed.list_quests,
                     parsed.list_ships};
    Expect(got == want.values, "option values");
    Expect(flags.Args() == want.positional, "positional parameters");
    return;
  }
  // In the model, stopping with status 0 comes only from the help option.
  if (want.exit_status == 0) {
    Expect(out.message == kUsage, "help prints the usage listing", [&] { return out.message; });
    return;
  }
  if (!want.bad_bool) {
    Expect(out.message == want.line + "\n" + std::string(kUsage), "error line and usage",
           [&] { return Show(out.message) + "\nwanted " + Show(want.line); });
    return;
  }
  const std::string prefix = "invalid boolean value ";
  const std::string suffix = " for -" + want.bool_name + ": parse error\n" + std::string(kUsage);
  // The extra 2 leaves room for the two quote marks. The size test comes first because it keeps
  // the prefix and suffix from overlapping and the subtractions from wrapping around.
  Expect(out.message.size() >= prefix.size() + suffix.size() + 2 &&
             out.message.compare(0, prefix.size(), prefix) == 0 &&
             out.message.compare(out.message.size() - suffix.size(), suffix.size(), suffix) == 0,
         "bad boolean error line", [&] { return Show(out.message); });
  checkQuoted(std::string_view(out.message)
                  .substr(prefix.size(), out.message.size() - prefix.size() - suffix.size()),
              *want.bad_bool);
}

}  // namespace kelp::fuzz
