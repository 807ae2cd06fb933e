// The shared fixture of the whole-program tests: a configuration directory in
// a temporary working directory, and a way to run kelp there.
#ifndef KELP_TESTS_E2E_FIXTURE_H_
#define KELP_TESTS_E2E_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/testing/process.h"

namespace kelp::e2e {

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
    o.cwd = tmp_.path();
    o.env = std::move(env);
    return testing::RunKelp(o);
  }

  // Runs kelp with standard output and standard error on a terminal of its
  // own (script(1) makes one): what the terminal showed, with the carriage
  // returns the terminal adds to each line feed taken out.
  testing::RunResult runOnTerminal(const std::vector<std::string>& args) {
    std::string line = "'" + testing::KelpBinary() + "'";
    for (const std::string& a : args) line += " '" + a + "'";
    testing::RunOptions o;
    o.args = {"-qec", line, "/dev/null"};
    o.cwd = tmp_.path();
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

  testing::TempDir tmp_;
};

}  // namespace kelp::e2e

#endif  // KELP_TESTS_E2E_FIXTURE_H_
