// Splits a template text into tokens: text runs, the delimiters of actions
// with their trim marks applied, and the words inside actions. Comments are
// dropped here.
#ifndef KELP_INTERNAL_TMPL_LEXER_H_
#define KELP_INTERNAL_TMPL_LEXER_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/tmpl/token.h"

namespace kelp::tmpl {

struct LexResult {
  // The tokens in order. The last one is kEof, or kError when the text is
  // malformed; a parse that reaches the kError token reports `error`.
  std::vector<Token> tokens;
  Error error{""};
  // The text ended inside an action (the error says "unclosed action").
  bool unclosed_action = false;
};

// Tokenizes `text`. Token texts point into `text`, which must outlive them.
LexResult Lex(std::string_view text);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_LEXER_H_
