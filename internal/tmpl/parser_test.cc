// The parser, compared through a compact dump of the trees it builds, and
// its error texts compared whole.
#include "internal/tmpl/parser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "internal/base/unicode.h"
#include "internal/tmpl/format.h"

namespace kelp::tmpl {
namespace {

// Appends the tree under n to *out by walking it recursively. A list adds no brackets of its own,
// so its children follow one another directly and an empty list leaves no trace, which is why an
// empty main tree dumps as nothing after "login: ".
void dump(const Node* n, std::string* out) {
  switch (n->type) {
    case NodeType::kList:
      for (const Node* c : static_cast<const ListNode*>(n)->nodes) dump(c, out);
      return;
    case NodeType::kText:
      out->append("[text ");
      // Quoting makes white space visible: a line break in the text shows up as \n, so the
      // trimming cases can be compared exactly.
      AppendQuoted(static_cast<const TextNode*>(n)->text, false, out);
      out->append("]");
      return;
    case NodeType::kAction:
      out->append("[action ")
          .append(NodeString(static_cast<const ActionNode*>(n)->pipe))
          .append("]");
      return;
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      const auto* b = static_cast<const BranchNode*>(n);
      const char* word = n->type == NodeType::kIf      ? "if"
                         : n->type == NodeType::kRange ? "range"
                                                       : "with";
      out->append("[").append(word).append(" ").append(NodeString(b->pipe)).append("]");
      dump(b->list, out);
      // A null else_list means there was no else. An else-if is a branch inside this list with its
      // own end mark, so {{if .A}}x{{else if .B}}y{{else}}z{{end}} dumps with two [end] marks
      // though the text has a single {{end}}.
      if (b->else_list != nullptr) {
        out->append("[else]");
        dump(b->else_list, out);
      }
      out->append("[end]");
      return;
    }
    case NodeType::kTemplate: {
      const auto* t = static_cast<const TemplateNode*>(n);
      out->append("[template \"").append(t->name).append("\"");
      // The argument is optional; a null pipe leaves just the quoted name.
      if (t->pipe != nullptr) out->append(" ").append(NodeString(t->pipe));
      out->append("]");
      return;
    }
    // Break and continue land here. NodeString spells them with their delimiters, so they appear
    // as [{{break}}] and [{{continue}}].
    default:
      out->append("[").append(NodeString(n)).append("]");
      return;
  }
}

// Every tree of the parse as "name: dump", one per line, or the error.
std::string parse(std::string_view text) {
  // The trees are raw pointers to nodes in this arena, so both must live until the dump is
  // complete. That is why a string is returned and not the trees.
  Arena arena;
  TreeSet trees;
  Status s = ParseTemplate("login", text, &arena, &trees);
  // An error comes back through the same string as a dump, so a case that fails unexpectedly shows
  // its message in the comparison.
  if (!s.ok()) return s.message();
  std::string out;
  // The map iterates in name order, not in order of definition: "a", "b" and "h" come before
  // "login" in the expected strings.
  for (const auto& [name, root] : trees) {
    if (!out.empty()) out += '\n';
    out += name + ": ";
    dump(root, &out);
  }
  return out;
}

TEST(Parser, BuildsTheTreeOfEachConstruct) {
  struct Case {
    const char* name;
    const char* text;
    const char* dump;
  } cases[] = {
      {"text and a pipeline", "a{{.Args.Arg0 | printf \"%q\"}}b",
       "login: [text \"a\"][action .Args.Arg0 | printf \"%q\"][text \"b\"]"},
      {"trim marks and comments", "a \n{{- 1 -}}\n b{{/* c */}}c{{- /* d */ -}} e",
       "login: [text \"a\"][action 1][text \"b\"][text \"c\"][text \"e\"]"},
      {"else if", "{{if .A}}x{{else if .B}}y{{else}}z{{end}}",
       "login: [if .A][text \"x\"][else][if .B][text \"y\"][else][text \"z\"][end][end]"},
      {"else with", "{{with $x := 1}}{{$x}}{{else with 2}}{{.}}{{end}}",
       "login: [with $x := 1][action $x][else][with 2][action .][end][end]"},
      {"range with two variables", "{{range $i, $v := .Args}}{{$i}}{{break}}{{continue}}{{end}}",
       "login: [range $i, $v := .Args][action $i][{{break}}][{{continue}}][end]"},
      {"chains and variable fields",
       "{{(index .Crew \"a\").B}}{{$x := .Args}}{{$x.Arg0}}{{$x = 2}}",
       "login: [action (index .Crew \"a\").B][action $x := .Args][action $x.Arg0][action $x = 2]"},
      {"fields of fields", "{{.A.B.C}}{{$.A.B}}{{(.A).B.C}}{{len .A.B}}",
       "login: [action .A.B.C][action $.A.B][action (.A).B.C][action len .A.B]"},
      {"constants keep their spelling",
       "{{0x1F}} {{'a'}} {{1e3}} {{1+2i}} {{`r`}} {{nil}} {{true}}",
       "login: [action 0x1F][text \" \"][action 'a'][text \" \"][action 1e3][text \" \"][action "
       "1+2i]"
       "[text \" \"][action `r`][text \" \"][action nil][text \" \"][action true]"},
      {"define and template", "{{define \"h\"}}H{{end}}{{template \"h\" .}}",
       "h: [text \"H\"]\nlogin: [template \"h\" .]"},
      {"block", "{{block \"b\" .Name}}B{{end}}", "b: [text \"B\"]\nlogin: [template \"b\" .Name]"},
      {"a definition replaces an empty main tree", "{{define \"login\"}}L{{end}}\n",
       "login: [text \"L\"]"},
      {"an empty definition replaces nothing", "{{define \"a\"}}1{{end}}{{define \"a\"}}  {{end}}",
       "a: [text \"1\"]\nlogin: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text), c.dump);
  }
}

TEST(Parser, ErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{{.Name", "template: login:1: unclosed action"},
      {"{{.Name\n\n", "template: login:3: unclosed action started at login:1"},
      {"x\n{{nope}}", "template: login:2: function \"nope\" not defined"},
      {"{{if true}}", "template: login:1: unexpected EOF"},
      {"{{end}}", "template: login:1: unexpected {{end}}"},
      {"{{if 1}}{{else}}{{else}}{{end}}", "template: login:1: expected end; found {{else}}"},
      {"{{$x}}", "template: login:1: undefined variable \"$x\""},
      {"{{if 1}}{{$x := 1}}{{end}}{{$x}}", "template: login:1: undefined variable \"$x\""},
      {"{{break}}", "template: login:1: {{break}} outside {{range}}"},
      {"{{range .}}{{else}}{{continue}}{{end}}",
       "template: login:1: {{continue}} outside {{range}}"},
      {"{{define \"a\"}}1{{end}}{{define \"a\"}}2{{end}}",
       "template: login:1: multiple definition of template \"a\""},
      {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}",
       "template: login:1: unexpected <define> in command"},
      {"{{\"a\" | 1}}", "template: login:1: non executable command in pipeline stage 2"},
      {"{{()}}", "template: login:1: missing value for parenthesized pipeline"},
      {"{{range $a, $b, $c := .}}{{end}}", "template: login:1: too many declarations in range"},
      {"{{with $a, $b := .}}{{end}}", "template: login:1: too many declarations in with"},
      {"{{range $a, 1}}{{end}}", "template: login:1: range can only initialize variables"},
      {"{{true.X}}", "template: login:1: unexpected . after term \"true\""},
      {"{{@}}", "template: login:1: unexpected \"@\" in command"},
      {"{{\x01}}", "template: login:1: unrecognized character in action: U+0001"},
      {"{{.A!}}", "template: login:1: bad character U+0021 '!'"},
      {"{{$x := 1}}{{$x\"}}", "template: login:1: bad character U+0022 '\"'"},
      {"{{len@}}", "template: login:1: bad character U+0040 '@'"},
      {"{{-9223372036854775809}}", "template: login:1: integer overflow: \"-9223372036854775809\""},
      {"{{1__0}}", "template: login:1: illegal number syntax: \"1__0\""},
      {"{{'ab'}}", "template: login:1: malformed character constant: 'ab'"},
      {"{{\"\\z\"}}", "template: login:1: malformed quoted string \"\\z\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.error);
  }
}

// Tokens are lexed as the parse goes: a long template, with definitions
// whose bodies span many actions, parses whole, and an error after it (or a
// definition's, named at the definition's first line) keeps its line.
TEST(Parser, LongTemplatesKeepTheirTreesAndLines) {
  std::string body;
  std::string dumped;
  for (int i = 0; i < 3000; ++i) {
    body += "{{.A}}\n";
    dumped += "[action .A][text \"\\n\"]";
  }
  const std::string def = "{{define \"a\"}}" + body + "{{end}}";
  const std::string main_text = body + def;
  // Both trees have the same dump because the definition wraps the same body; "a" sorts first.
  EXPECT_EQ(parse(main_text), "a: " + dumped + "\nlogin: " + dumped);
  EXPECT_EQ(parse(main_text + "{{nope}}"), "template: login:6001: function \"nope\" not defined");
  EXPECT_EQ(parse(body + "\n" + def + def),
            "template: login:6002: multiple definition of template \"a\"");
  EXPECT_EQ(parse(main_text + "{{.A"), "template: login:6001: unclosed action");
}

// Nodes keep their offsets in 32 bits: a longer text is refused before
// any of it is read.
TEST(Parser, RefusesATextPastTheOffsetRange) {
  const size_t size = kMaxTemplateText + 1;
  // Maps read-only address space without reserving memory for it. Since the parser must refuse by
  // length alone, the pages stay untouched; a string of this size would have to be filled.
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Failure is MAP_FAILED, not null. The assertion ends the test here, before the pointer is used.
  ASSERT_NE(text, MAP_FAILED);
  // The message carries no line number, and it spells the limit out, so it must change along with
  // kMaxTemplateText.
  EXPECT_EQ(parse(std::string_view(static_cast<const char*>(text), size)),
            "template: login: text longer than 4294967295 bytes");
  munmap(text, size);
}

TEST(Parser, BoundsNesting) {
  std::string ok;
  // Exactly kMaxParseDepth nested branches must still parse.
  for (int i = 0; i < kMaxParseDepth; ++i) ok += "{{if 1}}";
  for (int i = 0; i < kMaxParseDepth; ++i) ok += "{{end}}";
  // Comparing the first 14 characters is enough: an error would begin with "template:" instead,
  // and the full dump would be long.
  EXPECT_EQ(parse(ok).substr(0, 14), "login: [if 1][");
  // One parenthesis past the bound. Parentheses and branches are held to the same limit, and the
  // expected message spells out 1000, so it must follow any change to kMaxParseDepth.
  const std::string deep = "{{" + std::string(kMaxParseDepth + 1, '(') + "1" +
                           std::string(kMaxParseDepth + 1, ')') + "}}";
  EXPECT_EQ(parse(deep), "template: login:1: actions nested more than 1000 deep");
}

}  // namespace
}  // namespace kelp::tmpl
