// The parse tree of a template. Nodes live in an arena owned by the parsed
// template and point at each other with plain pointers; their lists are in
// the arena too, so that freeing a tree is freeing its arena's blocks. Each
// node keeps the byte offset where it starts, and messages turn that into
// line and column.
#ifndef KELP_INTERNAL_TMPL_NODE_H_
#define KELP_INTERNAL_TMPL_NODE_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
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

// A node's list, in its tree's arena.
template <typename T>
using NodeList = std::pmr::vector<T>;
using ListMemory = std::pmr::memory_resource;

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  // Whether the node holds memory outside the arena, which only its
  // destructor frees; the arena runs the destructors of those alone.
  static constexpr bool kOwnsHeap = false;
  NodeType type;
  size_t pos;  // byte offset in the template text
};

struct ListNode : Node {
  ListNode(size_t p, ListMemory* a) : Node(NodeType::kList, p), nodes(a) {}
  NodeList<Node*> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string_view t) : Node(NodeType::kText, p), text(t) {}
  std::string_view text;
};

struct VariableNode : Node {
  VariableNode(size_t p, ListMemory* a) : Node(NodeType::kVariable, p), idents(a) {}
  NodeList<std::string_view> idents;  // "$x", then field names
};

struct CommandNode : Node {
  CommandNode(size_t p, ListMemory* a) : Node(NodeType::kCommand, p), args(a) {}
  NodeList<Node*> args;  // args[0] is the operand or function
};

struct PipeNode : Node {
  PipeNode(size_t p, ListMemory* a) : Node(NodeType::kPipe, p), decl(a), cmds(a) {}
  bool is_assign = false;        // $x = ... rather than $x := ...
  NodeList<VariableNode*> decl;  // variables declared or assigned
  NodeList<CommandNode*> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, PipeNode* pi) : Node(NodeType::kAction, p), pipe(pi) {}
  PipeNode* pipe;
};

struct FieldNode : Node {
  FieldNode(size_t p, ListMemory* a) : Node(NodeType::kField, p), idents(a) {}
  NodeList<std::string_view> idents;  // without the dots
};

struct ChainNode : Node {
  ChainNode(size_t p, Node* n, ListMemory* a) : Node(NodeType::kChain, p), node(n), fields(a) {}
  Node* node;
  NodeList<std::string_view> fields;  // without the dots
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
class Arena : public std::pmr::memory_resource {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() override {
    for (Node* n : owners_) n->~Node();
  }

  // A new node; one with lists gets the arena for them as its last
  // argument.
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= kAlign);
    void* at = allocate(sizeof(T));
    T* node;
    if constexpr (std::is_constructible_v<T, Args..., ListMemory*>) {
      node = new (at) T(std::forward<Args>(args)..., this);
    } else {
      node = new (at) T(std::forward<Args>(args)...);
    }
    if constexpr (T::kOwnsHeap) owners_.push_back(node);
    return node;
  }

 private:
  static constexpr size_t kAlign = 16;
  static constexpr size_t kFirstBlock = 2048;  // a short quest fits in one
  static constexpr size_t kBlockSize = 65536;  // blocks double up to this

  void* do_allocate(size_t n, size_t align) override {
    (void)align;  // at most kAlign: lists of pointers and views
    return allocate(n);
  }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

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
  std::vector<Node*> owners_;  // the nodes whose destructors free something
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
