#include "internal/tmpl/parser.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/strings.h"
#include "internal/base/unicode.h"
#include "internal/tmpl/builtins.h"
#include "internal/tmpl/format.h"
#include "internal/tmpl/lexer.h"

namespace kelp::tmpl {

namespace {

constexpr size_t kNoAction = static_cast<size_t>(-1);

// Relies on the order of TokenKind: kBlock and whatever follows it count as keywords, so where a
// new kind is placed in that enum matters.
bool isKeyword(TokenKind k) { return k >= TokenKind::kBlock; }

std::string quote(std::string_view s) {
  std::string q;
  AppendQuoted(s, false, &q);
  return q;
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view text, Arena* arena, TreeSet* trees)
      : name_(name), text_(text), arena_(arena), trees_(trees) {}

  Status run() {
    vars_ = {"$"};
    auto* root = arena_->make<ListNode>(peek().pos);
    while (peek().kind != TokenKind::kEof) {
      dropRead();
      if (peek().kind == TokenKind::kLeftDelim) {
        const size_t save = i_;
        next();
        if (nextNonSpace().kind == TokenKind::kDefine) {
          if (!parseDefinition()) return Error(error_);
          continue;
        }
        i_ = save;
      }
      Node* n = textOrAction();
      if (n == nullptr) return Error(error_);
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        failWithNode(n->pos, "unexpected ", n);
        return Error(error_);
      }
      items_.push_back(n);
    }
    // The top level, the one list that grows long, stays where it
    // gathered.
    root->nodes = arena_->adopt(std::move(items_));
    if (!addTree(std::string(name_), root, 0)) return Error(error_);
    return Status::Ok();
  }

 private:
  // Token access. Reading past the end keeps returning the last token (the
  // end of the text or the lexical error).
  // Tokens are lexed as they are first asked for, an action at a time: a
  // reference to a token stays good while its action is parsed (one that
  // must outlive the action is a copy).
  const Token& tokenAt(size_t i) {
    const size_t k = i - base_;
    if (k < tokens_.size()) [[likely]]
      return tokens_[k];
    return tokenPast(k);
  }
  [[gnu::noinline]] const Token& tokenPast(size_t k) {
    while (k >= tokens_.size() && more_) more_ = lex_.Step(&tokens_);
    return tokens_[std::min(k, tokens_.size() - 1)];
  }
  const Token& next() { return tokenAt(i_++); }
  const Token& peek() { return tokenAt(i_); }
  // Between top-level items nothing refers to the tokens read so far:
  // they go, a batch at a time (the last token stays, for reading past the
  // end).
  void dropRead() {
    if (i_ - base_ < kDropBatch) return;
    const size_t n = std::min(i_ - base_, tokens_.size() - 1);
    tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(n));
    base_ += n;
  }
  void backup() { --i_; }
  const Token& nextNonSpace() {
    const Token* t = &next();
    while (t->kind == TokenKind::kSpace) t = &next();
    return *t;
  }
  const Token& peekNonSpace() {
    const Token& t = nextNonSpace();
    backup();
    return t;
  }

  size_t lineOf(size_t pos) const {
    pos = std::min(pos, text_.size());
    return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + pos, '\n'));
  }

  // Records the first error (its text is the parts joined); returns null
  // so callers can pass it up. Messages are built only in cold helpers like
  // this one, which keeps the frames of the recursive descent small.
  [[gnu::noinline, gnu::cold]] std::nullptr_t fail(size_t pos, std::string_view a,
                                                   std::string_view b = {},
                                                   std::string_view c = {}) {
    // Later failures are ignored, so the message describes the first thing that went wrong even if
    // a caller reports again on the way up.
    if (!failed_) {
      failed_ = true;
      error_ = "template: " + std::string(name_) + ":" + std::to_string(lineOf(pos)) + ": ";
      error_.append(a).append(b).append(c);
    }
    return nullptr;
  }

  // "... "quoted text" ...".
  [[gnu::noinline, gnu::cold]] std::nullptr_t failQuoting(size_t pos, std::string_view before,
                                                          std::string_view text,
                                                          std::string_view after = {}) {
    return fail(pos, before, quote(text), after);
  }

  // "... <the node as written> ...".
  [[gnu::noinline, gnu::cold]] std::nullptr_t failWithNode(size_t pos, std::string_view before,
                                                           const Node* n,
                                                           std::string_view after = {}) {
    return fail(pos, before, NodeString(n), after);
  }

  std::string describe(const Token& t) const {
    switch (t.kind) {
      case TokenKind::kEof:
        return "EOF";
      case TokenKind::kError:
        return lex_.error().message();
      default:
        break;
    }
    if (isKeyword(t.kind)) return "<" + std::string(t.text) + ">";
    if (RuneCount(t.text) > 10) {
      size_t i = 0;
      for (int n = 0; n < 10; ++n) i += DecodeRune(t.text, i).size;
      return quote(t.text.substr(0, i)) + "...";
    }
    return quote(t.text);
  }

  [[gnu::noinline, gnu::cold]] std::nullptr_t unexpected(const Token& t, std::string_view context) {
    if (t.kind == TokenKind::kError) {
      std::string message = lex_.error().message();
      if (action_pos_ != kNoAction && lineOf(action_pos_) != lineOf(t.pos)) {
        const std::string where = std::string(name_) + ":" + std::to_string(lineOf(action_pos_));
        // "unclosed action started at", "unterminated quoted string in
        // action started at".
        message +=
            lex_.unclosed_action() ? " started at " + where : " in action started at " + where;
      }
      return fail(t.pos, message);
    }
    return fail(t.pos, "unexpected ", describe(t), " in " + std::string(context));
  }

  // The token is consumed whether or not it matches; on a mismatch the error is already recorded
  // when null comes back.
  const Token* expect(TokenKind kind, std::string_view context) {
    const Token& t = nextNonSpace();
    if (t.kind != kind) return unexpected(t, context);
    return &t;
  }

  // Bounds the recursion, and so the stack, for branches, blocks and parenthesized pipelines. Each
  // successful enter needs a leave on the success path; error paths may skip it because a failure
  // ends the whole parse.
  bool enter(size_t pos) {
    if (++depth_ > kMaxParseDepth) {
      fail(pos, "actions nested more than ", std::to_string(kMaxParseDepth), " deep");
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  // The nodes of the lists being built gather in items_, each list's
  // after those of the lists around it, and go into the arena at their
  // final size once the list is whole: from items_[mark] on.
  template <typename T>
  NodeList<T> takeItems(size_t mark) {
    NodeList<T> list = arena_->list<T>(std::span<Node* const>(items_).subspan(mark));
    items_.resize(mark);
    return list;
  }

  // Adds a tree under `name`. A tree holding only white space never replaces
  // another; two trees with content under one name are an error.
  bool addTree(std::string name, ListNode* root, size_t pos) {
    auto it = trees_->find(name);
    if (it == trees_->end()) {
      trees_->emplace(std::move(name), root);
      return true;
    }
    // An existing blank tree gives way to whatever comes next, so a placeholder can be filled in
    // later. The position is used only for the duplicate message.
    if (IsEmptyTree(it->second)) {
      it->second = root;
      return true;
    }
    if (!IsEmptyTree(root)) {
      failQuoting(pos, "multiple definition of template ", name);
      return false;
    }
    return true;
  }

  // Names are compared by value, not spelling, because both quoted and raw strings go through
  // Unquote: "a" and `a` name the same tree.
  bool parseTemplateName(const Token& t, std::string_view context, std::string* name) {
    if (t.kind != TokenKind::kString && t.kind != TokenKind::kRawString) {
      unexpected(t, context);
      return false;
    }
    if (!Unquote(t.text, name)) {
      fail(t.pos, "malformed quoted string ", t.text);
      return false;
    }
    return true;
  }

  // A body parsed as a template of its own: only $ is in scope and break
  // and continue are not allowed.
  struct Scope {
    std::vector<std::string_view> vars;
    int range_depth;
  };
  // A named tree can be invoked from elsewhere, so it cannot depend on what surrounds its text.
  // With the range depth at 0, {{range .A}}{{block "b" .}}{{break}}{{end}}{{end}} fails, though
  // the break is written inside a range.
  Scope enterTemplateScope() {
    Scope saved{std::move(vars_), range_depth_};
    vars_ = {"$"};
    range_depth_ = 0;
    return saved;
  }
  void leaveTemplateScope(Scope saved) {
    vars_ = std::move(saved.vars);
    range_depth_ = saved.range_depth;
  }

  bool parseDefinition() {
    constexpr std::string_view kContext = "define clause";
    const Token t = nextNonSpace();  // a copy: the body's tokens come after it
    std::string name;
    if (!parseTemplateName(t, kContext, &name)) return false;
    if (expect(TokenKind::kRightDelim, kContext) == nullptr) return false;
    Scope saved = enterTemplateScope();
    auto [list, end] = itemList();
    if (list == nullptr) return false;
    if (end->type != NodeType::kEnd) {
      failWithNode(end->pos, "unexpected ", end, " in define clause");
      return false;
    }
    leaveTemplateScope(std::move(saved));
    return addTree(std::move(name), list, t.pos);
  }

  // Text and actions up to an {{end}} or {{else}}, which is returned too.
  std::pair<ListNode*, Node*> itemList() {
    auto* list = arena_->make<ListNode>(peekNonSpace().pos);
    const size_t mark = items_.size();
    while (peekNonSpace().kind != TokenKind::kEof) {
      Node* n = textOrAction();
      if (n == nullptr) return {nullptr, nullptr};
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        list->nodes = takeItems<Node>(mark);
        return {list, n};
      }
      items_.push_back(n);
    }
    fail(peek().pos, "unexpected EOF");
    return {nullptr, nullptr};
  }

  Node* textOrAction() {
    const Token& t = nextNonSpace();
    switch (t.kind) {
      case TokenKind::kText:
        return arena_->make<TextNode>(t.pos, t.text);
      case TokenKind::kLeftDelim: {
        // Remembered so that a lexical error further on can say where the action began; cleared
        // once the action is read.
        action_pos_ = t.pos;
        Node* n = action();
        action_pos_ = kNoAction;
        return n;
      }
      default:
        return unexpected(t, "input");
    }
  }

  Node* action() {
    const Token& t = nextNonSpace();
    switch (t.kind) {
      case TokenKind::kBlock:
        return blockControl();
      case TokenKind::kBreak:
        return loopControl(t, NodeType::kBreak, "{{break}}");
      case TokenKind::kContinue:
        return loopControl(t, NodeType::kContinue, "{{continue}}");
      case TokenKind::kElse:
        return elseControl();
      case TokenKind::kEnd:
        return endControl();
      case TokenKind::kIf:
        return branchControl(NodeType::kIf, "if");
      case TokenKind::kRange:
        return branchControl(NodeType::kRange, "range");
      case TokenKind::kTemplate:
        return templateControl();
      case TokenKind::kWith:
        return branchControl(NodeType::kWith, "with");
      default:
        break;
    }
    backup();
    const size_t pos = peek().pos;
    PipeNode* pipe = pipeline(NodeType::kAction, "command", TokenKind::kRightDelim);
    if (pipe == nullptr) return nullptr;
    return arena_->make<ActionNode>(pos, pipe);
  }

  Node* loopControl(const Token& t, NodeType type, std::string_view word) {
    const Token& n = nextNonSpace();
    if (n.kind != TokenKind::kRightDelim) return unexpected(n, word);
    // The depth counts only ranges whose main body is being read, within the current template
    // scope.
    if (range_depth_ == 0) return fail(t.pos, word, " outside {{range}}");
    return arena_->make<Node>(type, t.pos);
  }

  // The caller learns of an else-if by finding the keyword still unread. After a plain {{else}}
  // the delimiter has been consumed, so the two cases cannot be confused.
  Node* elseControl() {
    const Token& p = peekNonSpace();
    // {{else if ...}} and {{else with ...}}: the if or with stays unread.
    if (p.kind == TokenKind::kIf || p.kind == TokenKind::kWith)
      return arena_->make<Node>(NodeType::kElse, p.pos);
    const Token* t = expect(TokenKind::kRightDelim, "else");
    if (t == nullptr) return nullptr;
    return arena_->make<Node>(NodeType::kElse, t->pos);
  }

  Node* endControl() {
    const Token* t = expect(TokenKind::kRightDelim, "end");
    if (t == nullptr) return nullptr;
    return arena_->make<Node>(NodeType::kEnd, t->pos);
  }

  Node* branchControl(NodeType type, std::string_view context) {
    const size_t start = peek().pos;
    if (!enter(start)) return nullptr;
    const size_t vars_mark = vars_.size();  // what the branch declares ends with it
    auto* b = arena_->make<BranchNode>(type, start);
    b->pipe = pipeline(type, context, TokenKind::kRightDelim);
    if (b->pipe == nullptr) return nullptr;
    b->pos = b->pipe->pos;
    if (type == NodeType::kRange) ++range_depth_;
    auto [list, next_node] = itemList();
    if (type == NodeType::kRange) --range_depth_;
    if (list == nullptr) return nullptr;
    b->list = list;
    if (next_node->type == NodeType::kElse) {
      // {{else if}} is {{else}}{{if}}...{{end}}{{end}} with the inner {{end}}
      // doing for both; likewise {{else with}}.
      if ((type == NodeType::kIf && peek().kind == TokenKind::kIf) ||
          (type == NodeType::kWith && peek().kind == TokenKind::kWith)) {
        next();
        b->else_list = arena_->make<ListNode>(next_node->pos);
        Node* inner = branchControl(type, context);
        if (inner == nullptr) return nullptr;
        items_.push_back(inner);
        b->else_list->nodes = takeItems<Node>(items_.size() - 1);
      } else {
        auto [else_list, end] = itemList();
        if (else_list == nullptr) return nullptr;
        if (end->type != NodeType::kEnd) return failWithNode(end->pos, "expected end; found ", end);
        b->else_list = else_list;
      }
    }
    vars_.resize(vars_mark);
    leave();
    return b;
  }

  Node* blockControl() {
    constexpr std::string_view kContext = "block clause";
    const Token t = nextNonSpace();  // a copy: the body's tokens come after it
    std::string name;
    if (!parseTemplateName(t, kContext, &name)) return nullptr;
    PipeNode* pipe = pipeline(NodeType::kTemplate, kContext, TokenKind::kRightDelim);
    if (pipe == nullptr) return nullptr;
    if (!enter(t.pos)) return nullptr;
    Scope saved = enterTemplateScope();
    auto [list, end] = itemList();
    if (list == nullptr) return nullptr;
    if (end->type != NodeType::kEnd) {
      return failWithNode(end->pos, "unexpected ", end, " in block clause");
    }
    leaveTemplateScope(std::move(saved));
    leave();
    if (!addTree(name, list, t.pos)) return nullptr;
    return arena_->make<TemplateNode>(t.pos, std::move(name), pipe);
  }

  Node* templateControl() {
    constexpr std::string_view kContext = "template clause";
    const Token& t = nextNonSpace();
    std::string name;
    if (!parseTemplateName(t, kContext, &name)) return nullptr;
    PipeNode* pipe = nullptr;
    if (nextNonSpace().kind != TokenKind::kRightDelim) {
      backup();
      pipe = pipeline(NodeType::kTemplate, kContext, TokenKind::kRightDelim);
      if (pipe == nullptr) return nullptr;
    }
    return arena_->make<TemplateNode>(t.pos, std::move(name), pipe);
  }

  VariableNode* newVariable(const Token& t) { return arena_->make<VariableNode>(t.pos, t.text); }

  // Declarations and assignments: $x := ..., $x = ..., and for range
  // $i, $x := ...
  // The variables go into items_, from items_[mark] on.
  bool declarations(NodeType owner, std::string_view context, bool* is_assign, size_t mark) {
    for (;;) {
      const Token& v = peekNonSpace();
      if (v.kind != TokenKind::kVariable) return true;
      const size_t at_variable = i_;
      next();
      const Token& after = peekNonSpace();
      if (after.kind == TokenKind::kAssign || after.kind == TokenKind::kDeclare) {
        *is_assign = after.kind == TokenKind::kAssign;
        nextNonSpace();
        items_.push_back(newVariable(v));
        vars_.push_back(v.text);
        return true;
      }
      if (after.kind != TokenKind::kChar || after.text != ",") {
        i_ = at_variable;  // an operand, not a declaration
        return true;
      }
      nextNonSpace();
      items_.push_back(newVariable(v));
      vars_.push_back(v.text);
      if (owner != NodeType::kRange || items_.size() - mark >= 2) {
        fail(after.pos, "too many declarations in ", context);
        return false;
      }
      const TokenKind k = peekNonSpace().kind;
      if (k != TokenKind::kVariable && k != TokenKind::kRightDelim && k != TokenKind::kRightParen) {
        fail(after.pos, "range can only initialize variables");
        return false;
      }
      // the second variable of a range
    }
  }

  // The pipeline of a node of type `owner` (kPipe for a parenthesized one),
  // up to the token `end`; `context` names it in messages.
  PipeNode* pipeline(NodeType owner, std::string_view context, TokenKind end) {
    const size_t pos = peekNonSpace().pos;
    const size_t mark = items_.size();
    bool is_assign = false;
    if (!declarations(owner, context, &is_assign, mark)) return nullptr;
    const size_t cmds_mark = items_.size();
    for (;;) {
      const Token& t = nextNonSpace();
      if (t.kind == end) {
        const std::span<Node* const> items(items_);
        auto* pipe = arena_->makeWithList<PipeNode>(
            pos, is_assign, items.subspan(mark, cmds_mark - mark), items.subspan(cmds_mark));
        items_.resize(mark);
        if (!checkPipeline(pipe, context)) return nullptr;
        return pipe;
      }
      switch (t.kind) {
        case TokenKind::kBool:
        case TokenKind::kCharConstant:
        case TokenKind::kComplex:
        case TokenKind::kDot:
        case TokenKind::kField:
        case TokenKind::kIdentifier:
        case TokenKind::kNumber:
        case TokenKind::kNil:
        case TokenKind::kRawString:
        case TokenKind::kString:
        case TokenKind::kVariable:
        case TokenKind::kLeftParen: {
          backup();
          CommandNode* cmd = command();
          if (cmd == nullptr) return nullptr;
          items_.push_back(cmd);
          break;
        }
        default:
          return unexpected(t, context);
      }
    }
  }

  bool checkPipeline(const PipeNode* pipe, std::string_view context) {
    const NodeList<CommandNode> cmds = pipe->cmds();
    if (cmds.empty()) {
      fail(pipe->pos, "missing value for ", context);
      return false;
    }
    // Only the first stage may start with a constant: the others need
    // something that can take the value piped in.
    for (size_t i = 1; i < cmds.size(); ++i) {
      switch (cmds[i]->args()[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          fail(cmds[i]->pos, "non executable command in pipeline stage ", std::to_string(i + 1));
          return false;
        default:
          break;
      }
    }
    return true;
  }

  CommandNode* command() {
    const size_t pos = peekNonSpace().pos;
    const size_t mark = items_.size();
    for (;;) {
      peekNonSpace();
      Node* operand_node = operand();
      if (failed_) return nullptr;
      if (operand_node != nullptr) items_.push_back(operand_node);
      const Token& t = next();
      if (t.kind == TokenKind::kSpace) continue;
      if (t.kind == TokenKind::kRightDelim || t.kind == TokenKind::kRightParen) {
        backup();
      } else if (t.kind != TokenKind::kPipe) {
        return unexpected(t, "operand");
      }
      break;
    }
    if (items_.size() == mark) return fail(pos, "empty command");
    auto* cmd =
        arena_->makeWithList<CommandNode>(pos, std::span<Node* const>(items_).subspan(mark));
    items_.resize(mark);
    return cmd;
  }

  Node* operand() {
    Node* node = term();
    if (node == nullptr) return nullptr;
    if (peek().kind != TokenKind::kField) return node;
    const size_t chain_pos = peek().pos;
    switch (node->type) {
      case NodeType::kBool:
      case NodeType::kString:
      case NodeType::kNumber:
      case NodeType::kNil:
      case NodeType::kDot:
        return failQuoting(chain_pos, "unexpected . after term ", NodeString(node));
      default:
        break;
    }
    // The fields that follow are written next to each other: their text,
    // from the first dot on, is the list.
    const char* from = peek().text.data();
    const char* to = from;
    while (peek().kind == TokenKind::kField) {
      const Token& f = next();
      to = f.text.data() + f.text.size();
    }
    const std::string_view more(from, static_cast<size_t>(to - from));
    switch (node->type) {
      case NodeType::kField: {
        auto* f = static_cast<FieldNode*>(node);
        f->names = std::string_view(f->names.data(), f->names.size() + more.size());
        return f;
      }
      case NodeType::kVariable: {
        auto* v = static_cast<VariableNode*>(node);
        v->text = std::string_view(v->text.data(), v->text.size() + more.size());
        return v;
      }
      default:
        return arena_->make<ChainNode>(node->pos, node, more.substr(1));
    }
  }

  Node* term() {
    const Token& t = nextNonSpace();
    switch (t.kind) {
      case TokenKind::kIdentifier: {
        const Builtin* b = FindBuiltin(t.text);
        if (b == nullptr) return failQuoting(t.pos, "function ", t.text, " not defined");
        return arena_->make<IdentifierNode>(t.pos, t.text, b);
      }
      case TokenKind::kDot:
        return arena_->make<Node>(NodeType::kDot, t.pos);
      case TokenKind::kNil:
        return arena_->make<Node>(NodeType::kNil, t.pos);
      case TokenKind::kVariable: {
        if (std::find(vars_.begin(), vars_.end(), t.text) == vars_.end()) {
          return failQuoting(t.pos, "undefined variable ", t.text);
        }
        return newVariable(t);
      }
      case TokenKind::kField:
        return arena_->make<FieldNode>(t.pos, t.text.substr(1));
      case TokenKind::kBool:
        return arena_->make<BoolNode>(t.pos, t.text == "true");
      case TokenKind::kCharConstant:
      case TokenKind::kComplex:
      case TokenKind::kNumber:
        return number(t);
      case TokenKind::kLeftParen: {
        if (!enter(t.pos)) return nullptr;
        PipeNode* p = pipeline(NodeType::kPipe, "parenthesized pipeline", TokenKind::kRightParen);
        leave();
        return p;
      }
      case TokenKind::kString:
      case TokenKind::kRawString: {
        auto* s = arena_->make<StringNode>(t.pos, t.text);
        if (!Unquote(t.text, &s->text)) return fail(t.pos, "malformed quoted string ", t.text);
        return s;
      }
      default:
        backup();
        return nullptr;
    }
  }

  // Kept out of line so that its local string takes no room in the frame of term, which recurses
  // through parentheses.
  [[gnu::noinline]] Node* number(const Token& t) {
    auto* n = arena_->make<NumberNode>(t.pos, t.text);
    std::string error;
    bool ok = false;
    if (t.kind == TokenKind::kCharConstant) {
      n->is_char = true;
      ok = ParseCharConstant(t.text, &n->number, &error);
    } else {
      ok = ParseNumber(t.text, t.kind == TokenKind::kComplex, &n->number, &error);
    }
    if (!ok) return fail(t.pos, error);
    return n;
  }

  std::string_view name_;
  std::string_view text_;
  Arena* arena_;
  TreeSet* trees_;
  TokenStream lex_{text_};
  static constexpr size_t kDropBatch = 512;
  std::vector<Token> tokens_;  // from the token at base_ on
  size_t base_ = 0;
  bool more_ = true;  // lex_ has tokens still to give
  size_t i_ = 0;
  std::vector<Node*> items_;            // of the lists being built (takeItems)
  std::vector<std::string_view> vars_;  // variables in scope, "$" first
  int range_depth_ = 0;                 // ranges around the current action
  int depth_ = 0;                       // nesting, against kMaxParseDepth
  size_t action_pos_ = kNoAction;       // where the current action starts
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// A list is blank if all its children are, so an empty list is too. Any action counts as content,
// even one that would print nothing.
bool IsEmptyTree(const Node* node) {
  switch (node->type) {
    case NodeType::kList:
      for (const Node* n : static_cast<const ListNode*>(node)->nodes) {
        if (!IsEmptyTree(n)) return false;
      }
      return true;
    case NodeType::kText:
      return TrimSpace(static_cast<const TextNode*>(node)->text).empty();
    default:
      return false;
  }
}

Status ParseTemplate(std::string_view name, std::string_view text, Arena* arena, TreeSet* trees) {
  // Nodes keep their offsets in 32 bits: a longer text is refused whole.
  if (text.size() > kMaxTemplateText) {
    return Error("template: " + std::string(name) + ": text longer than " +
                 std::to_string(kMaxTemplateText) + " bytes");
  }
  return Parser(name, text, arena, trees).run();
}

}  // namespace kelp::tmpl
