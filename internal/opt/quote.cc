/*
 * Quotes text through AppendQuoted, with room reserved for the two quotes.
 */
#include "internal/opt/quote.h"

#include "internal/base/unicode.h"

namespace kelp::opt {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(s, /*ascii_only=*/false, &out);
  return out;
}

}  // namespace kelp::opt
