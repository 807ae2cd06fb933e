// The tokens of the template language. Each token keeps its byte offset in
// the template text; line numbers are counted only when a message needs one.
#ifndef KELP_INTERNAL_TMPL_TOKEN_H_
#define KELP_INTERNAL_TMPL_TOKEN_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelp::tmpl {

enum class TokenKind : unsigned char {
  kError,         // a lexical error; the lexer's message says which
  kEof,           // end of the text
  kText,          // plain text outside actions
  kLeftDelim,     // {{ (or {{- )
  kRightDelim,    // }} (or -}})
  kSpace,         // a run of spaces, tabs and line breaks inside an action
  kChar,          // any other printable ASCII character: , @ ! ...
  kAssign,        // =
  kDeclare,       // :=
  kPipe,          // |
  kLeftParen,     // (
  kRightParen,    // )
  kString,        // "quoted text"
  kRawString,     // `raw text`
  kCharConstant,  // 'a'
  kNumber,        // 42, 0x1F, 1.5e3, 2i
  kComplex,       // 1+2i
  kBool,          // true, false
  kDot,           // .
  kField,         // .Name
  kVariable,      // $ or $name
  kIdentifier,    // a function name
  // Keywords.
  kBlock,     // block
  kBreak,     // break
  kContinue,  // continue
  kDefine,    // define
  kElse,      // else
  kEnd,       // end
  kIf,        // if
  kNil,       // nil
  kRange,     // range
  kTemplate,  // template
  kWith,      // with
};

struct Token {
  TokenKind kind;
  // Byte offset of the token in the template text; the parser takes no
  // text longer than 32 bits reach.
  uint32_t pos;
  std::string_view text;  // the token's bytes (for kText, after trimming)
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_TOKEN_H_
