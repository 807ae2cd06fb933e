// The plunder scan's part for rules whose response key is a JSON pointer
// ("/user/id", "/items/0/id"): which values of the body the pointers reach,
// followed down the containers as the scan reads them, and what each found.
#ifndef KELP_INTERNAL_JSON_POINTER_SINK_H_
#define KELP_INTERNAL_JSON_POINTER_SINK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/maps.h"
#include "internal/json/plunder_scan.h"

namespace kelp::json {

// The pointers as a tree of their tokens: a node is a place in the body
// that some pointer reaches or passes through, the root the body itself.
// The containers the scan is inside that lead to a node with children are
// "watched": their member names (or element positions) must be read.
class PointerSink {
 public:
  // `pointers`: out key -> pointer, each beginning with "/". The map must
  // outlive the sink.
  explicit PointerSink(const StringMap& pointers);

  bool empty() const { return nodes_.size() == 1; }
  // How many containers from the top down are watched.
  std::size_t WatchDepth() const { return frames_.size(); }

  // The node of the value that begins inside the container at `depth` (0:
  // the body itself), or -1 when no pointer reaches it. Counts the element
  // of a watched list.
  int ValueNode(std::size_t depth);
  // A member name was read in the watched object at `depth`.
  void OnKey(std::size_t depth, std::string_view name);
  // A member name too long for any pointer's token was read there.
  void OnUnknownKey(std::size_t depth) { frames_[depth - 1].child = -1; }
  // The value at `node` begins: what an earlier one there gave is
  // forgotten (of members of the same name, the last one counts).
  void Begin(int node);
  // Whether some pointer ends at `node`.
  bool Captures(int node) const { return !nodes_[node].out_keys.empty(); }
  // A container at `node` has opened, now `depth` deep: watched when a
  // pointer goes on below it.
  void Open(int node, std::size_t depth, bool list);
  // A container has closed, leaving `depth` open.
  void Close(std::size_t depth) {
    if (frames_.size() > depth) frames_.resize(depth);
  }
  // The value at `node`, as its text is stored.
  void Set(int node, std::string_view text);
  // The value at `node` was `size` bytes, too long to keep.
  void SetTooLong(int node, std::size_t size) {
    Set(node, {});
    nodes_[node].too_long = size;
  }

  // Fills *finds from what was found: a value (or the size of one too long
  // to keep) for each pointer that found one, else its out key among the
  // missing.
  void Commit(PointerFinds* finds) const;

 private:
  struct Node {
    std::string token;  // the member name or element position leading here
    bool bad = false;   // a token no value matches (a stray "~")
    std::vector<int> children;
    std::vector<std::string_view> out_keys;
    bool found = false;
    std::string value;
    std::size_t too_long = 0;  // the size of a value not kept, or 0
  };
  struct Frame {
    int node;
    int child;  // the node of the member being read, or -1
    uint64_t index;
    bool list;
  };

  void add(std::string_view out_key, std::string_view pointer);
  int child(int node, std::string_view token) const;

  std::vector<Node> nodes_;
  std::vector<Frame> frames_;
};

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_POINTER_SINK_H_
