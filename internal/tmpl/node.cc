/*
 * Turns a parse tree back into template source, appending to a string the caller owns.
 * AppendNodeString switches on the node's type and casts to the matching struct; the helpers for
 * branches, pipelines, commands and templates call it again for their children, so the text comes
 * out in one walk from left to right. Nodes are only read. Null is not checked here except for the
 * two optional children, a branch's else list and a template's pipeline.
 */
#include "internal/tmpl/node.h"

namespace kelp::tmpl {

namespace {

// Names are stored without their first dot, so it is put back: "A.B" becomes ".A.B". No names add
// nothing, not even a dot.
void appendFields(FieldNames names, std::string* out) {
  if (names.empty()) return;
  out->push_back('.');
  out->append(names);
}

void appendBranch(std::string_view keyword, const BranchNode* b, std::string* out) {
  out->append("{{").append(keyword).push_back(' ');
  AppendNodeString(b->pipe, out);
  out->append("}}");
  AppendNodeString(b->list, out);
  // An {{else if}} was parsed into an else list holding one inner branch, so it prints in its long
  // form, {{else}}{{if .B}}y{{end}}{{end}}, with both ends.
  if (b->else_list != nullptr) {
    out->append("{{else}}");
    AppendNodeString(b->else_list, out);
  }
  out->append("{{end}}");
}

void appendPipe(const PipeNode* p, std::string* out) {
  const NodeList<VariableNode> decl = p->decl();
  for (size_t i = 0; i < decl.size(); ++i) {
    if (i > 0) out->append(", ");
    AppendNodeString(decl[i], out);
  }
  // The operator follows the last variable only: two declarations give "$i, $x := ".
  if (!decl.empty()) out->append(p->is_assign ? " = " : " := ");
  const NodeList<CommandNode> cmds = p->cmds();
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out->append(" | ");
    AppendNodeString(cmds[i], out);
  }
}

// An operand of a command or chain: a pipeline in it is parenthesized.
void appendOperand(const Node* n, std::string* out) {
  // Without the parentheses, the stages of a nested pipeline would read as stages of the outer
  // one: printf "%d" (len .B | print) would lose its grouping.
  if (n->type != NodeType::kPipe) {
    AppendNodeString(n, out);
    return;
  }
  out->push_back('(');
  AppendNodeString(n, out);
  out->push_back(')');
}

void appendCommand(const CommandNode* c, std::string* out) {
  const NodeList<Node> args = c->args();
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out->push_back(' ');
    appendOperand(args[i], out);
  }
}

void appendTemplate(const TemplateNode* t, std::string* out) {
  out->append("{{template \"").append(t->name).push_back('"');
  if (t->pipe != nullptr) {
    out->push_back(' ');
    AppendNodeString(t->pipe, out);
  }
  out->append("}}");
}

}  // namespace

void AppendNodeString(const Node* node, std::string* out) {
  switch (node->type) {
    case NodeType::kList:
      for (const Node* n : static_cast<const ListNode*>(node)->nodes) AppendNodeString(n, out);
      return;
    case NodeType::kText:
      out->append(static_cast<const TextNode*>(node)->text);
      return;
    case NodeType::kAction:
      out->append("{{");
      AppendNodeString(static_cast<const ActionNode*>(node)->pipe, out);
      out->append("}}");
      return;
    case NodeType::kPipe:
      appendPipe(static_cast<const PipeNode*>(node), out);
      return;
    case NodeType::kCommand:
      appendCommand(static_cast<const CommandNode*>(node), out);
      return;
    case NodeType::kField:
      appendFields(static_cast<const FieldNode*>(node)->names, out);
      return;
    case NodeType::kChain: {
      const auto* c = static_cast<const ChainNode*>(node);
      appendOperand(c->node, out);
      appendFields(c->fields, out);
      return;
    }
    case NodeType::kVariable:
      // The text already holds the variable's fields, as in "$x.A", so none are appended.
      out->append(static_cast<const VariableNode*>(node)->text);
      return;
    case NodeType::kIdentifier:
      out->append(static_cast<const IdentifierNode*>(node)->name);
      return;
    case NodeType::kDot:
      out->push_back('.');
      return;
    case NodeType::kNil:
      out->append("nil");
      return;
    case NodeType::kBool:
      out->append(static_cast<const BoolNode*>(node)->value ? "true" : "false");
      return;
    case NodeType::kNumber:
      out->append(static_cast<const NumberNode*>(node)->text);
      return;
    case NodeType::kString:
      // The token as written, not its decoded value, so quotes and escapes show as in the source.
      out->append(static_cast<const StringNode*>(node)->quoted);
      return;
    case NodeType::kIf:
      appendBranch("if", static_cast<const BranchNode*>(node), out);
      return;
    case NodeType::kRange:
      appendBranch("range", static_cast<const BranchNode*>(node), out);
      return;
    case NodeType::kWith:
      appendBranch("with", static_cast<const BranchNode*>(node), out);
      return;
    case NodeType::kTemplate:
      appendTemplate(static_cast<const TemplateNode*>(node), out);
      return;
    case NodeType::kBreak:
      out->append("{{break}}");
      return;
    case NodeType::kContinue:
      out->append("{{continue}}");
      return;
    // The parser makes else and end nodes only to close a list, but it quotes them in messages
    // such as "unexpected {{end}}".
    case NodeType::kElse:
      out->append("{{else}}");
      return;
    case NodeType::kEnd:
      out->append("{{end}}");
      return;
  }
}

std::string NodeString(const Node* node) {
  std::string s;
  AppendNodeString(node, &s);
  return s;
}

}  // namespace kelp::tmpl
