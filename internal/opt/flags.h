// The option parser: single-letter options with one or two dashes, text and
// boolean kinds, and the usage listing.
#ifndef KELP_INTERNAL_OPT_FLAGS_H_
#define KELP_INTERNAL_OPT_FLAGS_H_

#include <string>
#include <vector>

namespace kelp::opt {

// What parsing decided.
struct ParseOutcome {
  bool proceed = true;  // false: the process should end now with `exit_status`
  int exit_status = 0;  // 0 after -help, 2 after a bad option
  std::string message;  // what to write to standard error (error line and/or usage)
};

class FlagSet {
 public:
  // `program` is the program path as invoked, shown in the usage listing.
  explicit FlagSet(std::string program);

  // Registers a text option. *target gets `def` now and the last value given.
  void String(std::string name, std::string* target, std::string def, std::string help);
  // Registers a boolean option. *target gets `def` now and the last value given.
  void Bool(std::string name, bool* target, bool def, std::string help);

  // Parses `args` (the arguments after the program name).
  ParseOutcome Parse(const std::vector<std::string>& args);

  // The positional arguments left after parsing, in order.
  const std::vector<std::string>& Args() const { return args_; }

  // The usage listing, ending with a line feed.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    bool is_bool;
    std::string* str_target;
    bool* bool_target;
    std::string def;
    std::string help;
  };
  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
};

}  // namespace kelp::opt

#endif  // KELP_INTERNAL_OPT_FLAGS_H_
