// Splits a template text into tokens: text runs, the delimiters of actions
// with their trim marks applied, and the words inside actions. Comments are
// dropped here.
#ifndef KELP_INTERNAL_TMPL_LEXER_H_
#define KELP_INTERNAL_TMPL_LEXER_H_

#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/tmpl/token.h"

namespace kelp::tmpl {

// Tokenizes a text a step at a time, so that a long template never holds
// all of its tokens at once: each step lexes one run of text and the action
// or comment after it. Token texts point into the text, which must outlive
// them.
class TokenStream {
 public:
  explicit TokenStream(std::string_view text);
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;
  ~TokenStream();

  // Appends the next step's tokens to *out (none for a comment); false
  // once the last token, kEof or kError when the text is malformed, is
  // out. A parse that reaches the kError token reports error().
  bool Step(std::vector<Token>* out);

  const Error& error() const;
  // The text ended inside an action (the error says "unclosed action").
  bool unclosed_action() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_LEXER_H_
