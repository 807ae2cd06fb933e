// The parse tree of a template. Nodes live in an arena owned by the parsed
// template and point at each other with plain pointers; their lists are in
// the arena too, so that freeing a tree is freeing its arena's blocks. Each
// node keeps the byte offset where it starts, and messages turn that into
// line and column.
#ifndef KELP_INTERNAL_TMPL_NODE_H_
#define KELP_INTERNAL_TMPL_NODE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/tmpl/literal.h"

namespace kelp::tmpl {

struct Builtin;

enum class NodeType : unsigned char {
  kList,        // a sequence of text and actions
  kText,        // plain text
  kAction,      // {{pipeline}}
  kPipe,        // $x := a | b
  kCommand,     // one stage of a pipeline: an operand and its arguments
  kField,       // .A.B
  kChain,       // (pipeline).A.B
  kVariable,    // $x.A
  kIdentifier,  // a function name
  kDot,         // .
  kNil,         // nil
  kBool,        // true, false
  kNumber,      // 42, 1.5, 'a', 1+2i
  kString,      // "text", `text`
  kIf,          // {{if}}...{{else}}...{{end}}
  kRange,       // {{range}}...{{else}}...{{end}}
  kWith,        // {{with}}...{{else}}...{{end}}
  kTemplate,    // {{template "name" pipeline}}
  kBreak,       // {{break}}
  kContinue,    // {{continue}}
  kElse,        // {{else}}: only while parsing
  kEnd,         // {{end}}: only while parsing
};

// A node's list: its elements in the tree's arena, laid out once the
// parser has them all, at their final size.
template <typename T>
using NodeList = std::span<T* const>;

// A byte offset in a template text. Texts are at most kMaxTemplateText
// bytes long, which the parser checks before it makes a node.
using Pos = uint32_t;
inline constexpr size_t kMaxTemplateText = std::numeric_limits<Pos>::max();

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(static_cast<Pos>(p)) {}
  // Whether the node holds memory outside the arena, which only its
  // destructor frees; the arena runs the destructors of those alone, each
  // as its own type (nodes have no virtual table, which would cost every
  // node of a long template a pointer).
  static constexpr bool kOwnsHeap = false;
  // Whether the node keeps a list right after itself (Arena::makeWithList).
  static constexpr bool kListAfter = false;
  NodeType type;
  Pos pos;  // byte offset in the template text
};

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p) {}
  NodeList<Node> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string_view t) : Node(NodeType::kText, p), text(t) {}
  std::string_view text;
};

// Field names as written, joined by their dots: "A.B" of .A.B. Names hold
// no dot, so the text is the list.
using FieldNames = std::string_view;

// The length of the first name of `names`. Names are short: a plain loop
// beats a call to memchr.
inline size_t FirstNameSize(FieldNames names) {
  size_t n = 0;
  while (n < names.size() && names[n] != '.') ++n;
  return n;
}
// The first name of `names` ("A" of "A.B").
inline std::string_view FirstName(FieldNames names) {
  return names.substr(0, FirstNameSize(names));
}
// The names after the first ("B" of "A.B"; empty for one name).
inline FieldNames NamesAfterFirst(FieldNames names) {
  const size_t n = FirstNameSize(names);
  return n == names.size() ? FieldNames() : names.substr(n + 1);
}

struct VariableNode : Node {
  VariableNode(size_t p, std::string_view t) : Node(NodeType::kVariable, p), text(t) {}
  // "$x", then its fields as written: "$x.A.B".
  std::string_view text;
  std::string_view name() const { return FirstName(text); }
  FieldNames fields() const { return NamesAfterFirst(text); }
};

// The nodes `from`, each as a T, into the room at `to` in the arena: the
// list of a node that keeps it right after itself, or one of its own.
template <typename T>
T** StoreList(std::span<Node* const> from, void* to) {
  auto** at = static_cast<T**>(to);
  for (size_t i = 0; i < from.size(); ++i) at[i] = static_cast<T*>(from[i]);
  return at;
}

// Commands and pipelines keep their lists right after themselves: the
// arena gives each ExtraRoom bytes beyond the node.
struct alignas(Node*) CommandNode : Node {
  CommandNode(size_t p, std::span<Node* const> args)
      : Node(NodeType::kCommand, p), count_(static_cast<uint32_t>(args.size())) {
    StoreList<Node>(args, this + 1);
  }
  static constexpr bool kListAfter = true;
  static size_t ExtraRoom(std::span<Node* const> args) { return args.size_bytes(); }
  // args()[0] is the operand or function.
  NodeList<Node> args() const { return {reinterpret_cast<Node* const*>(this + 1), count_}; }

 private:
  uint32_t count_;
};

struct alignas(Node*) PipeNode : Node {
  PipeNode(size_t p, bool assign, std::span<Node* const> decl, std::span<Node* const> cmds)
      : Node(NodeType::kPipe, p),
        is_assign(assign),
        decl_count_(static_cast<unsigned char>(decl.size())),
        cmds_count_(static_cast<uint32_t>(cmds.size())) {
    VariableNode** d = StoreList<VariableNode>(decl, this + 1);
    StoreList<CommandNode>(cmds, d + decl.size());
  }
  static constexpr bool kListAfter = true;
  static size_t ExtraRoom(bool, std::span<Node* const> decl, std::span<Node* const> cmds) {
    return decl.size_bytes() + cmds.size_bytes();
  }
  NodeList<VariableNode> decl() const {
    return {reinterpret_cast<VariableNode* const*>(this + 1), decl_count_};
  }
  NodeList<CommandNode> cmds() const {
    return {reinterpret_cast<CommandNode* const*>(reinterpret_cast<VariableNode* const*>(this + 1) +
                                                  decl_count_),
            cmds_count_};
  }
  bool is_assign;  // $x = ... rather than $x := ...

 private:
  unsigned char decl_count_;  // at most two: range $i, $x
  uint32_t cmds_count_;
};

struct ActionNode : Node {
  ActionNode(size_t p, PipeNode* pi) : Node(NodeType::kAction, p), pipe(pi) {}
  PipeNode* pipe;
};

struct FieldNode : Node {
  FieldNode(size_t p, FieldNames n) : Node(NodeType::kField, p), names(n) {}
  FieldNames names;  // without the first dot
};

struct ChainNode : Node {
  ChainNode(size_t p, Node* n, FieldNames f) : Node(NodeType::kChain, p), node(n), fields(f) {}
  Node* node;
  FieldNames fields;  // without the first dot
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string_view n, const Builtin* b)
      : Node(NodeType::kIdentifier, p), name(n), builtin(b) {}
  std::string_view name;
  const Builtin* builtin;
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  bool value;
};

struct NumberNode : Node {
  NumberNode(size_t p, std::string_view t) : Node(NodeType::kNumber, p), text(t) {}
  std::string_view text;
  bool is_char = false;  // written as a character constant
  Number number;
};

struct StringNode : Node {
  StringNode(size_t p, std::string_view q) : Node(NodeType::kString, p), quoted(q) {}
  static constexpr bool kOwnsHeap = true;
  std::string_view quoted;  // as written, with its quotes
  std::string text;         // the value
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p) : Node(t, p) {}
  PipeNode* pipe = nullptr;
  ListNode* list = nullptr;
  ListNode* else_list = nullptr;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(size_t p, std::string n, PipeNode* pi)
      : Node(NodeType::kTemplate, p), name(std::move(n)), pipe(pi) {}
  static constexpr bool kOwnsHeap = true;
  std::string name;
  PipeNode* pipe;  // may be null: the template gets no dot
};

// Owns every node of one parsed template, and their lists. Nodes and lists
// are carved out of large blocks (one allocation per block, not per node)
// and freed with them; only the destructors of the few nodes that hold
// memory of their own run.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (const Owner& o : owners_) o.destroy(o.node);
  }

  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= kAlign && !T::kListAfter);
    T* node = new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
    if constexpr (T::kOwnsHeap) {
      owners_.push_back({node, [](Node* n) { static_cast<T*>(n)->~T(); }});
    }
    return node;
  }

  // A node that keeps its list right after itself: T::ExtraRoom(args...)
  // bytes of room follow it.
  template <typename T, typename... Args>
  T* makeWithList(size_t pos, const Args&... args) {
    static_assert(alignof(T) <= kAlign && sizeof(T) % alignof(Node*) == 0);
    static_assert(T::kListAfter && !T::kOwnsHeap);
    return new (allocate(sizeof(T) + T::ExtraRoom(args...))) T(pos, args...);
  }

  // The list `items`, kept as it is.
  NodeList<Node> adopt(std::vector<Node*> items) {
    if (items.empty()) return {};
    adopted_.push_back(std::move(items));
    return adopted_.back();
  }

  // A list of the nodes `items`, each as a T.
  template <typename T>
  NodeList<T> list(std::span<Node* const> items) {
    if (items.empty()) return {};
    return {StoreList<T>(items, allocate(items.size_bytes())), items.size()};
  }

 private:
  static constexpr size_t kAlign = 8;          // no node nor list needs more
  static constexpr size_t kFirstBlock = 2048;  // a short quest fits in one
  static constexpr size_t kBlockSize = 65536;  // blocks double up to this

  void* allocate(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (left_ < n) {
      size_t size = blocks_.empty() ? kFirstBlock : std::min(kBlockSize, 2 * block_size_);
      size = std::max(size, n);  // a long list gets a block of its own
      blocks_.emplace_back(new std::byte[size]);
      block_size_ = std::min(size, kBlockSize);
      next_ = blocks_.back().get();
      left_ = size;
    }
    void* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  struct Owner {
    Node* node;
    void (*destroy)(Node*);
  };
  std::vector<Owner> owners_;                // the nodes whose destructors free something
  std::vector<std::vector<Node*>> adopted_;  // lists that stay where they were built
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t block_size_ = 0;
};

// Appends the node as it would be written in a template ({{if .A}}x{{end}},
// printf "%d" (len .B)); messages quote actions this way.
void AppendNodeString(const Node* node, std::string* out);
std::string NodeString(const Node* node);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_NODE_H_
