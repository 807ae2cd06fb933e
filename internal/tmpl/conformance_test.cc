// Runs every template vector of testdata/template-vectors.json: each is one
// quest text expanded once against a quest or a ship record built from the
// vector, and must give exactly the expected output or the expected kind of
// failure (parse or exec).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/json/json.h"
#include "internal/tmpl/template.h"

namespace kelp::tmpl {
namespace {

using StringMap = std::map<std::string, std::string>;
using RuleMap = std::map<std::string, StringMap>;

// The quest record while its Load expands it.
class QuestRecord : public Record {
 public:
  std::string name, dir, raw;
  bool verbose = false;
  StringMap headers, args;

  // A known field sets *out and falls through to the final return; an unknown one returns false
  // and leaves *out alone. Method, Url, Body and Processed are known but empty, so naming them is
  // not a failed lookup. Headers and Args are passed by address, so the record must outlive the
  // values it hands out.
  bool Lookup(std::string_view field, Value* out) const override {
    if (field == "Name")
      *out = Value::String(name);
    else if (field == "Dir")
      *out = Value::String(dir);
    else if (field == "Verbose")
      *out = Value::Bool(verbose);
    else if (field == "Headers")
      *out = Value::StringMap(&headers);
    else if (field == "Method" || field == "Url" || field == "Body" || field == "Processed")
      *out = Value::String("");
    else if (field == "Raw")
      *out = Value::String(raw);
    else if (field == "Args")
      *out = Value::StringMap(&args);
    else if (field == "FilePath")
      *out = Value::String(dir + "/quests/" + name);
    else if (field == "IsValid")
      *out = Value::Bool(false);
    else
      return false;
    return true;
  }
};

// The loaded ship that a run expands the quest against.
class ShipRecord : public Record {
 public:
  std::string name, dir, raw;
  bool verbose = false;
  StringMap crew, hold, args;
  RuleMap rules;

  // Works like the quest's Lookup, with other fields. Raw is a byte list here but text in a quest,
  // which templates can notice: eq of a byte list and a text fails as incompatible. With dir .kelp
  // and name a, FilePath is .kelp/ships/a.json.
  bool Lookup(std::string_view field, Value* out) const override {
    if (field == "Name")
      *out = Value::String(name);
    else if (field == "Dir")
      *out = Value::String(dir);
    else if (field == "Verbose")
      *out = Value::Bool(verbose);
    else if (field == "Crew")
      *out = Value::StringMap(&crew);
    else if (field == "PlunderRules")
      *out = Value::StringMapMap(&rules);
    else if (field == "Hold")
      *out = Value::StringMap(&hold);
    else if (field == "Args")
      *out = Value::StringMap(&args);
    else if (field == "Raw")
      *out = Value::Bytes(raw);
    else if (field == "Deliver")
      *out = Value::String("");
    else if (field == "FilePath")
      *out = Value::String(dir + "/ships/" + name + ".json");
    else if (field == "HoldFilePath")
      *out = Value::String(dir + "/holds/" + name + ".json");
    else if (field == "Exists" || field == "HoldExists" || field == "IsValid")
      *out = Value::Bool(true);
    else
      return false;
    return true;
  }
};

// A nonempty KELP_SOURCE_DIR takes precedence over the path built in at compile time; an empty one
// counts as unset. KELP_TMPL_TESTDATA must be a string literal, since it is joined to the literal
// after it.
std::string vectorsPath() {
  const char* root = std::getenv("KELP_SOURCE_DIR");
  if (root != nullptr && *root != '\0')
    return std::string(root) + "/internal/tmpl/testdata/template-vectors.json";
  return KELP_TMPL_TESTDATA "/template-vectors.json";
}

// A missing key and a value that is not a string both give empty text, so callers can test an
// optional key such as "error" without looking for it first.
std::string str(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Names the arguments by position from zero: the list x, y gives Arg0 = x and Arg1 = y. Without an
// "args" key the map stays as it was.
void loadArgs(const boost::json::object& o, StringMap* args) {
  const boost::json::value* v = o.if_contains("args");
  if (v == nullptr) return;
  int i = 0;
  for (const boost::json::value& a : v->as_array()) {
    (*args)["Arg" + std::to_string(i++)] = std::string(a.as_string());
  }
}

// Builds the vector's record, expands its template and checks the result.
void runVector(const boost::json::object& v) {
  const std::string text = str(v, "template");
  const bool verbose = v.contains("verbose") && v.at("verbose").as_bool();
  // Only a missing "dir" gets the default; an empty one stays empty.
  const std::string dir = v.contains("dir") ? str(v, "dir") : ".kelp";

  QuestRecord quest;
  ShipRecord ship;
  // Points at whichever record gets filled. Both are declared at function level so that the chosen
  // one is still alive when Execute reads it.
  const Record* data = nullptr;
  std::string tmpl_name;
  if (str(v, "record") == "quest") {
    quest.name = str(v, "name");
    quest.dir = dir;
    // The quest's Raw field is the very text being expanded.
    quest.raw = text;
    quest.verbose = verbose;
    loadArgs(v, &quest.args);
    tmpl_name = quest.name;
    data = &quest;
  } else {
    ship.name = str(v, "ship");
    ship.dir = dir;
    ship.verbose = verbose;
    ship.raw = str(v, "ship_json");
    json::DecodeShip(ship.raw, &ship.crew, &ship.rules);
    if (const boost::json::value* h = v.if_contains("hold")) {
      for (const auto& kv : h->as_object())
        ship.hold[std::string(kv.key())] = std::string(kv.value().as_string());
    }
    loadArgs(v, &ship.args);
    // A ship named s with the vector name q gives the template name s.q, whereas a quest uses its
    // own name alone.
    tmpl_name = ship.name + "." + str(v, "name");
    data = &ship;
  }

  const boost::json::object& expect = v.at("expect").as_object();
  Result<Template> t = Template::Parse(tmpl_name, text);
  // Has to come before the ok() assertion below, because here a failed parse is the success. The
  // return keeps a template that parsed by mistake from being executed.
  if (str(expect, "error") == "parse") {
    EXPECT_FALSE(t.ok()) << "parsed, but a parse error was expected";
    return;
  }
  // A failed ASSERT leaves only this function, so the caller goes on with the next vector.
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::string out;
  Status s = t->Execute(*data, &out);
  if (str(expect, "error") == "exec") {
    EXPECT_FALSE(s.ok()) << "executed to \"" << out << "\", but an execution error was expected";
    return;
  }
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(out, str(expect, "output"));
}

TEST(Conformance, EveryVectorExpandsAsExpected) {
  std::ifstream in(vectorsPath(), std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << vectorsPath();
  std::stringstream ss;
  ss << in.rdbuf();
  // With an error code, malformed JSON becomes a test failure with a message instead of an
  // exception.
  boost::json::error_code ec;
  boost::json::value doc = boost::json::parse(ss.str(), ec);
  ASSERT_FALSE(ec) << ec.message();
  const boost::json::array& vectors = doc.as_array();
  // Pins the number of vectors, so a shortened file cannot pass unnoticed; adding or removing a
  // vector means changing this number too.
  ASSERT_EQ(vectors.size(), 475u);
  for (const boost::json::value& item : vectors) {
    const boost::json::object& v = item.as_object();
    // Adds the vector's id to failures reported during this pass of the loop; without it they
    // would not tell which vector failed.
    SCOPED_TRACE(str(v, "id"));
    runVector(v);
  }
}

}  // namespace
}  // namespace kelp::tmpl
