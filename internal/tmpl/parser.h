// Builds the parse trees of one template text: the main tree and every tree
// named by define or block. Syntax errors, unknown functions and undefined
// variables are found here, before anything runs.
#ifndef KELP_INTERNAL_TMPL_PARSER_H_
#define KELP_INTERNAL_TMPL_PARSER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/tmpl/node.h"

namespace kelp::tmpl {

// How deeply actions may nest (if in range in with ..., parentheses inside
// parentheses). Real templates stay in single figures; the bound keeps a
// hostile text from exhausting the stack.
constexpr int kMaxParseDepth = 1000;

// Template name -> root of its tree.
using TreeSet = std::map<std::string, ListNode*, std::less<>>;

// Parses `text` as the template `name`, allocating nodes in *arena and
// adding every tree to *trees. `text` must outlive the nodes (they point into
// it). Errors read "template: NAME:LINE: what went wrong".
Status ParseTemplate(std::string_view name, std::string_view text, Arena* arena, TreeSet* trees);

// Whether a tree holds nothing but white space: such a definition never
// replaces another of the same name.
bool IsEmptyTree(const Node* node);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_PARSER_H_
