#include "internal/json/pointer_sink.h"

#include <algorithm>
#include <charconv>

#include "internal/json/utf8.h"

namespace kelp::json {

PointerSink::PointerSink(const StringMap& pointers) {
  nodes_.emplace_back();  // the root: the body itself
  for (const auto& [out_key, pointer] : pointers) add(out_key, pointer);
}

// Splits the pointer at '/' into tokens, "~1" read as '/' and "~0" as '~'.
void PointerSink::add(std::string_view out_key, std::string_view pointer) {
  int node = 0;
  for (std::size_t at = 1;;) {
    const std::size_t slash = std::min(pointer.find('/', at), pointer.size());
    std::string token;
    bool bad = false;
    for (std::size_t i = at; i < slash; ++i) {
      if (pointer[i] != '~') {
        token.push_back(pointer[i]);
      } else if (i + 1 < slash && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token.push_back(pointer[++i] == '0' ? '~' : '/');
      } else {
        bad = true;
      }
    }
    int next = -1;
    for (int c : nodes_[node].children) {
      if (nodes_[c].token == token && nodes_[c].bad == bad) next = c;
    }
    if (next < 0) {
      next = static_cast<int>(nodes_.size());
      nodes_[node].children.push_back(next);
      nodes_.push_back(Node{std::move(token), bad, {}, {}, false, {}});
    }
    node = next;
    if (slash == pointer.size()) break;
    at = slash + 1;
  }
  nodes_[node].out_keys.push_back(out_key);
}

int PointerSink::child(int node, std::string_view token) const {
  for (int c : nodes_[node].children) {
    if (!nodes_[c].bad && nodes_[c].token == token) return c;
  }
  return -1;
}

int PointerSink::ValueNode(std::size_t depth) {
  if (depth == 0) return 0;
  if (depth > frames_.size()) return -1;
  Frame& f = frames_[depth - 1];
  if (!f.list) return f.child;
  // An element's position as a pointer writes it: decimal, no leading zero.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, f.index++);
  return child(f.node, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

void PointerSink::OnKey(std::size_t depth, std::string_view name) {
  Frame& f = frames_[depth - 1];
  f.child = child(f.node, name);
  // Member names with invalid UTF-8 match in their repaired form.
  if (f.child < 0 && !IsValidUtf8(name)) f.child = child(f.node, RepairUtf8(name));
}

void PointerSink::Begin(int node) {
  Node& n = nodes_[node];
  n.found = false;
  n.value.clear();
  n.too_long = 0;
  for (int c : n.children) Begin(c);
}

void PointerSink::Open(int node, std::size_t depth, bool list) {
  if (nodes_[node].children.empty() || depth != frames_.size() + 1) return;
  frames_.push_back(Frame{node, -1, 0, list});
}

void PointerSink::Set(int node, std::string_view text) {
  nodes_[node].found = true;
  nodes_[node].value.assign(text);
  nodes_[node].too_long = 0;
}

void PointerSink::Commit(PointerFinds* finds) const {
  for (const Node& n : nodes_) {
    for (const std::string_view key : n.out_keys) {
      if (n.too_long > 0) {
        finds->too_long[std::string(key)] = n.too_long;
      } else if (n.found) {
        finds->found.insert_or_assign(key, RepairUtf8(n.value));
      } else {
        finds->missing.emplace_back(key);
      }
    }
  }
  std::sort(finds->missing.begin(), finds->missing.end());
}

}  // namespace kelp::json
