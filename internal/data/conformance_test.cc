// Runs every template vector of testdata/template-vectors.json against the
// real records: the vector's files are written into a configuration
// directory, a quest vector is expanded by Quest::Load and a ship vector by
// Ship::Load followed by the expansion step of a run, and each must give
// exactly the expected output or the expected kind of failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/data/quest.h"
#include "internal/data/ship.h"
#include "internal/json/test_support.h"
#include "internal/testing/process.h"

namespace kelp::data {
namespace {

std::string vectorsPath() {
  const char* root = std::getenv("KELP_SOURCE_DIR");
  if (root != nullptr && *root != '\0') {
    return std::string(root) + "/internal/data/testdata/template-vectors.json";
  }
  return KELP_DATA_TESTDATA "/template-vectors.json";
}

std::string str(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::vector<std::string> args(const boost::json::object& o) {
  std::vector<std::string> out;
  if (const boost::json::value* v = o.if_contains("args")) {
    for (const boost::json::value& a : v->as_array()) out.emplace_back(a.as_string());
  }
  return out;
}

// The kind of failure an expansion error is, from its fixed message.
std::string kindOf(const Status& st) {
  if (st.ok()) return "";
  if (StartsWith(st.message(), "Error parsing Quest as template: ")) return "parse";
  if (StartsWith(st.message(), "Error executing Quest template: ")) return "exec";
  return "other: " + st.message();
}

// Each vector runs in a fresh directory that is the working directory, so
// the relative configuration directories of the vectors work as in a run.
class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_.c_str()), 0); }

  void runVector(const boost::json::object& v) {
    testing::TempDir tmp;
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    const std::string dir = v.contains("dir") ? str(v, "dir") : ".kelp";
    const std::string name = str(v, "name");
    const bool verbose = v.contains("verbose") && v.at("verbose").as_bool();
    testing::WriteFile(dir + "/quests/" + name, str(v, "template"));
    const boost::json::object& expect = v.at("expect").as_object();
    const std::string error = str(expect, "error");

    Quest quest = NewQuest(dir, name);
    Status st;
    if (str(v, "record") == "quest") {
      quest.Verbose = verbose;
      quest.LoadArgs(args(v));
      st = quest.Load();
    } else {
      const std::string ship_name = str(v, "ship");
      testing::WriteFile(dir + "/ships/" + ship_name + ".json", str(v, "ship_json"));
      StringMap hold;
      if (const boost::json::value* h = v.if_contains("hold")) {
        for (const auto& kv : h->as_object()) {
          hold[std::string(kv.key())] = std::string(kv.value().as_string());
        }
      }
      testing::WriteFile(dir + "/holds/" + ship_name + ".json", json::EncodeHold(hold));
      Ship ship = NewShip(dir, ship_name);
      ship.Verbose = verbose;
      ship.LoadArgs(args(v));
      Status loaded = ship.Load();
      if (error == "load") {
        EXPECT_FALSE(loaded.ok()) << "the ship loaded, but its file should not";
        return;
      }
      ASSERT_TRUE(loaded.ok()) << loaded.message();
      ASSERT_EQ(ship.Hold, hold);
      st = ship.ExpandQuest(quest);
    }
    if (!error.empty()) {
      EXPECT_EQ(kindOf(st), error) << "expanded to \"" << quest.Processed.Flatten() << "\"";
      return;
    }
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(quest.Processed.Flatten(), str(expect, "output"));
  }

  std::string cwd_;
};

TEST_F(Conformance, EveryVectorExpandsAsExpected) {
  const std::optional<std::string> text = testing::ReadFile(vectorsPath());
  ASSERT_TRUE(text.has_value()) << "cannot read " << vectorsPath();
  boost::json::error_code ec;
  boost::json::value doc = boost::json::parse(*text, ec);
  ASSERT_FALSE(ec) << ec.message();
  const boost::json::array& vectors = doc.as_array();
  ASSERT_EQ(vectors.size(), 475u);
  for (const boost::json::value& item : vectors) {
    const boost::json::object& v = item.as_object();
    SCOPED_TRACE(str(v, "id"));
    runVector(v);
  }
}

}  // namespace
}  // namespace kelp::data
