#include "internal/json/diagnose.h"

#include <optional>
#include <vector>

#include "internal/base/unicode.h"
#include "internal/json/grammar.h"

namespace kelp::json {
namespace {

struct Problem {
  std::string what;  // "is not valid JSON: expected ':'"
  std::size_t at;    // byte offset the position is given for
};

// "line L, column C" of byte `at`: lines end at line feeds, columns count
// characters (every byte that does not continue a UTF-8 sequence).
std::string position(std::string_view text, std::size_t at) {
  // An offset equal to the size is kept: it names the place just after the last character, where
  // texts that end too early are reported.
  if (at > text.size()) at = text.size();
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A quoted member name for a message, with control bytes and invalid UTF-8
// escaped so that the file's bytes cannot reach the terminal as they are.
std::string quoted(std::string_view raw) {
  std::string out;
  AppendQuoted(raw, /*ascii_only=*/false, &out);
  return out;
}

class Checker {
 public:
  Checker(std::string_view text, Shape shape) : t_(text), shape_(shape) {}

  std::optional<Problem> Run() {
    skipSpace();
    // Must come before checkTop, which reads the byte at i_ without a bounds check.
    if (i_ == t_.size()) return std::nullopt;  // empty: an empty file
    if (!checkTop()) return problem_;
    if (!value()) return problem_;
    // For "{} x" a ship is refused at offset 3, while a hold passes because its check ends with
    // the first value.
    if (shape_ == Shape::kShip) {
      skipSpace();
      if (i_ < t_.size()) {
        syntax("text after the JSON value");
        return problem_;
      }
    }
    return std::nullopt;
  }

 private:
  enum class Container { kObject, kArray };

  // The kind of value that starts at i_, for messages.
  std::string_view kindHere() const {
    switch (t_[i_]) {
      case '{':
        return "an object";
      case '[':
        return "a list";
      case '"':
        return "a string";
      case 't':
      case 'f':
        return "a boolean";
      case 'n':
        return "null";
      default:
        return "a number";
    }
  }
  // Whether a value can start at i_: a literal only when it is whole.
  bool startsValue() const {
    // Needs i_ inside the text. A literal cut short, such as "tru", is no match because substr
    // stops at the end of the text.
    const char c = t_[i_];
    if (c == 't') return t_.substr(i_, 4) == "true";
    if (c == 'f') return t_.substr(i_, 5) == "false";
    if (c == 'n') return t_.substr(i_, 4) == "null";
    return c == '{' || c == '[' || c == '"' || c == '-' || isDigit(c);
  }

  bool checkTop() {
    if (!startsValue()) return fail("is not valid JSON: expected a value", i_);
    if (t_[i_] == '{' || t_[i_] == 'n') return true;  // null is checked as a literal
    const char* what = shape_ == Shape::kShip ? "is not a JSON object: found "
                                              : "is not a JSON object of strings: found ";
    return fail(std::string(what).append(kindHere()), i_);
  }

  // A hold member must be a string; `name` is its raw name.
  bool checkMember(std::string_view name) {
    // A stack of one means the member belongs to the top-level object; deeper members may hold any
    // kind. A byte that starts no value passes here, so that value() reports it as a syntax error
    // instead of a wrong kind.
    if (shape_ != Shape::kHold || stack_.size() != 1 || t_[i_] == '"' || !startsValue()) {
      return true;
    }
    return fail(std::string("is not a JSON object of strings: the value of ")
                    .append(quoted(name))
                    .append(" is ")
                    .append(kindHere()),
                i_);
  }

  // Where the walk of a value goes next.
  enum class Step {
    kFailed,  // problem_ says why
    kValue,   // a value starts at i_ (after white space)
    kDone,    // the whole value ended
  };

  // One whole value from i_, containers walked with an explicit stack.
  bool value() {
    for (;;) {
      const Step step = startValue();
      if (step == Step::kFailed) return false;
      if (step == Step::kDone) return true;
    }
  }

  // A value from i_: a scalar whole and what follows it, or a container's
  // opening up to its first element.
  Step startValue() {
    skipSpace();
    if (i_ == t_.size()) return stop("the text ends where a value should be");
    const char c = t_[i_];
    if (c == '{' || c == '[') return open(c == '{' ? Container::kObject : Container::kArray);
    bool ok = false;
    if (c == '"') {
      ok = string(nullptr);
    } else if (c == '-' || isDigit(c)) {
      ok = number();
    } else {
      ok = literal();
    }
    return ok ? afterValue() : Step::kFailed;
  }

  // The bracket at i_ and what follows it: the container's end and what
  // follows that when it is empty, else the start of its first element.
  Step open(Container kind) {
    if (stack_.size() == kMaxDepth) return stop("nesting deeper than 10000 levels");
    stack_.push_back(kind);
    ++i_;
    skipSpace();
    const bool object = kind == Container::kObject;
    if (i_ < t_.size() && t_[i_] == (object ? '}' : ']')) {
      ++i_;
      stack_.pop_back();
      return afterValue();
    }
    if (object) return member(/*first=*/true) ? Step::kValue : Step::kFailed;
    if (i_ == t_.size()) return stop("the text ends where a value should be");
    if (!startsValue()) return stop("expected a value or ']'");
    return Step::kValue;
  }

  // After a value: the ends of the containers it closes, then the next
  // element of the one it is in.
  Step afterValue() {
    for (;;) {
      if (stack_.empty()) return Step::kDone;
      skipSpace();
      const bool object = stack_.back() == Container::kObject;
      if (i_ == t_.size()) return stop("the text ends inside " + kindName(object));
      if (t_[i_] != (object ? '}' : ']')) return nextElement(object);
      ++i_;
      stack_.pop_back();
    }
  }

  // The comma at i_ and the start of the element after it.
  Step nextElement(bool object) {
    if (t_[i_] != ',') return stop(object ? "expected ',' or '}'" : "expected ',' or ']'");
    ++i_;
    if (object) return member(/*first=*/false) ? Step::kValue : Step::kFailed;
    skipSpace();
    if (i_ < t_.size() && !startsValue()) return stop("expected a value");
    return Step::kValue;
  }

  static std::string kindName(bool object) { return object ? "an object" : "a list"; }

  // A member name and its colon; leaves i_ at the member's value.
  bool member(bool first) {
    skipSpace();
    if (i_ == t_.size()) return syntax("the text ends inside an object");
    if (t_[i_] != '"') return syntax(first ? "expected '\"' or '}'" : "expected '\"'");
    std::string_view name;
    if (!string(&name)) return false;
    skipSpace();
    if (i_ == t_.size()) return syntax("the text ends inside an object");
    if (t_[i_] != ':') return syntax("expected ':'");
    ++i_;
    skipSpace();
    if (i_ == t_.size()) return syntax("the text ends where a value should be");
    return checkMember(name);
  }

  bool string(std::string_view* raw) {
    const std::size_t start = ++i_;
    for (;;) {
      if (i_ == t_.size()) return syntax("the text ends inside a string");
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') break;
      if (c < 0x20) return syntax("control character in a string");
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (i_ + 1 == t_.size()) return syntax("the text ends inside a string");
      const char e = t_[i_ + 1];
      if (e == 'u') {
        for (std::size_t k = i_ + 2; k < i_ + 6; ++k) {
          if (k >= t_.size() || hexValue(t_[k]) < 0) return syntax("invalid \\u escape");
        }
        i_ += 6;
      } else if (isEscapeLetter(e)) {
        i_ += 2;
      } else {
        return syntax("invalid escape");
      }
    }
    if (raw != nullptr) *raw = t_.substr(start, i_ - start);
    ++i_;
    return true;
  }

  // Errors give the number's first byte, not the byte that broke it, hence the saved start.
  bool number() {
    const std::size_t start = i_;
    if (t_[i_] == '-') ++i_;
    if (i_ == t_.size() || !isDigit(t_[i_])) return failAt("invalid number", start);
    // Nothing but a fraction or exponent may follow a leading zero. In "[01]" the number ends
    // after the 0, and value() then reports "expected ',' or ']'" at column 3.
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ == t_.size() || !isDigit(t_[i_])) return failAt("invalid number", start);
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ == t_.size() || !isDigit(t_[i_])) return failAt("invalid number", start);
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
    }
    return true;
  }

  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (t_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    // value() sends every byte that opens no other kind here, so this also covers stray
    // punctuation.
    return syntax("expected a value");
  }

  void skipSpace() {
    while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
  }

  bool syntax(std::string reason) { return failAt(std::move(reason), i_); }
  Step stop(std::string reason) {
    syntax(std::move(reason));
    return Step::kFailed;
  }
  bool failAt(std::string reason, std::size_t at) {
    return fail("is not valid JSON: " + std::move(reason), at);
  }
  bool fail(std::string what, std::size_t at) {
    problem_ = Problem{std::move(what), at};
    return false;
  }

  std::string_view t_;
  Shape shape_;
  std::size_t i_ = 0;
  // Containers open around i_, innermost last; empty before the top-level value and again once it
  // is complete.
  std::vector<Container> stack_;
  std::optional<Problem> problem_;
};

}  // namespace

std::string Diagnose(std::string_view text, Shape shape, std::size_t fallback_at) {
  std::optional<Problem> p = Checker(text, shape).Run();
  if (!p) {
    // Without a known stopping point, the end of the text is given as the position.
    return "is not valid JSON at " +
           position(text, fallback_at == std::string_view::npos ? text.size() : fallback_at);
  }
  return p->what + " at " + position(text, p->at);
}

}  // namespace kelp::json
