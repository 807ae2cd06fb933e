// Runs parsed trees against a dot value, writing the expansion to a text
// buffer. Errors name the template, line and column, and the action that
// failed.
#ifndef KELP_INTERNAL_TMPL_EXEC_H_
#define KELP_INTERNAL_TMPL_EXEC_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/tmpl/output.h"
#include "internal/tmpl/parser.h"
#include "internal/tmpl/value.h"

namespace kelp::tmpl {

// How deeply execution may nest: template calls, plus the if, range, with
// and parenthesised pipelines inside them. A recursive template that never
// stops ends with an error here instead of overflowing the stack.
constexpr int kMaxExecDepth = 1000;

// How many actions, texts and commands one execution may evaluate: far
// beyond what a quest needs (ranging over a hold of a thousand entries takes
// tens of thousands), and it bounds the time of a template whose recursion
// branches out to well under a second.
constexpr size_t kMaxExecSteps = 1'000'000;

// How much text one execution may produce, counting both its output and
// the text its functions build on the way.
constexpr size_t kMaxExecBytes = size_t{256} << 20;

// The bounds of one execution; the defaults are the constants above.
struct ExecLimits {
  int max_depth = kMaxExecDepth;
  size_t max_steps = kMaxExecSteps;
  size_t max_bytes = kMaxExecBytes;
};

// A parsed template as execution sees it: its trees, and the name and source
// text it was parsed from, from which messages take line and column.
struct ParsedTemplate {
  const TreeSet& trees;
  std::string_view name;
  std::string_view text;
};

// Executes the tree `tree` of `parsed` with `dot` as its data, appending to
// *out. On failure what was written stays in *out and the status reads
// "template: NAME:LINE:COL: executing "TREE" at <ACTION>: what went wrong".
Status ExecuteTree(const ParsedTemplate& parsed, std::string_view tree, const Value& dot,
                   Output* out, const ExecLimits& limits = {});

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_EXEC_H_
