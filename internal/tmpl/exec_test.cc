// Execution behaviour beyond the conformance vectors: whole error texts,
// the bounds on depth, steps and output, variables, and printing a record.
#include "internal/tmpl/exec.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/tmpl/fields.h"
#include "internal/tmpl/template.h"

namespace kelp::tmpl {
namespace {

// The smallest record the engine tests need: text, a flag, both kinds of
// map and bytes, and one listed field left out of the printed ones. The
// real records are run through the template vectors next to them.
struct TestRecord : Record {
  StringMap args{{"Arg0", "alice"}, {"Arg1", "s3cret"}};
  RuleMap rules{{"login", {{"token", "access_token"}}}};
  // As bytes these are 123 and 125, the numbers the range, comparison and printing tests expect.
  std::string raw = "{}";

  bool Lookup(std::string_view name, Value* out) const override;
  std::vector<std::string_view> FieldNames() const override;
};

constexpr Field<TestRecord> kFields[] = {
    {"Name", [](const TestRecord&) { return Value::String("login"); }, true},
    {"Verbose", [](const TestRecord&) { return Value::Bool(true); }, true},
    {"Args", [](const TestRecord& r) { return Value::StringMap(&r.args); }, true},
    {"PlunderRules", [](const TestRecord& r) { return Value::StringMapMap(&r.rules); }, false},
    {"Raw", [](const TestRecord& r) { return Value::BytesRef(r.raw); }, true},
};

bool TestRecord::Lookup(std::string_view name, Value* out) const {
  return LookupField(kFields, *this, name, out);
}
std::vector<std::string_view> TestRecord::FieldNames() const { return ShownFields(kFields); }

// Parses and executes `text` as the template "login"; the output, or the
// parse or execution error's text.
std::string expand(std::string_view text, const ExecLimits& limits = {}) {
  Arena arena;
  TreeSet trees;
  Status s = ParseTemplate("login", text, &arena, &trees);
  if (!s.ok()) return "parse: " + s.message();
  TestRecord data;
  Output out;
  s = ExecuteTree({trees, "login", text}, "login", Value::Record(&data), &out, limits);
  if (!s.ok()) return "exec: " + s.message();
  return out.Flatten();
}

std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r.append(s);
  return r;
}

// Columns count from 0, so the field in {{.Crew}} is at 1:2, after the two braces. In the
// definition case {{define "h"}} takes 14 bytes and the next braces two more, hence 1:16, and the
// message names h, the template that was running. The long action keeps `index "` and 13 letters,
// which make 20 characters.
TEST(Exec, ErrorsNameTemplateLineColumnAndAction) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"missing field", "{{.Crew}}",
       "template: login:1:2: executing \"login\" at <.Crew>: can't evaluate field Crew"},
      {"field of text", "x\n  {{.Name.Base}}",
       "template: login:2:4: executing \"login\" at <.Name.Base>: can't evaluate field Base in "
       "type string"},
      {"map key of the wrong type", "{{index .Args 1}}",
       "template: login:1:2: executing \"login\" at <index .Args 1>: error calling index: value "
       "has type int; "
       "should be string"},
      {"long action cut at 20 characters", "{{index \"abcdefghijklmnopqrstuvwxyz\" 30}}",
       "template: login:1:2: executing \"login\" at <index \"abcdefghijklm...>: error calling "
       "index: index out of "
       "range: 30"},
      {"inside a definition", "{{define \"h\"}}{{.X}}{{end}}{{template \"h\" 1}}",
       "template: login:1:16: executing \"h\" at <.X>: can't evaluate field X in type int"},
      {"argument count", "{{len 1 2}}",
       "template: login:1:2: executing \"login\" at <len>: wrong number of args for len: want 1 "
       "got 2"},
      {"nil as a command", "{{nil}}",
       "template: login:1:2: executing \"login\" at <nil>: nil is not a command"},
      {"assignment to an undeclared variable", "{{$x = 1}}",
       "template: login:1:2: executing \"login\" at <$x>: undefined variable: $x"},
      {"unknown template", "{{template \"nope\"}}",
       "template: login:1:11: executing \"login\" at <{{template \"nope\"}}>: no such template "
       "\"nope\""},
      {"argument to a constant", "{{1 2}}",
       "template: login:1:2: executing \"login\" at <1>: can't give argument to non-function 1"},
      {"number too large for an int", "{{18446744073709551615}}",
       "template: login:1:2: executing \"login\" at <18446744073709551615>: 18446744073709551615 "
       "overflows int"},
      {"printf format that is not text", "{{printf .Args}}",
       "template: login:1:9: executing \"login\" at <.Args>: wrong type for value; expected "
       "string; got "
       "map[string]string"},
      {"call of a map", "{{call .Args}}",
       "template: login:1:2: executing \"login\" at <call .Args>: error calling call: non-function "
       ".Args of type "
       "map[string]string"},
      {"range over a boolean", "{{range true}}{{end}}",
       "template: login:1:8: executing \"login\" at <{{range true}}{{end}...>: range can't iterate "
       "over true"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, which would otherwise point at the same line for each
    // case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand(c.text), std::string("exec: ") + c.error);
  }
}

TEST(Exec, OutputBeforeAFailureStaysInTheBuffer) {
  Arena arena;
  TreeSet trees;
  ASSERT_TRUE(ParseTemplate("login", "before {{.Nope}} after", &arena, &trees).ok());
  TestRecord data;
  Output out = "kept|";
  EXPECT_FALSE(
      ExecuteTree({trees, "login", "before {{.Nope}} after"}, "login", Value::Record(&data), &out)
          .ok());
  EXPECT_EQ(out.Flatten(), "kept|before ");
}

// Long runs of the template's text are referred to, not copied; the pieces
// read in order as the whole expansion.
TEST(Exec, LongTextRunsAreReferredToWhereTheyLie) {
  const std::string big(Output::kReferAt, 'b');
  const std::string text = "a{{.Name}}" + big + "{{.Name}}c" + big;
  Arena arena;
  TreeSet trees;
  ASSERT_TRUE(ParseTemplate("login", text, &arena, &trees).ok());
  TestRecord data;
  Output out;
  ASSERT_TRUE(ExecuteTree({trees, "login", text}, "login", Value::Record(&data), &out).ok());
  const std::vector<std::string_view> pieces = out.Pieces();
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1].data(), text.data() + text.find(big));
  EXPECT_EQ(pieces[3].data(), text.data() + text.rfind("c" + big));
  EXPECT_EQ(out.held(), "aloginlogin");
  EXPECT_TRUE(out == expand(text));
}

// The first template only calls itself, so the bound is used up by calls alone. The error is at
// 1:25, the name inside the recursive call: 14 bytes of definition and 11 of `{{template `.
TEST(Exec, RecursionEndsWithADepthError) {
  EXPECT_EQ(expand("{{define \"t\"}}{{template \"t\" .}}{{end}}{{template \"t\"}}"),
            "exec: template: login:1:25: executing \"t\" at <{{template \"t\" .}}>: exceeded "
            "maximum template "
            "depth (1000)");
  // Each level is a call and an if: 400 levels stay within the bound.
  EXPECT_EQ(expand("{{define \"c\"}}{{if .}}{{template \"c\" slice . 1}}{{end}}{{end}}"
                   "{{template \"c\" (printf \"%400s\" \"\")}}done"),
            "done");
  // Nesting counts towards the same bound as calls.
  EXPECT_EQ(expand(repeat("{{if 1}}", 1000) + "x" + repeat("{{end}}", 1000)), "x");
  // One call with its 600 nested branches takes 601 levels, which fits. The second call is the
  // 602nd level and runs out of room part way through its own branches.
  EXPECT_NE(expand("{{define \"t\"}}" + repeat("{{with 1}}", 600) + "{{template \"t\"}}" +
                   repeat("{{end}}", 600) + "{{end}}{{template \"t\"}}")
                .find("exceeded maximum template depth (1000)"),
            std::string::npos);
}

// The depth bound can't end this one: the dot grows by one character a call and stops at 40, so
// only about 80 levels are ever open. But each call makes two more, which would come to around 2
// to the power of 40 calls.
TEST(Exec, BranchingRecursionEndsWithAStepError) {
  ExecLimits limits;
  // Far below the default, so the test ends quickly.
  limits.max_steps = 5000;
  const std::string text =
      "{{define \"t\"}}{{if lt (len .) 40}}{{template \"t\" (print . \"x\")}}{{template \"t\" "
      "(print . \"y\")}}"
      "{{end}}{{end}}{{template \"t\" \"\"}}";
  EXPECT_NE(expand(text, limits).find("execution took more than 5000 steps"), std::string::npos);
}

// The last case keeps the default limits. Doubling from two bytes reaches 64 MiB after 25 calls,
// with about 128 MiB charged by then, so the formatting bound is met before the limit of 256 MiB
// or the depth of 1000.
TEST(Exec, OutputIsBounded) {
  ExecLimits limits;
  limits.max_bytes = 1000;
  // 99 passes of ten bytes make 990, just under the limit, and 101 passes make 1010.
  EXPECT_EQ(expand("{{range 99}}0123456789{{end}}", limits).size(), 990u);
  EXPECT_NE(expand("{{range 101}}0123456789{{end}}", limits).find("produced more than 1000 bytes"),
            std::string::npos);
  // The padded text is charged as soon as printf returns it, before it is printed.
  EXPECT_NE(expand("{{printf \"%2000s\" \"\"}}", limits).find("produced more than 1000 bytes"),
            std::string::npos);
  // Text that doubles with each call stops at the formatting bound.
  EXPECT_NE(expand("{{define \"t\"}}{{template \"t\" (print . .)}}{{end}}{{template \"t\" \"ab\"}}")
                .find("error calling print: result is longer than 64 MiB"),
            std::string::npos);
}

TEST(Exec, TextPassesThroughByteForByte) {
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal; as a plain C string it would end at the NUL. The
  // bytes ff, fe and the lone c3 aren't valid UTF-8 and must come out unchanged.
  EXPECT_EQ(expand("\xff\xfe{{.Name}}\xc3\r\n\t \0 end"s), "\xff\xfelogin\xc3\r\n\t \0 end"s);
}

TEST(Exec, WholeRecordPrintsItsListedFields) {
  // The bytes print as a list of numbers, and the map prints in key order.
  EXPECT_EQ(expand("{{.}}"), "{login true map[Arg0:alice Arg1:s3cret] [123 125]}");
  EXPECT_EQ(expand("{{printf \"%+v\" .}}"),
            "{Name:login Verbose:true Args:map[Arg0:alice Arg1:s3cret] Raw:[123 125]}");
  // A record counts as true in a condition.
  EXPECT_EQ(expand("{{if .}}true{{end}} {{printf \"%T\" .}}"), "true record");
}

// In the scope case the inner $x prints 2 and the outer one is still 1, giving 21. The `and` and
// `or` cases carry an index call that would fail if it were evaluated. In the byte comparison 300
// must keep its value: cut to a byte it would be 44, and 44 < 123 would be true.
TEST(Exec, ExpandsWhatUsersWrite) {
  struct Case {
    const char* name;
    const char* text;
    const char* output;
  } cases[] = {
      {"else with", "{{with .Args.Nope}}x{{else with .Args.Arg0}}[{{.}}]{{end}}", "[alice]"},
      {"range over a count", "{{range $i := 3}}{{$i}}{{end}}", "012"},
      {"range over nested maps", "{{range $q, $r := .PlunderRules}}{{$q}}:{{$r.token}}{{end}}",
       "login:access_token"},
      {"variables of a branch end with it", "{{$x := 1}}{{with 2}}{{$x := .}}{{$x}}{{end}}{{$x}}",
       "21"},
      {"assignment reaches out of a range", "{{$n := 0}}{{range .Args}}{{$n = .}}{{end}}{{$n}}",
       "s3cret"},
      {"continue skips the rest of the body",
       "{{range .Raw}}{{if eq . 123}}{{continue}}{{end}}{{.}}{{end}}", "125"},
      {"break in a nested if",
       "{{range $i := 5}}{{if gt $i 1}}{{if true}}{{break}}{{end}}{{end}}{{$i}}{{end}}", "01"},
      {"and or stop early", "{{or .Args.Arg0 (index .Args 1)}} {{and .Args.Nope (index .Args 1)}}",
       "alice <no value>"},
      {"escapers name nil", "{{html nil}} {{urlquery .Args.Nope}} {{js \"<a href='x'>=\"}}",
       "&lt;no value&gt; %3Cno+value%3E \\u003Ca href\\u003D\\'x\\'\\u003E\\u003D"},
      {"constants print as Go prints them",
       "{{0x1E}} {{-0x1E}} {{1e3}} {{1_0.5}} {{2i}} {{'\\u00e9'}}", "30 -30 1000 10.5 (0+2i) 233"},
      {"comparison of a byte and an int", "{{eq (index .Raw 0) 123}} {{lt 300 (index .Raw 0)}}",
       "true false"},
      {"block defines and runs", "{{block \"b\" .Name}}<{{.}}>{{end}}|{{template \"b\" \"x\"}}",
       "<login>|<x>"},
      {"comment with trim marks", "a \n {{- /* c */ -}} \n b", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand(c.text), c.output);
  }
}

TEST(Template, ParsesOnceAndExecutesAgainstEachRecord) {
  Result<Template> t = Template::Parse("prod.login", "{{.Name}}:{{.Args.Arg0}}");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->name(), "prod.login");
  TestRecord a;
  TestRecord b;
  // Only this record differs, so the second result shows that nothing of the first execution stays
  // in the template.
  b.args["Arg0"] = "bob";
  std::string out;
  ASSERT_TRUE(t->Execute(a, &out).ok());
  ASSERT_TRUE(t->Execute(b, &out).ok());
  // Both results are there because Execute appends to the string it is given.
  EXPECT_EQ(out, "login:alicelogin:bob");
  // The moved template must still run, so its trees may not depend on where the old object was.
  Template moved = std::move(*t);
  out.clear();
  ASSERT_TRUE(moved.Execute(a, &out).ok());
  EXPECT_EQ(out, "login:alice");
}

// An unknown function is found while parsing, and the message has a line but no column. The
// unknown field .Crew before it isn't reported, as fields are looked up only during execution.
TEST(Template, ParseErrorsNameTheTemplate) {
  Result<Template> t = Template::Parse("prod.login", "Accept: json\nGET {{.Crew.base | lower}}\n");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "template: prod.login:2: function \"lower\" not defined");
}

}  // namespace
}  // namespace kelp::tmpl
