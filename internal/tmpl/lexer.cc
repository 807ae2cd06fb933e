/*
 * Turns a template's text into tokens on demand, one action at a time. Each step emits the text
 * before the next "{{", then lexes that action up to its closing delimiter, or drops it if it is a
 * comment. Inside an action a loop picks a scanner by the first byte, and the scanners share the
 * position pos_. A failure appends a kError token, records the message and passes false up the
 * call chain, after which later steps do nothing. Tokens are views into the source text, which
 * must outlive them.
 */
#include "internal/tmpl/lexer.h"

#include <cstdio>

#include "internal/base/unicode.h"

namespace kelp::tmpl {

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

// ASCII only: bytes from 0x80 up are decoded and classified in isAlphaNumericAt.
bool isAsciiNameByte(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Line feeds count as space, so an action may span lines and a trim mark removes blank lines too.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Keyword {
  std::string_view word;
  TokenKind kind;
};

// Compared with a whole word, so "iffy" stays an identifier. "true" and "false" are handled in
// lexIdentifier.
constexpr Keyword kKeywords[] = {
    {"block", TokenKind::kBlock},
    {"break", TokenKind::kBreak},
    {"continue", TokenKind::kContinue},
    {"define", TokenKind::kDefine},
    {"else", TokenKind::kElse},
    {"end", TokenKind::kEnd},
    {"if", TokenKind::kIf},
    {"nil", TokenKind::kNil},
    {"range", TokenKind::kRange},
    {"template", TokenKind::kTemplate},
    {"with", TokenKind::kWith},
};

// "U+007D '}'": how messages name a character.
std::string describeRune(char32_t r) {
  // Room for "U+", at most eight hex digits and the closing NUL.
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string s = buf;
  // A character that cannot be printed is named by its code alone: a line feed gives "U+000A".
  if (IsPrint(r)) {
    s += " '";
    AppendRune(r, &s);
    s += "'";
  }
  return s;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // False means the stream has ended, either with kEof or with kError, and the tokens this last
  // call appended still count. True does not promise a token: a comment at the very start of the
  // text adds none.
  bool step(std::vector<Token>* out) {
    if (done_) return false;
    out_ = out;
    done_ = !lexText();
    return !done_;
  }

  // Holds a message only once a kError token has been emitted; until then its text is empty.
  const Error& error() const { return error_; }
  bool unclosed_action() const { return unclosed_action_; }

 private:
  void emit(TokenKind kind, size_t start, size_t end) {
    out_->push_back(
        {kind, static_cast<uint32_t>(start), std::string_view(text_.data() + start, end - start)});
  }

  // Records the error and stops: returns false for the callers to pass up.
  // A name ended by a byte that may not follow it. Out of line: the
  // message is built only here, which keeps the names' own loop small.
  [[gnu::noinline, gnu::cold]] bool failBadCharacter() {
    return fail(pos_, "bad character " + describeRune(peekRune(pos_).rune));
  }

  // The error token has an empty text and only marks the place. The constant false lets a scanner
  // write "return fail(...)", and step then sets done_.
  bool fail(size_t pos, std::string message, bool unclosed_action = false) {
    out_->push_back({TokenKind::kError, static_cast<uint32_t>(pos), {}});
    error_ = Error(std::move(message));
    unclosed_action_ = unclosed_action;
    return false;
  }

  bool startsWith(size_t pos, std::string_view s) const {
    // Testing pos first keeps the unsigned subtraction from wrapping when pos lies past the end.
    if (pos > text_.size() || text_.size() - pos < s.size()) return false;
    for (size_t k = 0; k < s.size(); ++k) {
      if (text_[pos + k] != s[k]) return false;
    }
    return true;
  }
  // The space after '-' is required: "{{- 3}}" trims, while "{{-3}}" holds the number -3. The
  // marker is two bytes long, hence the steps of 2 elsewhere.
  bool hasLeftTrimMarker(size_t pos) const {
    return pos + 1 < text_.size() && text_[pos] == '-' && isSpace(text_[pos + 1]);
  }
  bool hasRightTrimMarker(size_t pos) const {
    return pos + 1 < text_.size() && isSpace(text_[pos]) && text_[pos + 1] == '-';
  }
  // Whether a closing delimiter starts at pos, and whether it trims.
  bool atRightDelim(size_t pos, bool* trim) const {
    // With a trim mark the delimiter starts at the space, so " -}}" is matched as a whole and the
    // braces stand at pos + 2.
    if (hasRightTrimMarker(pos) && startsWith(pos + 2, kRightDelim)) {
      *trim = true;
      return true;
    }
    *trim = false;
    return startsWith(pos, kRightDelim);
  }
  size_t skipSpace(size_t pos) const {
    while (pos < text_.size() && isSpace(text_[pos])) ++pos;
    return pos;
  }

  // Past the end the size is 0, which no real character has.
  DecodedRune peekRune(size_t pos) const {
    if (pos >= text_.size()) return {0, 0};
    return DecodeRune(text_, pos);
  }
  // Sets *size to the character's byte length whether or not it matches, but leaves it alone at
  // the end of the text.
  bool isAlphaNumericAt(size_t pos, size_t* size) const {
    if (pos >= text_.size()) return false;
    const auto c = static_cast<unsigned char>(text_[pos]);
    if (c < 0x80) {
      *size = 1;
      return isAsciiNameByte(c);
    }
    DecodedRune r = peekRune(pos);
    *size = r.size;
    return r.rune == '_' || IsLetter(r.rune) || IsDigit(r.rune);
  }
  // What may follow a name or a number: space, punctuation that separates
  // operands, the end of the text or the closing delimiter.
  bool atTerminator(size_t pos) const {
    // '=' is not in this list, so "$x:=1" lexes but "$x=1" is a bad character. '.' is, which lets
    // ".a.b" split into the fields ".a" and ".b".
    if (pos >= text_.size()) return true;
    switch (text_[pos]) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        return startsWith(pos, kRightDelim);
    }
  }

  // Emits the text up to the next action and lexes that action. Returns
  // false at the end of the text or on an error.
  bool lexText() {
    size_t x = text_.find(kLeftDelim, pos_);
    if (x == std::string_view::npos) {
      if (pos_ < text_.size()) emit(TokenKind::kText, pos_, text_.size());
      emit(TokenKind::kEof, text_.size(), text_.size());
      return false;
    }
    const size_t after_delim = x + kLeftDelim.size();
    const bool trim = hasLeftTrimMarker(after_delim);
    size_t text_end = x;
    // Trimming stops at pos_, so it cannot reach back into the previous action. "a \n{{- x}}"
    // leaves the text "a".
    if (trim) {
      while (text_end > pos_ && isSpace(text_[text_end - 1])) --text_end;
    }
    if (text_end > pos_) emit(TokenKind::kText, pos_, text_end);
    size_t p = after_delim + (trim ? 2 : 0);
    // Checked before kLeftDelim is emitted, so a comment leaves no tokens; the text before it is
    // already out, trimmed if marked.
    if (startsWith(p, kLeftComment)) return lexComment(x, p + kLeftComment.size());
    emit(TokenKind::kLeftDelim, x, p);
    pos_ = p;
    paren_depth_ = 0;
    return lexInsideAction();
  }

  bool lexComment(size_t start, size_t p) {
    size_t end = text_.find(kRightComment, p);
    if (end == std::string_view::npos) return fail(start, "unclosed comment");
    p = end + kRightComment.size();
    bool trim = false;
    if (!atRightDelim(p, &trim)) return fail(start, "comment ends before closing delimiter");
    p += (trim ? 2 : 0) + kRightDelim.size();
    if (trim) p = skipSpace(p);
    pos_ = p;
    return true;
  }

  bool lexInsideAction() {
    for (;;) {
      bool trim = false;
      // Must come before the space test, or the space of " -}}" would become a kSpace token and
      // the '-' the start of a number.
      if (atRightDelim(pos_, &trim)) return lexRightDelim(trim);
      // The one failure that sets unclosed_action; a quote or comment left open at the end of the
      // text does not.
      if (pos_ >= text_.size()) return fail(pos_, "unclosed action", /*unclosed_action=*/true);
      if (isSpace(text_[pos_])) {
        lexSpace();
      } else if (!lexItem()) {
        return false;
      }
    }
  }

  // The token covers only "}}", without the trim mark, whereas kLeftDelim includes its "- ". A
  // trim also skips the space that follows, so the next text run starts after it.
  bool lexRightDelim(bool trim) {
    if (paren_depth_ > 0) return fail(pos_, "unclosed left paren");
    size_t start = pos_ + (trim ? 2 : 0);
    emit(TokenKind::kRightDelim, start, start + kRightDelim.size());
    pos_ = start + kRightDelim.size();
    if (trim) pos_ = skipSpace(pos_);
    return true;
  }

  void lexSpace() {
    const size_t start = pos_;
    // In "x  -}}" the run is two spaces: the last is given back, one is emitted, and the next turn
    // of the loop sees " -}}". A single space before "-}}" never gets here, since lexInsideAction
    // tests the delimiter first.
    size_t end = skipSpace(pos_);
    // A space followed by "-}}" belongs to the closing delimiter.
    if (hasRightTrimMarker(end - 1) && startsWith(end + 1, kRightDelim)) {
      --end;
      if (end == start) return;
    }
    emit(TokenKind::kSpace, start, end);
    pos_ = end;
  }

  // The item inside an action that starts at pos_, by its first byte.
  bool lexItem() {
    // lexInsideAction has checked that pos_ is inside the text. `start` is a copy, so the ++pos_
    // within the emit calls cannot change it.
    const size_t start = pos_;
    const char c = text_[pos_];
    switch (c) {
      case '=':
        emit(TokenKind::kAssign, start, ++pos_);
        return true;
      case ':':
        if (!startsWith(pos_ + 1, "=")) return fail(start, "expected :=");
        pos_ += 2;
        emit(TokenKind::kDeclare, start, pos_);
        return true;
      case '|':
        emit(TokenKind::kPipe, start, ++pos_);
        return true;
      case '"':
        return lexQuote(start);
      case '`':
        return lexRawQuote(start);
      case '\'':
        return lexChar(start);
      case '$':
        ++pos_;
        return lexFieldOrVariable(start, TokenKind::kVariable);
      case '.':
        // ".5" is a number, ".x" a field and a lone "." the dot.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9') {
          return lexNumber(start);
        }
        ++pos_;
        return lexFieldOrVariable(start, TokenKind::kField);
      case '(':
        ++paren_depth_;
        emit(TokenKind::kLeftParen, start, ++pos_);
        return true;
      case ')':
        // A surplus ')' fails at once; a '(' left open is found in lexRightDelim.
        if (--paren_depth_ < 0) return fail(start, "unexpected right paren");
        emit(TokenKind::kRightParen, start, ++pos_);
        return true;
      default:
        return lexWordOrChar(start, c);
    }
  }

  // A number, a name or a single punctuation character.
  bool lexWordOrChar(size_t start, char c) {
    // Digits must be tested before names, because isAlphaNumericAt accepts them too. A sign always
    // starts a number here, even with no digits after it.
    if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return lexNumber(start);
    size_t size = 0;
    if (isAlphaNumericAt(pos_, &size)) return lexIdentifier(start);
    const auto uc = static_cast<unsigned char>(c);
    // Printable ASCII without a scanner of its own, such as ',', passes as kChar for the parser to
    // judge. Control characters and non-ASCII symbols fail.
    if (uc < 0x80 && uc >= 0x20 && uc < 0x7F) {
      emit(TokenKind::kChar, start, ++pos_);
      return true;
    }
    return fail(start, "unrecognized character in action: " + describeRune(peekRune(pos_).rune));
  }

  // A backslash only protects the next byte, so \" does not end the string. Whether the escape is
  // legal is not checked here; Unquote does that. The token keeps its quotes.
  bool lexQuote(size_t start) {
    size_t p = start + 1;
    for (;;) {
      if (p >= text_.size() || text_[p] == '\n') return fail(start, "unterminated quoted string");
      char c = text_[p++];
      if (c == '\\') {
        if (p >= text_.size() || text_[p] == '\n') return fail(start, "unterminated quoted string");
        ++p;
      } else if (c == '"') {
        break;
      }
    }
    emit(TokenKind::kString, start, p);
    pos_ = p;
    return true;
  }

  // Backslashes mean nothing here and line feeds are allowed, so the next backquote ends the
  // string.
  bool lexRawQuote(size_t start) {
    size_t end = text_.find('`', start + 1);
    if (end == std::string_view::npos) return fail(start, "unterminated raw quoted string");
    emit(TokenKind::kRawString, start, end + 1);
    pos_ = end + 1;
    return true;
  }

  // Finds the closing quote without counting characters: 'ab' and '' become tokens here, and
  // ParseCharConstant rejects them.
  bool lexChar(size_t start) {
    size_t p = start + 1;
    for (;;) {
      if (p >= text_.size() || text_[p] == '\n')
        return fail(start, "unterminated character constant");
      char c = text_[p++];
      if (c == '\\') {
        if (p >= text_.size() || text_[p] == '\n') {
          return fail(start, "unterminated character constant");
        }
        ++p;
      } else if (c == '\'') {
        break;
      }
    }
    emit(TokenKind::kCharConstant, start, p);
    pos_ = p;
    return true;
  }

  // After the '.' or '$' at `start`: the name that follows, if any.
  bool lexFieldOrVariable(size_t start, TokenKind kind) {
    // A bare "$" is still a kVariable, but a bare "." becomes kDot instead of kField.
    if (atTerminator(pos_)) {
      emit(kind == TokenKind::kVariable ? TokenKind::kVariable : TokenKind::kDot, start, pos_);
      return true;
    }
    skipName();
    if (!atTerminator(pos_)) return failBadCharacter();
    emit(kind, start, pos_);
    return true;
  }

  // Steps over the letters, digits and '_' at pos_, ASCII ones a byte at
  // a time without decoding.
  void skipName() {
    for (size_t size = 0; pos_ < text_.size();) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x80) {
        if (!isAsciiNameByte(c)) return;
        ++pos_;
      } else if (isAlphaNumericAt(pos_, &size)) {
        pos_ += size;
      } else {
        return;
      }
    }
  }

  // Keywords are recognized only for bare words: ".end" goes through lexFieldOrVariable and stays
  // a field.
  bool lexIdentifier(size_t start) {
    skipName();
    if (!atTerminator(pos_)) return failBadCharacter();
    std::string_view word = text_.substr(start, pos_ - start);
    TokenKind kind = TokenKind::kIdentifier;
    for (const Keyword& k : kKeywords) {
      if (k.word == word) kind = k.kind;
    }
    if (word == "true" || word == "false") kind = TokenKind::kBool;
    emit(kind, start, pos_);
    return true;
  }

  // Takes at most one byte. Callers ignore the result where that part of a number is optional.
  bool accept(std::string_view valid) {
    if (pos_ < text_.size() && valid.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  void acceptRun(std::string_view valid) {
    while (accept(valid)) {
    }
  }

  // Scans a number loosely (the parser checks it properly): sign, base
  // prefix, digits with '_', fraction, exponent, imaginary 'i'.
  bool scanNumber() {
    accept("+-");
    std::string_view digits = "0123456789_";
    bool hex = false;
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
        hex = true;
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // Eleven characters means the decimal set is still in use. Hex digits include 'e', so a hex
    // number takes its exponent after 'p' instead.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (hex && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");
    size_t size = 0;
    // A letter or digit right after the number spoils it. It is consumed so that the message shows
    // it: "0b12" stops at '2' and is reported whole.
    if (isAlphaNumericAt(pos_, &size)) {
      pos_ += size;
      return false;
    }
    return true;
  }

  bool lexNumber(size_t start) {
    pos_ = start;
    if (!scanNumber()) return fail(start, badNumber(start));
    // For "1+2i" the first scan stops at '+' and the second takes "+2i". "1-2" fails here, as it
    // does not end in 'i'.
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      // A complex constant: 1+2i, with no spaces, ending in 'i'.
      if (!scanNumber() || text_[pos_ - 1] != 'i') return fail(start, badNumber(start));
      emit(TokenKind::kComplex, start, pos_);
      return true;
    }
    emit(TokenKind::kNumber, start, pos_);
    return true;
  }

  // Quotes up to wherever scanNumber left pos_, so it must be called before pos_ moves again.
  std::string badNumber(size_t start) const {
    std::string s = "bad number syntax: \"";
    s.append(text_.substr(start, pos_ - start));
    s += '"';
    return s;
  }

  std::string_view text_;
  // The first byte not yet consumed. Between steps it stands just past the last action, and past
  // any space its right trim removed.
  size_t pos_ = 0;
  int paren_depth_ = 0;
  std::vector<Token>* out_ = nullptr;  // where this step's tokens go
  bool done_ = false;
  Error error_{""};
  bool unclosed_action_ = false;
};

}  // namespace

struct TokenStream::State {
  Lexer lexer;
};

// Nothing is lexed until the first Step. Only a view of `text` is kept, so the text must outlive
// the stream.
TokenStream::TokenStream(std::string_view text) : state_(new State{Lexer(text)}) {}
TokenStream::~TokenStream() = default;

bool TokenStream::Step(std::vector<Token>* out) { return state_->lexer.step(out); }
const Error& TokenStream::error() const { return state_->lexer.error(); }
bool TokenStream::unclosed_action() const { return state_->lexer.unclosed_action(); }

}  // namespace kelp::tmpl
