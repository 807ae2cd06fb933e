// The shared fixture of the whole-program tests: a configuration directory in
// a temporary working directory, and a way to run kelp there.
#ifndef KELP_TESTS_E2E_FIXTURE_H_
#define KELP_TESTS_E2E_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/process.h"

namespace kelp::e2e {

// AddressSanitizer's shadow memory and quarantine, in kelp and in this
// process it is forked from, leave its peak no measure of kelp's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class KelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {".kelp", ".kelp/quests", ".kelp/ships", ".kelp/holds"}) {
      ASSERT_EQ(mkdir(tmp_.Join(d).c_str(), 0700), 0);
    }
  }

  testing::RunResult run(std::vector<std::string> args,
                         std::map<std::string, std::optional<std::string>> env = {}) {
    testing::RunOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    return runWith(std::move(o));
  }
  // kelp run with `o` in the temporary directory.
  testing::RunResult runWith(testing::RunOptions o) {
    o.cwd = tmp_.path();
    return testing::RunKelp(o);
  }
  // `program` (a wrapper that starts kelp itself) run with `o` in the
  // temporary directory.
  testing::RunResult runProgram(const std::string& program, testing::RunOptions o) {
    o.cwd = tmp_.path();
    return testing::Run(program, o);
  }

  // One run per entry of `args`, all started at once; their results in
  // the same order.
  std::vector<testing::RunResult> runAtOnce(const std::vector<std::vector<std::string>>& args) {
    std::vector<testing::RunResult> results(args.size());
    std::vector<std::thread> runs;
    runs.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      runs.emplace_back([this, &args, &results, i] { results[i] = run(args[i]); });
    }
    for (auto& t : runs) t.join();
    return results;
  }

  // Runs kelp with standard output and standard error on a terminal of its
  // own (script(1) makes one): what the terminal showed, with the carriage
  // returns the terminal adds to each line feed taken out.
  testing::RunResult runOnTerminal(const std::vector<std::string>& args,
                                   std::map<std::string, std::optional<std::string>> env = {}) {
    std::string line = "'" + testing::KelpBinary() + "'";
    for (const std::string& a : args) line += " '" + a + "'";
    testing::RunOptions o;
    o.args = {"-qec", line, "/dev/null"};
    o.cwd = tmp_.path();
    o.env = std::move(env);
    testing::RunResult r = testing::Run("/usr/bin/script", o);
    std::erase(r.out, '\r');
    return r;
  }

  // Writes a file below .kelp/.
  void conf(const std::string& rel, const std::string& content) {
    testing::WriteFile(tmp_.Join(".kelp/" + rel), content);
  }
  std::string read(const std::string& rel) {
    return testing::ReadFile(tmp_.Join(".kelp/" + rel)).value_or("<missing>");
  }
  std::string path(const std::string& rel) { return tmp_.Join(".kelp/" + rel); }

  // One row of a table of runs: the arguments and what the run must give.
  // An unset `out` or `err` is not checked.
  struct RunCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::optional<std::string> out;
    std::optional<std::string> err;
  };

  // Runs each case and checks what it gave; `after`, when set, checks what
  // each left behind.
  void runCases(std::span<const RunCase> cases, const std::function<void()>& after = {}) {
    for (const RunCase& c : cases) {
      SCOPED_TRACE(c.name);
      testing::RunResult r = run(c.args);
      EXPECT_EQ(r.status, c.status);
      if (c.out) {
        EXPECT_EQ(r.out, *c.out);
      }
      if (c.err) {
        EXPECT_EQ(r.err, *c.err);
      }
      if (after) after();
    }
  }

  testing::TempDir tmp_;
};

}  // namespace kelp::e2e

#endif  // KELP_TESTS_E2E_FIXTURE_H_
