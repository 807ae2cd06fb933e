/*
 * Renders template values as text in the style of Go's fmt package, for plain printing, printing
 * with a newline and format strings. The functions at the end each put a Printer on the caller's
 * string and append to what it already holds. For a format, printf copies literal text and
 * printDirective reads one directive into the shared flags f_, which printArg and the fmt helpers
 * then obey; a fmt helper that changes a flag puts it back before it returns. printValue picks the
 * helper by kind and calls itself for elements, with depth counting the nesting. Text leaves
 * through write and writePadding, which stop for good at a size limit. Mistakes in a format become
 * %! text in the output and are not failures.
 */
#include "internal/tmpl/format.h"

#include <cstdint>
#include <vector>

#include "internal/base/unicode.h"
#include "internal/tmpl/float_format.h"
#include "internal/tmpl/record.h"

namespace kelp::tmpl {

namespace {

constexpr int kMaxWidth = 1000000;  // widths and precisions from here up are refused

// The bounds are exclusive on both sides, so -999999 to 999999 pass. Negative values matter
// because a '*' width may be negative.
bool tooLarge(int64_t x) { return !(-kMaxWidth < x && x < kMaxWidth); }

// Whether s can stand between backquotes unchanged. A raw string has no escapes, so a backquote, a
// control character other than tab, or a byte that is not valid UTF-8 rules it out, and fmtQ falls
// back to the escaped form. A newline also counts as a control character here.
bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    i += r.size;
    // U+FFFD written out properly takes three bytes and is accepted here; the same rune decoded
    // from a single byte marks broken input and is refused below.
    if (r.size > 1) {
      if (r.rune == 0xFEFF) return false;  // an invisible byte-order mark
      continue;
    }
    if (r.rune == kRuneError) return false;
    if ((r.rune < ' ' && r.rune != '\t') || r.rune == '`' || r.rune == 0x7F) return false;
  }
  return true;
}

// The state of one directive. printDirective starts from a fresh copy, so nothing carries over
// from the directive before it. A width or precision counts only when its present flag is set,
// since 0 is also a legal value.
struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v
  bool sharp_v = false;  // %#v
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

class Printer {
 public:
  // The limit is measured from the length out has now, so text the caller already put there does
  // not use up the allowance.
  explicit Printer(std::string* out) : out_(out), limit_(out->size() + kMaxFormatted) {}

  bool ok() const { return !overflow_; }

  // With ln, a space goes between all operands and a newline ends the text. Without it, a space
  // goes only between two neighbours that are both not strings: "a", 1, 2, "b" gives a1 2b.
  void print(std::span<const Value> args, bool ln) {
    bool prev_string = false;
    for (size_t i = 0; i < args.size() && !overflow_; ++i) {
      const bool is_string = args[i].kind() == Kind::kString;
      if (i > 0 && (ln || (!is_string && !prev_string))) writeByte(' ');
      f_ = Flags();
      printArg(args[i], 'v');
      prev_string = is_string;
    }
    if (ln) writeByte('\n');
  }

  void printf(std::string_view format, std::span<const Value> args);

  // Prints one whole operand. Nil and %T are settled here because they do not depend on a kind's
  // own verbs; the rest starts in printValue at depth 0. The type name goes through fmtS, so %T
  // obeys width and precision.
  void printArg(const Value& v, char32_t verb) {
    if (v.is_nil()) {
      if (verb == 'T' || verb == 'v') {
        padString("<nil>");
      } else {
        badVerb(verb, v);
      }
      return;
    }
    if (verb == 'T') {
      fmtS(TypeName(v));
      return;
    }
    printValue(v, verb, 0);
  }

 private:
  // A piece is written whole or not at all, so the output can end short of the limit. Once
  // overflow_ is set, later pieces are dropped even if they would fit, which keeps the result a
  // plain prefix with no gaps.
  void write(std::string_view s) {
    if (overflow_ || out_->size() + s.size() > limit_) {
      overflow_ = true;
      return;
    }
    out_->append(s);
  }
  void writeByte(char c) { write(std::string_view(&c, 1)); }
  // Fills with zeros whenever f_.zero is set, so a caller that wants spaces must clear that flag
  // first. A count of zero or less, as when the text is wider than its field, writes nothing.
  void writePadding(int n) {
    if (n <= 0) return;
    if (overflow_ || out_->size() + n > limit_) {
      overflow_ = true;
      return;
    }
    out_->append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  // Writes s within the field width, padding on the left or (with '-') on
  // the right; the width counts characters, not bytes.
  void pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      write(s);
      return;
    }
    const int width = f_.wid - static_cast<int>(RuneCount(s));
    if (!f_.minus) {
      writePadding(width);
      write(s);
    } else {
      write(s);
      writePadding(width);
    }
  }
  void padString(std::string_view s) { pad(s); }

  // Cuts s to f_.prec characters, stepping by decoded runes so that a multi-byte character is
  // never split.
  std::string_view truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    size_t i = 0;
    for (int n = 0; i < s.size() && n < f_.prec; ++n) i += DecodeRune(s, i).size;
    return s.substr(0, i);
  }

  void fmtS(std::string_view s) { padString(truncate(s)); }

  // The precision cuts the text before quoting, so quotes and escapes are not counted: %.2q of
  // hello gives "he". With '#' the backquoted form is used when the text allows it.
  void fmtQ(std::string_view s) {
    s = truncate(s);
    std::string q;
    if (f_.sharp && canBackquote(s)) {
      q.reserve(s.size() + 2);
      q.push_back('`');
      q.append(s);
      q.push_back('`');
    } else {
      AppendQuoted(s, f_.plus, &q);
    }
    padString(q);
  }

  // Hex of each byte: %x, with ' ' between bytes and '#' for 0x prefixes.
  void fmtSbx(std::string_view s, std::string_view digits) {
    // The precision limits how many input bytes are read, not how many hex digits are written.
    size_t length = s.size();
    if (f_.prec_present && static_cast<size_t>(f_.prec) < length) length = f_.prec;
    // The final size is worked out first because left padding must go out before the text. For
    // three bytes it is 6 plain, 8 with '#' (one prefix), 8 with ' ' (two gaps), and 14 with both,
    // as each byte then has its own prefix: 0xab 0xcd 0xef.
    size_t width = 2 * length;
    if (width > 0) {
      if (f_.space) {
        if (f_.sharp) width *= 2;
        width += length - 1;
      } else if (f_.sharp) {
        width += 2;
      }
    } else {
      // With no bytes to show there is no 0x prefix either, only the padding.
      if (f_.wid_present) writePadding(f_.wid);
      return;
    }
    if (f_.wid_present && static_cast<size_t>(f_.wid) > width && !f_.minus) {
      writePadding(f_.wid - static_cast<int>(width));
    }
    std::string buf;
    buf.reserve(width);
    if (f_.sharp) {
      buf.push_back('0');
      buf.push_back(digits[16]);
    }
    for (size_t i = 0; i < length; ++i) {
      if (f_.space && i > 0) {
        buf.push_back(' ');
        if (f_.sharp) {
          buf.push_back('0');
          buf.push_back(digits[16]);
        }
      }
      const auto c = static_cast<unsigned char>(s[i]);
      buf.push_back(digits[c >> 4]);
      buf.push_back(digits[c & 15]);
    }
    write(buf);
    if (f_.wid_present && static_cast<size_t>(f_.wid) > width && f_.minus) {
      writePadding(f_.wid - static_cast<int>(width));
    }
  }

  // Formats u in base, which is 2, 8, 10 or 16 here. A signed value arrives as its 64-bit pattern
  // and is_signed says how to read it. Zero padding is turned into a minimum digit count so that
  // sign and prefix land in front of the zeros. For %06d of -42 the count is 5 after the sign's
  // place is taken off, the buffer grows as 24000-, and reversed it reads -00042.
  void fmtIntegerBase(uint64_t u, int base, bool is_signed, char32_t verb,
                      std::string_view digits) {
    const bool negative = is_signed && static_cast<int64_t>(u) < 0;
    // Negating in unsigned arithmetic is defined for all values, including the smallest int64_t,
    // whose magnitude does not fit the signed type.
    if (negative) u = 0 - u;
    int prec = 0;
    if (f_.prec_present) {
      prec = f_.prec;
      if (prec == 0 && u == 0) {
        // Precision 0 prints nothing for zero, but still pads.
        const bool old_zero = f_.zero;
        f_.zero = false;
        writePadding(f_.wid);
        f_.zero = old_zero;
        return;
      }
    } else if (f_.zero && !f_.minus && f_.wid_present) {
      prec = f_.wid;
      if (negative || f_.plus || f_.space) --prec;  // room for the sign
    }
    std::string buf;  // built backwards
    // Beyond the padded digits there must be room for up to 64 binary digits, a two-character
    // prefix and a sign.
    buf.reserve(static_cast<size_t>(prec) + 70);
    // The body runs at least once, so zero still yields one digit.
    do {
      buf.push_back(digits[u % base]);
      u /= base;
    } while (u != 0);
    while (static_cast<int>(buf.size()) < prec) buf.push_back('0');
    if (f_.sharp) {
      // Prefixes are appended reversed, as the buffer is turned round later: b0 comes out as 0b.
      switch (base) {
        case 2:
          buf.append("b0");
          break;
        case 8:
          // The last element is the leading digit, so an octal number that already starts with 0,
          // from padding or because it is zero, gets no second one.
          if (buf.back() != '0') buf.push_back('0');
          break;
        case 16:
          buf.push_back(digits[16]);
          buf.push_back('0');
          break;
        default:
          break;
      }
    }
    if (verb == 'O') buf.append("o0");
    if (negative) {
      buf.push_back('-');
    } else if (f_.plus) {
      buf.push_back('+');
    } else if (f_.space) {
      buf.push_back(' ');
    }
    std::string forward(buf.rbegin(), buf.rend());
    const bool old_zero = f_.zero;
    f_.zero = false;  // zero padding was done above, as precision
    pad(forward);
    f_.zero = old_zero;
  }

  // Hex with the prefix chosen by the caller instead of the directive. It is needed because
  // printVerb moves '#' into sharp_v for %#v, leaving f_.sharp off. The old value is put back
  // since fmtBytes calls this once per byte.
  void fmt0x64(uint64_t u, bool leading0x) {
    const bool sharp = f_.sharp;
    f_.sharp = leading0x;
    fmtIntegerBase(u, 16, false, 'v', kLowerDigits);
    f_.sharp = sharp;
  }

  void fmtC(uint64_t c) {
    // The range is tested on all 64 bits before narrowing; otherwise a large number could lose its
    // high bits and turn into an ordinary character. Negative ints arrive as huge values and so
    // become kRuneError too.
    char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
    std::string s;
    AppendRune(r, &s);
    pad(s);
  }

  void fmtQc(uint64_t c) {
    char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
    // Some values within range are still not valid characters, and these are also replaced before
    // escaping.
    if (!ValidRune(r)) r = kRuneError;
    std::string s = "'";
    AppendEscapedRune(r, '\'', f_.plus, &s);
    s.push_back('\'');
    pad(s);
  }

  // Writes U+ and at least four upper-case hex digits, so 0x41 gives U+0041, and with '#' U+0041
  // 'A' if the character is printable. A precision can raise the digit count but not lower it. The
  // zero flag is cleared around pad because zeros in front of the U would garble the form.
  void fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f_.prec_present && f_.prec > 4) prec = f_.prec;
    std::string hex;
    uint64_t x = u;
    do {
      hex.push_back(kUpperDigits[x & 15]);
      x >>= 4;
    } while (x != 0);
    while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
    std::string s = "U+";
    s.append(hex.rbegin(), hex.rend());
    if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
      s.append(" '");
      AppendRune(static_cast<char32_t>(u), &s);
      s.push_back('\'');
    }
    const bool old_zero = f_.zero;
    f_.zero = false;
    pad(s);
    f_.zero = old_zero;
  }

  // Chooses base and digits by verb. u holds the bits of the value, and v is passed along only so
  // that badVerb can name its type and print it.
  void fmtInteger(uint64_t u, bool is_signed, char32_t verb, const Value& v) {
    switch (verb) {
      case 'v':
        // Under %#v an unsigned value prints as hex with 0x, while a signed one stays decimal.
        if (f_.sharp_v && !is_signed) {
          fmt0x64(u, true);
        } else {
          fmtIntegerBase(u, 10, is_signed, verb, kLowerDigits);
        }
        return;
      case 'd':
        fmtIntegerBase(u, 10, is_signed, verb, kLowerDigits);
        return;
      case 'b':
        fmtIntegerBase(u, 2, is_signed, verb, kLowerDigits);
        return;
      case 'o':
      case 'O':
        fmtIntegerBase(u, 8, is_signed, verb, kLowerDigits);
        return;
      case 'x':
        fmtIntegerBase(u, 16, is_signed, verb, kLowerDigits);
        return;
      case 'X':
        fmtIntegerBase(u, 16, is_signed, verb, kUpperDigits);
        return;
      case 'c':
        fmtC(u);
        return;
      case 'q':
        fmtQc(u);
        return;
      case 'U':
        fmtUnicode(u);
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  // The alternate form ('#') of a formatted float `num` (its sign first):
  // the decimal point always, and for %g and %x the trailing zeros.
  static void keepPoint(char verb, int prec, std::string* out) {
    std::string& num = *out;
    int digits = 0;
    if (verb == 'g' || verb == 'G' || verb == 'x' || verb == 'X') {
      // For these verbs digits is how many places are still to be filled. For the others it stays
      // 0, so only a missing point is added: %#.0f of 3 gives 3. with the point kept.
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    // Starts after the sign and counts down from the first nonzero digit, since leading zeros are
    // not significant. For %#g of 1.5 the count goes from 6 to 4, and four zeros are added:
    // 1.50000.
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // The exponent is set aside so that point and zeros go before it: 1e+21 becomes 1.00000e+21.
      // In hexadecimal e is a digit, and only p starts the exponent.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // A lone 0 was not counted by the loop, but it does take one place: %#g of 0 gives 0.00000,
      // six digits in all.
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      --digits;
    }
    num += tail;
  }

  // Formats v with the verb's default precision unless the directive has its own. The number is
  // first given a sign in num[0] in every case, so the later steps can rely on that place; a '+'
  // nobody asked for is dropped at the end.
  void fmtFloatNum(double v, char verb, int prec) {
    if (f_.prec_present) prec = f_.prec;
    std::string num = FormatFloat(v, verb, prec);
    if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    if (num[1] == 'I' || num[1] == 'N') {
      // Infinities and NaN are not padded with zeros.
      const bool old_zero = f_.zero;
      f_.zero = false;
      // NaN has no sign of its own, so the one added above goes unless '+' or ' ' asked for it.
      // Positive infinity keeps its sign even without a flag.
      if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
      pad(num);
      f_.zero = old_zero;
      return;
    }
    if (f_.sharp && verb != 'b') keepPoint(verb, prec, &num);
    if (f_.plus || num[0] != '+') {
      // For %08.2f of -3.14159 the text is -3.14, five characters, so the sign is followed by
      // three zeros and the digits: -0003.14. Plain pad would put the zeros before the sign.
      if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
        // The sign goes before the zeros.
        writeByte(num[0]);
        writePadding(f_.wid - static_cast<int>(num.size()));
        write(std::string_view(num).substr(1));
        return;
      }
      pad(num);
      return;
    }
    pad(std::string_view(num).substr(1));
  }

  // Sets the default precision for each verb: -1, the shortest form, or 6 for the fixed and
  // exponent forms. Returns false with nothing written for a verb that floats lack, leaving the
  // caller to report it.
  bool fmtFloat(double v, char32_t verb) {
    switch (verb) {
      case 'v':
        fmtFloatNum(v, 'g', -1);
        return true;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
        fmtFloatNum(v, static_cast<char>(verb), -1);
        return true;
      case 'f':
      case 'F':
        fmtFloatNum(v, 'f', 6);
        return true;
      case 'e':
      case 'E':
        fmtFloatNum(v, static_cast<char>(verb), 6);
        return true;
      default:
        return false;
    }
  }

  // Width and precision apply to each part separately, not to the whole: %.1f of 1-2i gives
  // (1.0-2.0i). The verbs listed are the ones fmtFloat accepts, so its result needs no check here.
  void fmtComplex(const Value& v, char32_t verb) {
    switch (verb) {
      case 'v':
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
      case 'f':
      case 'F':
      case 'e':
      case 'E': {
        const bool old_plus = f_.plus;
        writeByte('(');
        fmtFloat(v.float_value(), verb);
        f_.plus = true;  // the imaginary part always has a sign
        fmtFloat(v.imag_value(), verb);
        write("i)");
        f_.plus = old_plus;
        return;
      }
      default:
        badVerb(verb, v);
    }
  }

  // Only %v looks at sharp_v, where it means a quoted string; the hex and quoted verbs work on the
  // same text.
  void fmtString(const Value& v, char32_t verb) {
    switch (verb) {
      case 'v':
        if (f_.sharp_v) {
          fmtQ(v.text());
        } else {
          fmtS(v.text());
        }
        return;
      case 's':
        fmtS(v.text());
        return;
      case 'x':
        fmtSbx(v.text(), kLowerDigits);
        return;
      case 'X':
        fmtSbx(v.text(), kUpperDigits);
        return;
      case 'q':
        fmtQ(v.text());
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  // Bytes act as a list for %v and %d and as text for %s, %x, %X and %q. In the list forms width
  // and flags apply to each element, not to the whole.
  void fmtBytes(const Value& v, char32_t verb, int depth) {
    const std::string_view b = v.text();
    switch (verb) {
      case 'v':
      case 'd':
        if (f_.sharp_v) {
          write("[]byte{");
          for (size_t i = 0; i < b.size() && !overflow_; ++i) {
            if (i > 0) write(", ");
            fmt0x64(static_cast<unsigned char>(b[i]), true);
          }
          writeByte('}');
          return;
        }
        writeByte('[');
        for (size_t i = 0; i < b.size() && !overflow_; ++i) {
          if (i > 0) writeByte(' ');
          fmtIntegerBase(static_cast<unsigned char>(b[i]), 10, false, verb, kLowerDigits);
        }
        writeByte(']');
        return;
      case 's':
        fmtS(b);
        return;
      case 'x':
        fmtSbx(b, kLowerDigits);
        return;
      case 'X':
        fmtSbx(b, kUpperDigits);
        return;
      case 'q':
        fmtQ(b);
        return;
      // Other verbs, such as %c or %o, are applied byte by byte, so a verb that bytes lack is
      // reported once per element inside the brackets.
      default:
        writeByte('[');
        for (size_t i = 0; i < b.size() && !overflow_; ++i) {
          if (i > 0) writeByte(' ');
          printValue(Value::Uint8(static_cast<uint8_t>(b[i])), verb, depth + 1);
        }
        writeByte(']');
        return;
    }
  }

  // Prints both map kinds; elem turns a mapped value into a Value. Entries come in the map's own
  // iteration order. A null map prints like an empty one, map[], except under %#v, where the type
  // is followed by (nil).
  template <typename M, typename ElemFn>
  void printMap(const M* m, std::string_view type, char32_t verb, int depth, ElemFn elem) {
    if (f_.sharp_v) {
      write(type);
      if (m == nullptr) {
        write("(nil)");
        return;
      }
      writeByte('{');
    } else {
      write("map[");
    }
    if (m != nullptr) {
      bool first = true;
      for (const auto& [key, val] : *m) {
        if (overflow_) return;
        if (!first) write(f_.sharp_v ? ", " : " ");
        first = false;
        printValue(Value::StringRef(key), verb, depth + 1);
        writeByte(':');
        printValue(elem(val), verb, depth + 1);
      }
    }
    writeByte(f_.sharp_v ? '}' : ']');
  }

  // Prints the fields that FieldNames lists, in that order, and reads each one by name through
  // Lookup. Names are written only for %+v and %#v. The verb is passed on to the fields, so %d on
  // a record reports each string field as a bad verb.
  void printRecord(const Record* r, char32_t verb, int depth) {
    if (f_.sharp_v) write(TypeName(Value::Record(r)));
    writeByte('{');
    const std::vector<std::string_view> names = r->FieldNames();
    for (size_t i = 0; i < names.size() && !overflow_; ++i) {
      if (i > 0) write(f_.sharp_v ? ", " : " ");
      if (f_.plus_v || f_.sharp_v) {
        write(names[i]);
        writeByte(':');
      }
      Value field;
      r->Lookup(names[i], &field);
      printValue(field, verb, depth + 1);
    }
    writeByte('}');
  }

  // Dispatches on kind. Operands come in at depth 0 and their elements one deeper, which is how a
  // record tells whether it is itself the operand. Each kind accepts 'v', and badVerb depends on
  // that.
  void printValue(const Value& v, char32_t verb, int depth) {
    switch (v.kind()) {
      case Kind::kNil:
        if (verb == 'v') {
          write("<nil>");
        } else {
          badVerb(verb, v);
        }
        return;
      case Kind::kBool:
        if (verb == 't' || verb == 'v') {
          // Uses padString without truncate, so a precision does not shorten true or false.
          padString(v.bool_value() ? "true" : "false");
        } else {
          badVerb(verb, v);
        }
        return;
      case Kind::kInt:
        fmtInteger(static_cast<uint64_t>(v.int_value()), true, verb, v);
        return;
      case Kind::kUint8:
        fmtInteger(v.uint8_value(), false, verb, v);
        return;
      case Kind::kFloat:
        if (!fmtFloat(v.float_value(), verb)) badVerb(verb, v);
        return;
      case Kind::kComplex:
        fmtComplex(v, verb);
        return;
      case Kind::kString:
        fmtString(v, verb);
        return;
      case Kind::kBytes:
        fmtBytes(v, verb, depth);
        return;
      case Kind::kStringMap:
        printMap(v.map(), TypeName(v), verb, depth,
                 [](std::string_view s) { return Value::StringRef(s); });
        return;
      case Kind::kStringMapMap:
        // The parameter must stay a reference: the Value is built from its address, which has to
        // point at the map's own entry and not at a copy that ends with the lambda.
        printMap(v.map_map(), TypeName(v), verb, depth,
                 [](const Value::Map& m) { return Value::StringMap(&m); });
        return;
      case Kind::kRecord:
        if (depth > 0) {
          write("{...}");  // a record inside a record: never nested in practice
          return;
        }
        printRecord(v.record(), verb, depth);
        return;
    }
  }

  // Reports a verb that does not suit the value, as in %!z(int=5). The value is then printed with
  // 'v', which no kind rejects, so this cannot call itself again. The directive's flags are still
  // in force, so its width applies to the value as well.
  void badVerb(char32_t verb, const Value& v) {
    write("%!");
    std::string r;
    AppendRune(verb, &r);
    write(r);
    writeByte('(');
    if (!v.is_nil()) {
      write(TypeName(v));
      writeByte('=');
      printArg(v, 'v');
    } else {
      write("<nil>");
    }
    writeByte(')');
  }

  // Where printf is in its format and its operands.
  struct Scan {
    std::string_view format;
    std::span<const Value> args;
    size_t i = 0;              // the next byte of format
    size_t arg_num = 0;        // the next operand
    // Stays set for the rest of the format: once operands are picked by index, leftover ones are
    // not reported as extra.
    bool reordered = false;    // an [n] index was seen
    bool good_arg_num = true;  // the directive's index, if any, is valid

    bool atEnd() const { return i >= format.size(); }
    bool at(char c) const { return i < format.size() && format[i] == c; }
  };

  // One directive, after its '%': flags, argument index, width, precision
  // and verb. False when the format ends before the verb.
  bool printDirective(Scan& s);
  void parseFlags(Scan& s);
  // [n] before a verb, a width or a precision: an argument index from 1.
  // True when it names an operand.
  bool argNumber(Scan& s);
  void parseWidth(Scan& s, bool* after_index);
  void parsePrecision(Scan& s, bool* after_index);
  void printVerb(Scan& s, char32_t verb);
  // %!verb(what)
  void badDirective(char32_t verb, std::string_view what);
  // %!(EXTRA type=value, ...) for the operands no verb took.
  void printExtra(std::span<const Value> extra);

  std::string* out_;
  // The length out_ may reach but not pass, counting the text that was there at the start.
  size_t limit_;
  bool overflow_ = false;
  Flags f_;
};

// Reads a decimal number at format[*i..end). False when there is none; a
// number too long to be a width also skips the rest of the range.
bool parseNum(std::string_view format, size_t* i, size_t end, int* num) {
  int n = 0;
  bool found = false;
  size_t k = *i;
  for (; k < end && format[k] >= '0' && format[k] <= '9'; ++k) {
    // Checked before another digit is taken, so n is at most 999999 at the multiplication and the
    // int cannot overflow. When it fails in a width or precision, the rest of the format is
    // skipped and printDirective ends with NOVERB.
    if (tooLarge(n)) {
      *i = end;
      *num = 0;
      return false;
    }
    n = n * 10 + (format[k] - '0');
    found = true;
  }
  *i = k;
  *num = n;
  return found;
}

// The integer printf takes for '*': an int or a byte that fits a width.
bool intFromArg(std::span<const Value> a, size_t* arg_num, int* num) {
  bool is_int = false;
  *num = 0;
  if (*arg_num < a.size()) {
    const Value& v = a[*arg_num];
    if (v.kind() == Kind::kInt || v.kind() == Kind::kUint8) {
      const int64_t n = v.kind() == Kind::kInt ? v.int_value() : v.uint8_value();
      if (!tooLarge(n)) {
        *num = static_cast<int>(n);
        is_int = true;
      }
    }
    // The operand is used up even if it was unsuitable, so the verb that follows still gets the
    // operand meant for it.
    ++*arg_num;
  }
  return is_int;
}

}  // namespace

void Printer::printf(std::string_view format, std::span<const Value> args) {
  Scan s{format, args};
  while (!s.atEnd() && !overflow_) {
    const size_t start = s.i;
    while (!s.atEnd() && !s.at('%')) ++s.i;
    if (s.i > start) write(format.substr(start, s.i - start));
    if (s.atEnd()) break;
    ++s.i;  // the '%'
    // False means the format ended inside a directive: 100% prints as 100%!(NOVERB).
    if (!printDirective(s)) break;
  }
  // arg_num is one past the last operand taken, so what lies from there on was not used by any
  // verb.
  if (!s.reordered && s.arg_num < args.size()) printExtra(args.subspan(s.arg_num));
}

// The parts are read in a fixed order. after_index tells whether an index was read that no '*' has
// used yet, and it then belongs to the verb. In %[2]*.[1]*[3]d the width is operand 2, the
// precision operand 1 and the value operand 3.
bool Printer::printDirective(Scan& s) {
  s.good_arg_num = true;
  f_ = Flags();
  parseFlags(s);
  bool after_index = argNumber(s);
  parseWidth(s, &after_index);
  if (s.at('.')) parsePrecision(s, &after_index);
  // Allows an index right before the verb, as in %6[2]d, unless one is already waiting.
  if (!after_index) argNumber(s);
  if (s.atEnd()) {
    write("%!(NOVERB)");
    return false;
  }
  const DecodedRune verb = DecodeRune(s.format, s.i);
  s.i += verb.size;
  printVerb(s, verb.rune);
  return true;
}

void Printer::parseFlags(Scan& s) {
  for (; !s.atEnd(); ++s.i) {
    switch (s.format[s.i]) {
      case '#':
        f_.sharp = true;
        break;
      case '0':
        // Together with the '-' case this makes the order of the two flags irrelevant: both %-05d
        // and %0-5d pad with spaces on the right.
        f_.zero = !f_.minus;  // zero padding goes only to the left
        break;
      case '+':
        f_.plus = true;
        break;
      case '-':
        f_.minus = true;
        f_.zero = false;
        break;
      case ' ':
        f_.space = true;
        break;
      default:
        return;
    }
  }
}

bool Printer::argNumber(Scan& s) {
  if (!s.at('[')) return false;
  s.reordered = true;
  const size_t close = s.format.find(']', s.i + 1);
  if (close == std::string_view::npos) {
    // No closing bracket: skip the '[' alone and mark the index bad.
    s.good_arg_num = false;
    s.i += 1;
    return false;
  }
  size_t k = s.i + 1;
  int index = 0;
  // The number must fill the brackets exactly, so [2x] and [] are bad. In either case reading goes
  // on after the bracket.
  const bool ok = parseNum(s.format, &k, close, &index) && k == close;
  s.i = close + 1;
  if (ok && index >= 1 && static_cast<size_t>(index - 1) < s.args.size()) {
    s.arg_num = static_cast<size_t>(index - 1);
    return true;
  }
  s.good_arg_num = false;
  // A proper number outside the operands still returns true: it counts as an index just read, so
  // no second one is looked for, while good_arg_num makes printVerb write BADINDEX.
  return ok;
}

void Printer::parseWidth(Scan& s, bool* after_index) {
  if (!s.at('*')) {
    f_.wid_present = parseNum(s.format, &s.i, s.format.size(), &f_.wid);
    // An index must stand directly before what it selects, and a literal width takes no operand.
    if (*after_index && f_.wid_present) s.good_arg_num = false;  // "%[3]2d"
    return;
  }
  ++s.i;
  f_.wid_present = intFromArg(s.args, &s.arg_num, &f_.wid);
  // The note goes out at once, before the value, and the directive carries on without a width.
  if (!f_.wid_present) write("%!(BADWIDTH)");
  // A negative '*' width means left alignment: -5 with 42 prints 42 and three spaces. Zero padding
  // is dropped as for a written '-'.
  if (f_.wid < 0) {
    f_.wid = -f_.wid;
    f_.minus = true;
    f_.zero = false;
  }
  *after_index = false;
}

void Printer::parsePrecision(Scan& s, bool* after_index) {
  ++s.i;                                     // the '.'
  if (*after_index) s.good_arg_num = false;  // "%[3].2d"
  *after_index = argNumber(s);
  if (!s.at('*')) {
    f_.prec_present = parseNum(s.format, &s.i, s.format.size(), &f_.prec);
    if (!f_.prec_present) {
      // A lone '.' means precision 0.
      f_.prec = 0;
      f_.prec_present = true;
    }
    return;
  }
  ++s.i;
  f_.prec_present = intFromArg(s.args, &s.arg_num, &f_.prec);
  // A negative precision from '*' is treated like an operand of the wrong kind: BADPREC is written
  // and the value prints as if no precision was given.
  if (f_.prec < 0) {
    f_.prec = 0;
    f_.prec_present = false;
  }
  if (!f_.prec_present) write("%!(BADPREC)");
  *after_index = false;
}

void Printer::printVerb(Scan& s, char32_t verb) {
  // Tested before the index and operand checks, so %% works even when no operands are left.
  if (verb == '%') {
    writeByte('%');  // takes no operand, ignores width and precision
    return;
  }
  if (!s.good_arg_num) {
    badDirective(verb, "BADINDEX");
    return;
  }
  if (s.arg_num >= s.args.size()) {
    badDirective(verb, "MISSING");
    return;
  }
  // Moving the flags keeps them from acting as plain '#' and '+' on the elements: under %+v a
  // record shows its field names, but its numbers get no plus sign.
  if (verb == 'v') {
    // %#v and %+v are forms of their own.
    f_.sharp_v = f_.sharp;
    f_.sharp = false;
    f_.plus_v = f_.plus;
    f_.plus = false;
  }
  printArg(s.args[s.arg_num], verb);
  // Counts on from the operand just printed, also after an index: in %[2]d %d the second verb
  // takes operand 3.
  ++s.arg_num;
}

void Printer::badDirective(char32_t verb, std::string_view what) {
  write("%!");
  std::string r;
  AppendRune(verb, &r);
  write(r);
  writeByte('(');
  write(what);
  writeByte(')');
}

void Printer::printExtra(std::span<const Value> extra) {
  // The flags of the last directive are still set at this point and would otherwise pad or alter
  // the extra values.
  f_ = Flags();
  write("%!(EXTRA ");
  for (size_t k = 0; k < extra.size() && !overflow_; ++k) {
    if (k > 0) write(", ");
    if (extra[k].is_nil()) {
      write("<nil>");
    } else {
      write(TypeName(extra[k]));
      writeByte('=');
      printArg(extra[k], 'v');
    }
  }
  writeByte(')');
}

// Prints v as %v does without flags. Reaching the size limit is not reported; out then keeps the
// pieces written before it.
void AppendValue(const Value& v, std::string* out) {
  Printer p(out);
  p.printArg(v, 'v');
}

// False means the size limit was reached; out is not rolled back and holds its old text plus the
// part that fitted. The same is true of the two functions below.
bool Sprint(std::span<const Value> args, std::string* out) {
  Printer p(out);
  p.print(args, false);
  return p.ok();
}

bool Sprintln(std::span<const Value> args, std::string* out) {
  Printer p(out);
  p.print(args, true);
  return p.ok();
}

// A wrong verb or a missing operand still returns true, as the message is part of the text.
bool Sprintf(std::string_view format, std::span<const Value> args, std::string* out) {
  Printer p(out);
  p.printf(format, args);
  return p.ok();
}

}  // namespace kelp::tmpl
