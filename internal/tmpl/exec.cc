#include "internal/tmpl/exec.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "internal/base/unicode.h"
#include "internal/tmpl/builtins.h"
#include "internal/tmpl/format.h"
#include "internal/tmpl/record.h"

namespace kelp::tmpl {

namespace {

// How a walk over a list ends: normally, by {{break}} or {{continue}}, or
// with an error (recorded in the executor).
enum class Flow { kNormal, kBreak, kContinue, kFail };

using Args = std::span<Node* const>;

// What a command gives the operand it begins with: the command's nodes
// (args[0] is the operand itself) and the value piped in from the previous
// command, or null.
struct Operands {
  Args args;
  const Value* final = nullptr;
  // Whether anything is given beyond the operand.
  bool any() const { return args.size() > 1 || final != nullptr; }
};

// The entry under `key`, or null. Out of line: the key copy a std::map of
// std::string needs stays out of the recursive frames.
template <typename M>
[[gnu::noinline]] const typename M::mapped_type* findKey(const M* m, std::string_view key) {
  // A null map reads as an empty one.
  if (m == nullptr) return nullptr;
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}

// Tells 0x1E, where the E is a digit, from a float with an exponent. A p or P makes it a hex
// float, as in 0x1p4, and gives false.
bool isHexInt(std::string_view s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
         s.find_first_of("pP") == std::string_view::npos;
}

class Executor {
 public:
  Executor(const ParsedTemplate& parsed, Output* out, const ExecLimits& limits)
      : trees_(parsed.trees),
        parse_name_(parsed.name),
        text_(parsed.text),
        out_(out),
        limits_(limits) {}

  Status run(std::string_view name, const Value& dot) {
    auto it = trees_.find(name);
    if (it == trees_.end()) {
      return Error("template: " + std::string(name) + ": no such template \"" + std::string(name) +
                   "\"");
    }
    tree_name_ = it->first;
    if (dot.kind() == Kind::kRecord && dot.record() != nullptr) host_ = dot.record()->host();
    vars_.emplace_back("$", dot);
    if (walk(dot, it->second) == Flow::kFail) return Error(error_);
    return Status::Ok();
  }

 private:
  // Records the error at `node` (its text is the parts joined); returns
  // false for the callers to pass up. Messages are built only here and in
  // the other cold helpers, which keeps the frames of the recursive
  // evaluation small: nesting depth times frame size is what the stack holds.
  [[gnu::noinline, gnu::cold]] bool fail(const Node* node,
                                         std::initializer_list<std::string_view> parts) {
    if (failed_) return false;
    failed_ = true;
    const size_t pos = std::min<size_t>(node->pos, text_.size());
    const size_t line_start = pos == 0 ? std::string_view::npos : text_.rfind('\n', pos - 1);
    const size_t col = line_start == std::string_view::npos ? pos : pos - line_start - 1;
    const size_t line =
        1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + pos, '\n'));
    std::string context = NodeString(node);
    if (RuneCount(context) > 20) {
      size_t i = 0;
      for (int n = 0; n < 20; ++n) i += DecodeRune(context, i).size;
      context.resize(i);
      context += "...";
    }
    error_ = "template: " + std::string(parse_name_) + ":" + std::to_string(line) + ":" +
             std::to_string(col) + ": executing \"" + std::string(tree_name_) + "\" at <" +
             context + ">: ";
    for (std::string_view part : parts) error_.append(part);
    return false;
  }

  [[gnu::noinline, gnu::cold]] bool failLimit(const Node* node, std::string_view what, size_t limit,
                                              std::string_view unit) {
    return fail(node, {what, std::to_string(limit), unit});
  }

  // "... <the node as written> ...".
  [[gnu::noinline, gnu::cold]] bool failWithNode(const Node* at, std::string_view before,
                                                 const Node* shown, std::string_view after = {}) {
    return fail(at, {before, NodeString(shown), after});
  }

  // "... <the value as printed> ...".
  [[gnu::noinline, gnu::cold]] bool failWithValue(const Node* at, std::string_view before,
                                                  const Value& v, std::string_view after = {}) {
    std::string s;
    AppendValue(v, &s);
    return fail(at, {before, s, after});
  }

  [[gnu::noinline, gnu::cold]] bool failArgCount(const IdentifierNode* ident, bool at_least,
                                                 size_t got) {
    const Builtin* b = ident->builtin;
    return fail(
        ident, {"wrong number of args for ", ident->name, at_least ? ": want at least " : ": want ",
                std::to_string(b->fixed) + " got " + std::to_string(got)});
  }

  [[gnu::noinline, gnu::cold]] bool failCall(const Node* at, std::string_view callee,
                                             const Value& fn, Args params) {
    if (fn.is_nil()) return fail(at, {"error calling call: call of nil"});
    const std::string name = params.empty() ? std::string(callee) : NodeString(params[0]);
    return fail(at, {"error calling call: non-function ", name, " of type ", TypeName(fn)});
  }

  // Called for each node walked and each command evaluated. The limit itself is allowed: with
  // 5000, the 5001st step fails.
  bool step(const Node* node) {
    if (++steps_ > limits_.max_steps)
      return failLimit(node, "execution took more than ", limits_.max_steps, " steps");
    return true;
  }

  // Counts text produced against kMaxExecBytes.
  bool charge(const Node* node, size_t n) {
    // Reaching the limit exactly is allowed: with 1000, a hundred texts of ten bytes fit and the
    // next one fails. The sum does not go down again, even for text that is not printed.
    bytes_ += n;
    if (bytes_ > limits_.max_bytes) {
      return failLimit(node, "template produced more than ", limits_.max_bytes, " bytes of text");
    }
    return true;
  }

  // A true result must be paired with leave. The check comes before the increment, so max_depth
  // levels may be open at once and a refused enter has nothing to undo.
  bool enter(const Node* node) {
    if (depth_ >= limits_.max_depth) {
      return failLimit(node, "exceeded maximum template depth (",
                       static_cast<size_t>(limits_.max_depth), ")");
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }

  // Variables: the innermost binding of a name wins; a template call sees
  // only its own $ and what it declares (frame_ marks where that starts).
  Value* findVar(std::string_view name) {
    // The pointer returned goes stale once vars_ grows or is cut back, so callers copy through it
    // at once.
    for (size_t i = vars_.size(); i > frame_; --i) {
      if (vars_[i - 1].first == name) return &vars_[i - 1].second;
    }
    return nullptr;
  }

  bool varValue(const Node* node, std::string_view name, Value* out) {
    Value* v = findVar(name);
    if (v == nullptr) return fail(node, {"undefined variable: ", name});
    *out = *v;
    return true;
  }

  Flow walk(const Value& dot, const Node* node) {
    if (!step(node)) return Flow::kFail;
    switch (node->type) {
      case NodeType::kList:
        for (const Node* n : static_cast<const ListNode*>(node)->nodes) {
          Flow f = walk(dot, n);
          if (f != Flow::kNormal) return f;
        }
        return Flow::kNormal;
      case NodeType::kText: {
        std::string_view t = static_cast<const TextNode*>(node)->text;
        if (!charge(node, t.size())) return Flow::kFail;
        if (t.size() >= Output::kReferAt) {
          out_->Refer(t);  // the parsed text outlives the expansion
        } else {
          out_->held().append(t);
        }
        return Flow::kNormal;
      }
      case NodeType::kAction: {
        const PipeNode* pipe = static_cast<const ActionNode*>(node)->pipe;
        Value v;
        if (!evalPipeline(dot, pipe, &v)) return Flow::kFail;
        // An action that declares or assigns prints nothing.
        if (pipe->decl().empty()) {
          const size_t before = out_->size();
          if (v.is_nil()) {
            out_->AppendNoValue();
          } else {
            AppendValue(v, &out_->held());
          }
          if (!charge(node, out_->size() - before)) return Flow::kFail;
        }
        return Flow::kNormal;
      }
      case NodeType::kIf:
      case NodeType::kWith:
        return walkIfOrWith(dot, static_cast<const BranchNode*>(node));
      case NodeType::kRange:
        return walkRange(dot, static_cast<const BranchNode*>(node));
      case NodeType::kTemplate:
        return walkTemplate(dot, static_cast<const TemplateNode*>(node));
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      default:
        fail(node, {"unexpected node"});
        return Flow::kFail;
    }
  }

  Flow walkIfOrWith(const Value& dot, const BranchNode* b) {
    // Taken before the pipeline runs, so that a variable declared in the condition ends with the
    // branch.
    const size_t mark = vars_.size();
    Value val;
    if (!evalPipeline(dot, b->pipe, &val)) return Flow::kFail;
    if (!enter(b)) return Flow::kFail;
    Flow f = Flow::kNormal;
    if (IsTrue(val)) {
      // Only `with` makes the tested value the new dot, and only for its main list; the else list
      // keeps the outer one.
      f = walk(b->type == NodeType::kWith ? val : dot, b->list);
    } else if (b->else_list != nullptr) {
      f = walk(dot, b->else_list);
    }
    leave();
    vars_.resize(mark);
    return f;
  }

  Flow walkRange(const Value& dot, const BranchNode* r) {
    const size_t mark = vars_.size();
    Value val;
    if (!evalPipeline(dot, r->pipe, &val)) return Flow::kFail;
    if (!enter(r)) return Flow::kFail;
    const size_t body_mark = vars_.size();
    Flow f = Flow::kNormal;  // of the last iteration
    bool ran = false;
    Value index;
    Value elem;
    switch (val.kind()) {
      case Kind::kBytes: {
        const std::string_view b = val.text();
        for (size_t i = 0; i < b.size() && f != Flow::kBreak && f != Flow::kFail; ++i) {
          index = Value::Int(static_cast<int64_t>(i));
          elem = Value::Uint8(static_cast<uint8_t>(b[i]));
          f = iteration(r, body_mark, index, elem);
          ran = true;
        }
        break;
      }
      case Kind::kStringMap:
        if (val.map() == nullptr) break;
        for (auto it = val.map()->begin();
             it != val.map()->end() && f != Flow::kBreak && f != Flow::kFail; ++it) {
          index = Value::StringRef(it->first);
          elem = Value::StringRef(it->second);
          f = iteration(r, body_mark, index, elem);
          ran = true;
        }
        break;
      case Kind::kStringMapMap:
        if (val.map_map() == nullptr) break;
        for (auto it = val.map_map()->begin();
             it != val.map_map()->end() && f != Flow::kBreak && f != Flow::kFail; ++it) {
          index = Value::StringRef(it->first);
          elem = Value::StringMap(&it->second);
          f = iteration(r, body_mark, index, elem);
          ran = true;
        }
        break;
      case Kind::kInt:
        // Counting: 0, 1, ... n-1, each as the element; there is no index.
        if (r->pipe->decl().size() > 1) {
          failWithValue(r, "can't use ", val, " to iterate over more than one variable");
          return Flow::kFail;
        }
        for (int64_t i = 0; i < val.int_value() && f != Flow::kBreak && f != Flow::kFail; ++i) {
          elem = Value::Int(i);
          f = iteration(r, body_mark, index, elem);
          ran = true;
        }
        break;
      case Kind::kNil:
        break;  // a missing key or nil: nothing to range over, not an error
      default:
        failWithValue(r, "range can't iterate over ", val);
        return Flow::kFail;
    }
    if (f == Flow::kFail) return f;
    f = Flow::kNormal;
    if (!ran && r->else_list != nullptr) f = walk(dot, r->else_list);
    leave();
    vars_.resize(mark);
    return f;
  }

  // One pass of a range body. With two variables the first gets the index
  // or key and the second the element; with one it gets the element.
  Flow iteration(const BranchNode* r, size_t body_mark, const Value& index, const Value& elem) {
    const NodeList<VariableNode> decl = r->pipe->decl();
    if (r->pipe->is_assign) {
      if (!decl.empty() && !setVar(decl[0], decl.size() > 1 ? index : elem)) return Flow::kFail;
      if (decl.size() > 1 && !setVar(decl[1], elem)) return Flow::kFail;
    } else {
      if (!decl.empty()) vars_[body_mark - 1].second = elem;
      if (decl.size() > 1) vars_[body_mark - 2].second = index;
    }
    Flow f = walk(elem, r->list);
    vars_.resize(body_mark);
    return f;
  }

  Flow walkTemplate(const Value& dot, const TemplateNode* t) {
    auto it = trees_.find(t->name);
    if (it == trees_.end()) {
      fail(t, {"no such template \"", t->name, "\""});
      return Flow::kFail;
    }
    Value new_dot;
    if (t->pipe != nullptr && !evalPipeline(dot, t->pipe, &new_dot)) return Flow::kFail;
    if (!enter(t)) return Flow::kFail;
    // The called template sees none of the caller's variables.
    const size_t mark = vars_.size();
    const size_t saved_frame = frame_;
    const std::string_view saved_name = tree_name_;
    frame_ = mark;
    tree_name_ = it->first;
    vars_.emplace_back("$", new_dot);
    Flow f = walk(new_dot, it->second);
    vars_.resize(mark);
    frame_ = saved_frame;
    tree_name_ = saved_name;
    leave();
    return f == Flow::kFail ? Flow::kFail : Flow::kNormal;
  }

  bool setVar(const VariableNode* v, const Value& value) {
    Value* slot = findVar(v->name());
    if (slot == nullptr) return fail(v, {"undefined variable: ", v->name()});
    *slot = value;
    return true;
  }

  bool evalPipeline(const Value& dot, const PipeNode* pipe, Value* out) {
    // The common action, one command and no variable, writes its value
    // in place.
    const NodeList<CommandNode> cmds = pipe->cmds();
    if (cmds.size() == 1 && pipe->decl().empty()) return evalCommand(dot, cmds[0], nullptr, out);
    Value value;
    bool has_final = false;
    for (const CommandNode* cmd : cmds) {
      Value next;
      if (!evalCommand(dot, cmd, has_final ? &value : nullptr, &next)) return false;
      value = std::move(next);
      has_final = true;
    }
    for (const VariableNode* v : pipe->decl()) {
      if (pipe->is_assign) {
        if (!setVar(v, value)) return false;
      } else {
        vars_.emplace_back(v->name(), value);
      }
    }
    *out = std::move(value);
    return true;
  }

  bool notAFunction(Operands ops) {
    if (ops.any())
      return failWithNode(ops.args[0], "can't give argument to non-function ", ops.args[0]);
    return true;
  }

  // `final` is the value piped in from the previous command, or null.
  bool evalCommand(const Value& dot, const CommandNode* cmd, const Value* final, Value* out) {
    if (!step(cmd)) return false;
    const Args args = cmd->args();
    const Node* first = args[0];
    const Operands ops{args, final};
    switch (first->type) {
      case NodeType::kField: {
        const auto* f = static_cast<const FieldNode*>(first);
        return evalFieldChain(dot, first, f->names, ops, out);
      }
      case NodeType::kChain:
        return evalChain(dot, static_cast<const ChainNode*>(first), ops, out);
      case NodeType::kIdentifier:
        return evalCall(dot, static_cast<const IdentifierNode*>(first), cmd, ops, out);
      case NodeType::kPipe:
        if (!notAFunction(ops)) return false;
        return evalNested(dot, static_cast<const PipeNode*>(first), out);
      case NodeType::kVariable:
        return evalVariable(static_cast<const VariableNode*>(first), ops, out);
      default:
        break;
    }
    if (!notAFunction(ops)) return false;
    switch (first->type) {
      case NodeType::kBool:
        *out = Value::Bool(static_cast<const BoolNode*>(first)->value);
        return true;
      case NodeType::kDot:
        *out = dot;
        return true;
      case NodeType::kNil:
        return fail(first, {"nil is not a command"});
      case NodeType::kNumber:
        return idealConstant(static_cast<const NumberNode*>(first), out);
      case NodeType::kString:
        *out = Value::String(static_cast<const StringNode*>(first)->text);
        return true;
      default:
        return failWithNode(first, "can't evaluate command ", first);
    }
  }

  // Parentheses count as a level because each pair adds frames to the stack, just as a branch
  // does.
  bool evalNested(const Value& dot, const PipeNode* pipe, Value* out) {
    if (!enter(pipe)) return false;
    const bool ok = evalPipeline(dot, pipe, out);
    leave();
    return ok;
  }

  // A number constant has no type of its own; its spelling picks one: a
  // complex for 1i, a float for 1.5 or 1e3, else an int.
  bool idealConstant(const NumberNode* n, Value* out) {
    const Number& c = n->number;
    if (c.is_complex) {
      *out = Value::Complex(c.real, c.imag);
      return true;
    }
    if (c.is_float && !isHexInt(n->text) && !n->is_char &&
        n->text.find_first_of(".eEpP") != std::string_view::npos) {
      *out = Value::Float(c.float_value);
      return true;
    }
    if (c.is_int) {
      *out = Value::Int(c.int_value);
      return true;
    }
    return fail(n, {n->text, " overflows int"});
  }

  // The fields `names` of `receiver` in turn; the last one gets `ops`.
  [[gnu::noinline]] bool evalFieldChain(const Value& receiver, const Node* node, FieldNames names,
                                        Operands ops, Value* out) {
    // Each step reads the value the one before left in the other slot.
    Value steps[2];
    const Value* r = &receiver;
    for (size_t i = 0;; ++i) {
      const size_t n = FirstNameSize(names);
      const bool last = n == names.size();
      Value* next = last ? out : &steps[i % 2];
      if (!evalField(*r, {node, names.substr(0, n)}, last ? ops : Operands{}, next)) return false;
      if (last) return true;
      r = next;
      names.remove_prefix(n + 1);
    }
  }

  // A field's name and the node it is written in.
  struct FieldAt {
    const Node* node;
    std::string_view name;
  };

  bool evalField(const Value& receiver, FieldAt field, Operands ops, Value* out) {
    if (receiver.is_nil()) {
      *out = Value();  // fields of nothing are nothing: missing
      return true;
    }
    const Node* node = field.node;
    const std::string_view name = field.name;
    const bool has_args = ops.any();
    switch (receiver.kind()) {
      case Kind::kRecord: {
        if (!receiver.record()->Lookup(name, out))
          return fail(node, {"can't evaluate field ", name});
        if (has_args) return fail(node, {name, " has arguments but cannot be invoked as function"});
        return true;
      }
      case Kind::kStringMap: {
        if (has_args) return fail(node, {name, " is not a method but has arguments"});
        const Value::Map* m = receiver.map();
        const auto it = m != nullptr ? m->find(name) : Value::Map::const_iterator();
        *out = m != nullptr && it != m->end() ? Value::StringRef(it->second) : Value();
        return true;
      }
      case Kind::kStringMapMap: {
        if (has_args) return fail(node, {name, " is not a method but has arguments"});
        const Value::Map* v = findKey(receiver.map_map(), name);
        *out = v != nullptr ? Value::StringMap(v) : Value();
        return true;
      }
      default:
        return fail(node, {"can't evaluate field ", name, " in type ", TypeName(receiver)});
    }
  }

  bool evalChain(const Value& dot, const ChainNode* chain, Operands ops, Value* out) {
    if (chain->node->type == NodeType::kNil) {
      return failWithNode(chain, "indirection through explicit nil in ", chain);
    }
    Value v;
    if (!evalArg(dot, chain->node, &v)) return false;
    return evalFieldChain(v, chain, chain->fields, ops, out);
  }

  bool evalVariable(const VariableNode* v, Operands ops, Value* out) {
    Value value;
    if (!varValue(v, v->name(), &value)) return false;
    const FieldNames fields = v->fields();
    if (fields.empty()) {
      if (!notAFunction(ops)) return false;
      *out = std::move(value);
      return true;
    }
    return evalFieldChain(value, v, fields, ops, out);
  }

  // An argument to a function: any node, evaluated to its value.
  bool evalArg(const Value& dot, const Node* n, Value* out) {
    const Operands self{Args(const_cast<Node* const*>(&n), 1)};
    switch (n->type) {
      case NodeType::kDot:
        *out = dot;
        return true;
      case NodeType::kNil:
        *out = Value();
        return true;
      case NodeType::kField:
        return evalFieldChain(dot, n, static_cast<const FieldNode*>(n)->names, self, out);
      case NodeType::kVariable:
        return evalVariable(static_cast<const VariableNode*>(n), self, out);
      case NodeType::kPipe:
        return evalNested(dot, static_cast<const PipeNode*>(n), out);
      case NodeType::kIdentifier:
        return evalCall(dot, static_cast<const IdentifierNode*>(n), n, self, out);
      case NodeType::kChain:
        return evalChain(dot, static_cast<const ChainNode*>(n), self, out);
      case NodeType::kBool:
        *out = Value::Bool(static_cast<const BoolNode*>(n)->value);
        return true;
      case NodeType::kNumber:
        return idealConstant(static_cast<const NumberNode*>(n), out);
      case NodeType::kString:
        *out = Value::String(static_cast<const StringNode*>(n)->text);
        return true;
      default:
        return failWithNode(n, "can't handle ", n, " as an argument");
    }
  }

  // A text parameter (printf's format) takes only text.
  bool checkString(const Node* n, const Value& v) {
    if (v.kind() == Kind::kString) return true;
    if (v.is_nil()) return fail(n, {"invalid value; expected string"});
    return fail(n, {"wrong type for value; expected string; got ", TypeName(v)});
  }

  bool evalStringArg(const Value& dot, const Node* n, Value* out) {
    switch (n->type) {
      case NodeType::kString:
        *out = Value::String(static_cast<const StringNode*>(n)->text);
        return true;
      case NodeType::kNil:
        return fail(n, {"cannot assign nil to string"});
      case NodeType::kBool:
      case NodeType::kNumber:
        return failWithNode(n, "expected string; found ", n);
      default:
        return evalArg(dot, n, out) && checkString(n, *out);
    }
  }

  // Calls the function named by `ident`. ops.args[0] is the function's own
  // node; ops.final, the piped-in value, is passed last.
  bool evalCall(const Value& dot, const IdentifierNode* ident, const Node* call_node, Operands ops,
                Value* out) {
    const Builtin* b = ident->builtin;
    const Value* final = ops.final;
    const Args params = ops.args.subspan(1);
    const size_t num_in = params.size() + (final != nullptr ? 1 : 0);
    if (b->variadic) {
      if (num_in < static_cast<size_t>(b->fixed)) return failArgCount(ident, true, params.size());
    } else if (num_in != static_cast<size_t>(b->fixed)) {
      return failArgCount(ident, false, num_in);
    }

    if (b->kind == BuiltinKind::kAnd || b->kind == BuiltinKind::kOr) {
      // Stop at the first argument that settles the answer.
      const bool want = b->kind == BuiltinKind::kOr;
      Value v;
      for (const Node* p : params) {
        if (!evalArg(dot, p, &v)) return false;
        if (IsTrue(v) == want) {
          *out = std::move(v);
          return true;
        }
      }
      if (final != nullptr) v = *final;
      *out = std::move(v);
      return true;
    }

    std::vector<Value> argv;
    argv.reserve(num_in);
    for (const Node* p : params) {
      Value v;
      const bool ok =
          argv.empty() && b->string_first ? evalStringArg(dot, p, &v) : evalArg(dot, p, &v);
      if (!ok) return false;
      argv.push_back(std::move(v));
    }
    if (final != nullptr) {
      if (argv.empty() && b->string_first && !checkString(call_node, *final)) return false;
      argv.push_back(*final);
    }

    if (b->kind == BuiltinKind::kCall) {
      // Nothing a template can reach is a function.
      return failCall(call_node, params.empty() ? TypeName(argv[0]) : std::string_view(), argv[0],
                      params);
    }

    std::string error;
    const bool called = b->kind == BuiltinKind::kHost ? b->host_fn(host_, argv, out, &error)
                                                      : b->fn(argv, out, &error);
    if (!called) return fail(call_node, {"error calling ", ident->name, ": ", error});
    if (out->kind() == Kind::kString || out->kind() == Kind::kBytes) {
      if (!charge(call_node, out->text().size())) return false;
    }
    return true;
  }

  const TreeSet& trees_;
  std::string_view parse_name_;
  std::string_view text_;
  Output* out_;
  ExecLimits limits_;
  Host* host_ = nullptr;  // the starting record's, for the functions that ask it
  // The template now executing, shown in messages. It differs from parse_name_ inside a called
  // template, and walkTemplate saves and restores it.
  std::string_view tree_name_;
  // A stack of bindings in order of declaration. Scopes are remembered as sizes and ended by
  // cutting back to them.
  std::vector<std::pair<std::string_view, Value>> vars_;
  // The index in vars_ of the running template's $.
  size_t frame_ = 0;
  int depth_ = 0;
  size_t steps_ = 0;
  size_t bytes_ = 0;
  // Set together with error_, which is read only after the walk reports kFail.
  bool failed_ = false;
  std::string error_;
};

}  // namespace

Status ExecuteTree(const ParsedTemplate& parsed, std::string_view tree, const Value& dot,
                   Output* out, const ExecLimits& limits) {
  return Executor(parsed, out, limits).run(tree, dot);
}

}  // namespace kelp::tmpl
