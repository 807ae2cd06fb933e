// The encoders and the functions that ask the Host, run through the engine
// against a record whose host is a fake: fixed variables, files, answers,
// clock and random bytes, and a record of what was asked.
#include "internal/tmpl/builtins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/tmpl/fields.h"
#include "internal/tmpl/template.h"

namespace kelp::tmpl {
namespace {

struct FakeHost : Host {
  std::vector<std::string> asked;  // "prompt TEXT" / "secret TEXT"
  std::vector<std::string> bodies;

  std::optional<std::string> Env(std::string_view name) override {
    if (name == "TOKEN") return "t0k";
    if (name == "EMPTY") return "";
    return std::nullopt;
  }
  Result<std::string> ReadFile(std::string_view path) override {
    if (path == "note.txt") return std::string("line 1\n\nline 3\n");
    return Error("file " + std::string(path) + ": No such file or directory");
  }
  Status UseBodyFile(std::string_view path) override {
    bodies.emplace_back(path);
    return Status::Ok();
  }
  Result<std::string> Ask(std::string_view text, bool secret) override {
    asked.push_back((secret ? "secret " : "prompt ") + std::string(text));
    if (text == "none") return Error("no terminal to ask for none");
    return "typed " + std::string(text);
  }
  int64_t Now() override { return 1798929605; }  // 2027-01-02T22:40:05Z, a Saturday
  void Random(std::span<unsigned char> out) override {
    for (unsigned char& b : out) b = 0xff;
  }
};

struct HostRecord : Record {
  StringMap args{{"Arg0", "alice"}, {"Arg1", "caf\xe9 \x07"}};
  RuleMap rules{{"login", {{"id", "/user/id"}, {"token", "access_token"}}}};
  std::string raw = "a\x01";
  mutable FakeHost fake;
  bool with_host = true;

  bool Lookup(std::string_view name, Value* out) const override;
  Host* host() const override { return with_host ? &fake : nullptr; }
};

constexpr Field<HostRecord> kFields[] = {
    {"Args", [](const HostRecord& r) { return Value::StringMap(&r.args); }, true},
    {"PlunderRules", [](const HostRecord& r) { return Value::StringMapMap(&r.rules); }, true},
    {"Raw", [](const HostRecord& r) { return Value::BytesRef(r.raw); }, true},
};

bool HostRecord::Lookup(std::string_view name, Value* out) const {
  return LookupField(kFields, *this, name, out);
}

// The expansion, or "error: " and the execution error after "error calling ".
std::string expand(std::string_view text, HostRecord& data) {
  Result<Template> t = Template::Parse("q", text);
  if (!t.ok()) return "parse: " + t.error().message();
  std::string out;
  Status st = t->Execute(data, &out);
  if (!st.ok()) {
    const std::string& m = st.message();
    const size_t at = m.find("error calling ");
    return "error: " + (at == std::string::npos ? m : m.substr(at + 14));
  }
  return out;
}

TEST(Builtins, FunctionsGiveTheirTexts) {
  const struct {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"base64 pads", R"({{base64 "ab?"}}|{{base64 "a"}}|{{base64 ""}})", "YWI/|YQ==|"},
      {"base64url neither pads nor uses + /", R"({{base64url "ab?"}}|{{base64url "\xfb\xff"}})",
       "YWI_|-_8"},
      {"base64 of a byte list takes its bytes", "{{base64 .Raw}}", "YQE="},
      {"json escapes quotes, backslashes and controls", R"({{json "a\"b\\c\n\t\u0001\u007f"}})",
       "\"a\\\"b\\\\c\\n\\t\\u0001\x7f\""},
      {"json repairs bad UTF-8 and keeps good", "{{json .Args.Arg1}}|{{json \"\xc3\xa9\"}}",
       "\"caf\xef\xbf\xbd \\u0007\"|\"\xc3\xa9\""},
      {"json writes numbers, booleans and nil as themselves",
       "{{json 42}} {{json -1.5}} {{json 1e21}} {{json true}} {{json nil}}",
       "42 -1.5 1e+21 true null"},
      {"json writes maps as objects in key order", "{{json .Args}}|{{json .PlunderRules}}",
       "{\"Arg0\":\"alice\",\"Arg1\":\"caf\xef\xbf\xbd \\u0007\"}|"
       "{\"login\":{\"id\":\"/user/id\",\"token\":\"access_token\"}}"},
      {"pathescape keeps only unreserved", R"({{pathescape "a b/c?d=e&f~g_h.i-j%"}})",
       "a%20b%2Fc%3Fd%3De%26f~g_h.i-j%25"},
      {"env reads a variable", R"({{env "TOKEN"}}|{{env "EMPTY" "d"}}|{{env "UNSET" "d"}})",
       "t0k||d"},
      {"env falls back to a missing value as nothing", R"(<{{env "UNSET" .Args.Arg9}}>)", "<>"},
      {"env without default fails on unset", R"({{env "UNSET"}})",
       "error: env: environment variable UNSET is not set"},
      {"file inserts the text", R"({{file "note.txt"}})", "line 1\n\nline 3\n"},
      {"file passes the host's error", R"({{file "gone"}})",
       "error: file: file gone: No such file or directory"},
      {"bodyfile gives nothing", R"(a{{bodyfile "up.bin"}}b)", "ab"},
      {"prompt and secret give the answer", R"({{prompt "User"}}/{{secret "Password"}})",
       "typed User/typed Password"},
      {"secret passes the host's error", R"({{secret "none"}})",
       "error: secret: no terminal to ask for none"},
      {"uuid is version 4, variant 10, lower case", "{{uuid}}",
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {"now is RFC 3339 in UTC", "{{now}}", "2027-01-02T22:40:05Z"},
      {"now takes a strftime format; %s is Unix seconds", R"({{now "%s %A %%s %j"}})",
       "1798929605 Saturday %s 002"},
      {"now with an empty format is empty", R"(<{{now ""}}>)", "<>"},
      {"now with two formats fails", R"({{now "%s" "%Y"}})",
       "error: now: too many arguments: want at most 1 got 2"},
      {"env with three words fails", R"({{env "A" "B" "C"}})",
       "error: env: too many arguments: want at most 2 got 3"},
      {"a pipeline feeds the last argument", R"({{"x y" | pathescape | base64}})", "eCUyMHk="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRecord data;
    EXPECT_EQ(expand(c.text, data), c.want);
  }
}

TEST(Builtins, HostFunctionsFailWithoutAHost) {
  for (const char* text : {R"({{env "TOKEN"}})", R"({{file "note.txt"}})", R"({{bodyfile "x"}})",
                           R"({{prompt "x"}})", "{{uuid}}", "{{now}}"}) {
    SCOPED_TRACE(text);
    HostRecord data;
    data.with_host = false;
    EXPECT_NE(expand(text, data).find("not available here"), std::string::npos);
  }
}

TEST(Builtins, HostSeesEachCallInOrder) {
  HostRecord data;
  EXPECT_EQ(expand(R"({{secret "Pw"}}{{prompt "User"}}{{bodyfile "a.bin"}})", data),
            "typed Pwtyped User");
  EXPECT_EQ(data.fake.asked, (std::vector<std::string>{"secret Pw", "prompt User"}));
  EXPECT_EQ(data.fake.bodies, (std::vector<std::string>{"a.bin"}));
}

TEST(Builtins, ArgumentsThatAreNotTextFail) {
  HostRecord data;
  EXPECT_NE(expand("{{env 1}}", data).find("expected string; found 1"), std::string::npos);
  EXPECT_NE(expand("{{json 1i}}", data).find("json: unsupported type complex128"),
            std::string::npos);
}

}  // namespace
}  // namespace kelp::tmpl
