#include "internal/opt/flags.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "internal/opt/quote.h"

namespace kelp::opt {
namespace {

// The spellings a joined boolean value may take; anything else is an error.
bool parseBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) {
    *out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  *target = def;
  Flag flag{std::move(name), false, target, nullptr, std::move(def), std::move(help)};
  auto it = std::find_if(flags_.begin(), flags_.end(),
                         [&](const Flag& f) { return f.name == flag.name; });
  if (it != flags_.end()) {
    *it = std::move(flag);  // a second registration of a name replaces the first
  } else {
    flags_.push_back(std::move(flag));
  }
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string help) {
  *target = def;
  Flag flag{std::move(name), true, nullptr, target, def ? "true" : "false", std::move(help)};
  auto it = std::find_if(flags_.begin(), flags_.end(),
                         [&](const Flag& f) { return f.name == flag.name; });
  if (it != flags_.end()) {
    *it = std::move(flag);
  } else {
    flags_.push_back(std::move(flag));
  }
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  size_t i = 0;
  auto fail = [&](std::string line) {
    args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return ParseOutcome{false, 2, std::move(line) + "\n" + Usage()};
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    // Options end at the first argument that is not one: a lone "-" is a
    // positional parameter, and "--" is consumed as the end marker.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    ++i;
    bool has_value = false;
    std::string value;
    // A leading "=" was refused above, so an equals sign here always
    // follows a name.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    auto it =
        std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return ParseOutcome{false, 0, Usage()};
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (it->is_bool) {
      // A boolean never takes the next argument as its value.
      bool b = true;
      if (has_value && !parseBool(value, &b)) {
        return fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
      *it->bool_target = b;
      continue;
    }
    // A text option takes the next argument whatever it looks like.
    if (!has_value && i < args.size()) {
      has_value = true;
      value = args[i++];
    }
    if (!has_value) return fail("flag needs an argument: -" + name);
    *it->str_target = std::move(value);
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParseOutcome{};
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  // Even an empty program path keeps the "Usage of" form, as kelp always has.
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    // A word in backquotes in the help text names the value; otherwise a
    // text option's value is called "string" and a boolean's is unnamed.
    std::string help = f->help;
    std::string value_name = f->is_bool ? "" : "string";
    size_t open = help.find('`');
    if (open != std::string::npos) {
      size_t close = help.find('`', open + 1);
      if (close != std::string::npos) {
        value_name = help.substr(open + 1, close - open - 1);
        help.erase(close, 1).erase(open, 1);
      }
    }
    std::string entry = "  -" + f->name;
    if (!value_name.empty()) entry += " " + value_name;
    // A one-byte name without a value name is short enough to keep its
    // help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      if (c == '\n') {
        entry += "\n    \t";
      } else {
        entry.push_back(c);
      }
    }
    if (f->is_bool) {
      if (f->def != "false") entry += " (default " + f->def + ")";
    } else if (!f->def.empty()) {
      entry += " (default " + Quote(f->def) + ")";
    }
    out += entry;
    out += '\n';
  }
  return out;
}

}  // namespace kelp::opt
