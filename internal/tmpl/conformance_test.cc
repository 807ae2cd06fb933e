// Runs every template vector of testdata/template-vectors.json: each is one
// quest text expanded once against a quest or a ship record built from the
// vector, and must give exactly the expected output or the expected kind of
// failure (parse or exec).
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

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

  bool Lookup(std::string_view field, Value* out) const override {
    if (field == "Name") *out = Value::String(name);
    else if (field == "Dir") *out = Value::String(dir);
    else if (field == "Verbose") *out = Value::Bool(verbose);
    else if (field == "Headers") *out = Value::StringMap(&headers);
    else if (field == "Method" || field == "Url" || field == "Body" || field == "Processed") *out = Value::String("");
    else if (field == "Raw") *out = Value::String(raw);
    else if (field == "Args") *out = Value::StringMap(&args);
    else if (field == "FilePath") *out = Value::String(dir + "/quests/" + name);
    else if (field == "IsValid") *out = Value::Bool(false);
    else return false;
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

  bool Lookup(std::string_view field, Value* out) const override {
    if (field == "Name") *out = Value::String(name);
    else if (field == "Dir") *out = Value::String(dir);
    else if (field == "Verbose") *out = Value::Bool(verbose);
    else if (field == "Crew") *out = Value::StringMap(&crew);
    else if (field == "PlunderRules") *out = Value::StringMapMap(&rules);
    else if (field == "Hold") *out = Value::StringMap(&hold);
    else if (field == "Args") *out = Value::StringMap(&args);
    else if (field == "Raw") *out = Value::Bytes(raw);
    else if (field == "Deliver") *out = Value::String("");
    else if (field == "FilePath") *out = Value::String(dir + "/ships/" + name + ".json");
    else if (field == "HoldFilePath") *out = Value::String(dir + "/holds/" + name + ".json");
    else if (field == "Exists" || field == "HoldExists" || field == "IsValid") *out = Value::Bool(true);
    else return false;
    return true;
  }
};

std::string vectorsPath() {
  const char* root = std::getenv("KELP_SOURCE_DIR");
  if (root != nullptr && *root != '\0') return std::string(root) + "/internal/tmpl/testdata/template-vectors.json";
  return KELP_TMPL_TESTDATA "/template-vectors.json";
}

std::string str(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

void loadArgs(const boost::json::object& o, StringMap* args) {
  const boost::json::value* v = o.if_contains("args");
  if (v == nullptr) return;
  int i = 0;
  for (const boost::json::value& a : v->as_array()) {
    (*args)["Arg" + std::to_string(i++)] = std::string(a.as_string());
  }
}

// A JSON value with object members kept in order, duplicates included: a
// ship file's later "crew" member adds to (or, as null, clears) what an
// earlier one gave.
struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  std::string text;
  std::vector<std::string> keys;  // object members: keys[i] names values[i]
  std::vector<Json> values;
};

// Reads text already known to be valid JSON.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  Json value() {
    skipSpace();
    Json j;
    const char c = s_[i_];
    if (c == '{') {
      j.type = Json::kObject;
      ++i_;
      skipSpace();
      if (s_[i_] == '}') {
        ++i_;
        return j;
      }
      for (;;) {
        skipSpace();
        std::string key = string();
        skipSpace();
        ++i_;  // ':'
        j.keys.push_back(std::move(key));
        j.values.push_back(value());
        skipSpace();
        if (s_[i_++] == '}') return j;
      }
    }
    if (c == '[') {
      j.type = Json::kArray;
      ++i_;
      skipSpace();
      if (s_[i_] == ']') {
        ++i_;
        return j;
      }
      for (;;) {
        value();
        skipSpace();
        if (s_[i_++] == ']') return j;
      }
    }
    if (c == '"') {
      j.type = Json::kString;
      j.text = string();
      return j;
    }
    if (c == 'n') {
      i_ += 4;
      return j;
    }
    if (c == 't' || c == 'f') {
      j.type = Json::kBool;
      i_ += c == 't' ? 4 : 5;
      return j;
    }
    j.type = Json::kNumber;
    while (i_ < s_.size() && std::string_view("+-.0123456789eE").find(s_[i_]) != std::string_view::npos) ++i_;
    return j;
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return v;
  }
  void appendUtf8(unsigned r, std::string* out) {
    if (r < 0x80) {
      out->push_back(static_cast<char>(r));
    } else if (r < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (r >> 6)));
      out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (r >> 12)));
      out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (r >> 18)));
      out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
  }
  std::string string() {
    std::string out;
    ++i_;  // '"'
    for (;;) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      const char e = s_[i_++];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned r = hex4();
          if (r >= 0xD800 && r < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            const unsigned lo = hex4();
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
          }
          appendUtf8(r, &out);
          break;
        }
        default: out.push_back(e); break;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Fills a string map from an object: non-string members become empty text.
void decodeStrings(const Json& obj, StringMap* out) {
  for (size_t i = 0; i < obj.keys.size(); ++i) {
    const Json& v = obj.values[i];
    (*out)[obj.keys[i]] = v.type == Json::kString ? v.text : std::string();
  }
}

// The ship-file rules: the whole text one JSON value; "crew" and "plunder"
// matched exactly, then without regard to case; null clears a map; a member
// of the wrong type is skipped.
void decodeShip(std::string_view text, StringMap* crew, RuleMap* rules) {
  boost::json::error_code ec;
  boost::json::parse(text, ec);
  if (ec) return;
  Json doc = JsonReader(text).value();
  if (doc.type != Json::kObject) return;
  for (size_t i = 0; i < doc.keys.size(); ++i) {
    const std::string& key = doc.keys[i];
    const Json& v = doc.values[i];
    const bool is_crew = key == "crew" || (key != "plunder" && sameName(key, "crew"));
    const bool is_plunder = key == "plunder" || (!is_crew && sameName(key, "plunder"));
    if (is_crew) {
      if (v.type == Json::kNull) crew->clear();
      if (v.type == Json::kObject) decodeStrings(v, crew);
    } else if (is_plunder) {
      if (v.type == Json::kNull) rules->clear();
      if (v.type != Json::kObject) continue;
      for (size_t q = 0; q < v.keys.size(); ++q) {
        StringMap m;
        if (v.values[q].type == Json::kObject) decodeStrings(v.values[q], &m);
        (*rules)[v.keys[q]] = std::move(m);
      }
    }
  }
}

// Builds the vector's record, expands its template and checks the result.
void runVector(const boost::json::object& v) {
  const std::string text = str(v, "template");
  const bool verbose = v.contains("verbose") && v.at("verbose").as_bool();
  const std::string dir = v.contains("dir") ? str(v, "dir") : ".kelp";

  QuestRecord quest;
  ShipRecord ship;
  const Record* data = nullptr;
  std::string tmpl_name;
  if (str(v, "record") == "quest") {
    quest.name = str(v, "name");
    quest.dir = dir;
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
    decodeShip(ship.raw, &ship.crew, &ship.rules);
    if (const boost::json::value* h = v.if_contains("hold")) {
      for (const auto& kv : h->as_object()) ship.hold[std::string(kv.key())] = std::string(kv.value().as_string());
    }
    loadArgs(v, &ship.args);
    tmpl_name = ship.name + "." + str(v, "name");
    data = &ship;
  }

  const boost::json::object& expect = v.at("expect").as_object();
  Result<Template> t = Template::Parse(tmpl_name, text);
  if (str(expect, "error") == "parse") {
    EXPECT_FALSE(t.ok()) << "parsed, but a parse error was expected";
    return;
  }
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
  boost::json::error_code ec;
  boost::json::value doc = boost::json::parse(ss.str(), ec);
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
}  // namespace kelp::tmpl
