// The block-wise part of the plunder scan: where no rule reaches, JSON text
// is validated 64 bytes at a time (with SSE2 where the machine has it), so
// the strings and white space between tokens cost nothing and only the
// tokens are visited. Anything unusual is handed back to the scan's
// byte-wise states, which then decide as always.
#ifndef KELP_INTERNAL_JSON_BLOCK_SCAN_H_
#define KELP_INTERNAL_JSON_BLOCK_SCAN_H_

#include <cstddef>
#include <cstdint>

namespace kelp::json {

// Where the plunder scan is in the grammar of a JSON text.
enum class ScanState : uint8_t {
  kStart,       // before the first value
  kValue,       // a value must come
  kValueOrEnd,  // after '[': a value or ']'
  kKeyOrEnd,    // after '{': a name or '}'
  kKey,         // after ',' in an object: a name
  kColon,       // after a name
  kAfter,       // after a value: ',' or the end of its container
  kString,      // inside a string
  kEscape,      // after '\' in a string
  kHex,         // inside the four digits of "\u"
  kNumber,      // inside a number
  kLiteral,     // inside true, false or null
  kTrail,       // after the first value, where only white space may follow
  kDone,        // the first value is whole (and something followed, after kTrail)
  kFail,        // the first value is not an object, or not valid
};

// A block is read only where this many bytes are left: 64, and room after
// it for the longest number or literal check to look past its end.
inline constexpr std::ptrdiff_t kBlockRoom = 64 + 16;

// The open containers: '{' or '[' per level, the innermost at depth - 1.
struct ScanStack {
  char* open;
  std::size_t depth;
  std::size_t max_depth;  // deeper is invalid
  std::size_t floor;      // back to the caller once a close leaves fewer open
};

// Where the block-wise steps stopped.
struct BlockStop {
  const char* at;     // where the caller reads on
  ScanState state;    // what the grammar expects there (a token state)
  bool in_string;     // `at` is inside a string: a name when state is kColon
  const char* again;  // no block-wise steps before here: they stopped for a
                      // reason the caller must take first
};

// Validates from `p`, just after a value inside the containers of `stack`,
// a block of 64 bytes at a time while kBlockRoom bytes are left before
// `end`. Stops at a close that leaves fewer than stack->floor containers
// open (just after it, in kAfter), at the start of a block holding a
// backslash or a control byte that is no white space, or at a token the
// grammar does not take there (or the block's own depth limit); the caller's
// byte-wise states take over at `at` and decide. Keeps stack->depth.
BlockStop ScanBlocks(const char* p, const char* end, ScanStack* stack);

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_BLOCK_SCAN_H_
