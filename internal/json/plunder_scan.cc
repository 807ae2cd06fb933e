#include "internal/json/plunder_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/grammar.h"
#include "internal/json/utf8.h"

namespace kelp::json {

namespace {

// Keeps the latest value of each wanted top-level member of a response:
// a later member of the same name replaces an earlier one, and one whose
// value is not a string leaves nothing to capture.
class PlunderSink {
 public:
  explicit PlunderSink(const StringMap& wanted) {
    for (const auto& [out_key, name] : wanted) {
      const int i = find(name);
      if (i >= 0) {
        members_[i].out_keys.push_back(&out_key);
      } else {
        members_.push_back(Member{name, {&out_key}, false, {}});
      }
    }
  }

  void OnKey(std::size_t, std::string_view name) {
    current_ = find(name);
    // Member names with invalid UTF-8 match in their repaired form.
    if (current_ < 0 && !IsValidUtf8(name)) current_ = find(RepairUtf8(name));
  }
  bool WantsText(std::size_t depth) const { return depth == 1 && current_ >= 0; }
  bool OnValue(std::size_t depth, Kind kind, std::string_view text) {
    if (depth == 0) return kind == Kind::kObject;
    if (depth == 1 && current_ >= 0) {
      Member& m = members_[static_cast<std::size_t>(current_)];
      m.found = kind == Kind::kString;
      if (m.found) m.value.assign(text);
    }
    return true;
  }
  void OnEnd(std::size_t) {}

  void Commit(StringMap* out) const {
    for (const Member& m : members_) {
      if (!m.found) continue;
      const std::string value = RepairUtf8(m.value);
      for (const std::string* key : m.out_keys) (*out)[*key] = value;
    }
  }

 private:
  struct Member {
    std::string_view name;
    std::vector<const std::string*> out_keys;
    bool found;
    std::string value;
  };

  // A plain scan: a quest has a handful of rules.
  int find(std::string_view name) const {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<Member> members_;
  int current_ = -1;
};

// The plunder scan as a byte-by-byte state machine, fed any pieces: it
// validates the first JSON value as the readers' parser does, hands the
// top-level members to a PlunderSink, and decodes only the strings the sink
// wants, so most of a large body is stepped over a run of plain string bytes
// at a time. It reads a lone UTF-16 surrogate escape as U+FFFD and takes an
// exponent of any length, as the parser does once rewriteForBoost has
// repaired the text, so it never needs the text a second time.
class FastPlunder {
 public:
  explicit FastPlunder(const StringMap& wanted) : sink_(wanted) {}

  void Feed(std::string_view in);
  // At the end of the body: the captures, when the first value was a whole
  // object.
  void Finish(StringMap* out) const {
    if (state_ == St::kDone) sink_.Commit(out);
  }

 private:
  enum class St : uint8_t {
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
    kDone,        // the first value is whole
    kFail,        // the first value is not an object, or not valid
  };
  enum class Num : uint8_t { kMinus, kZero, kInt, kDot, kFrac, kE, kESign, kExp };

  // White space between tokens; one comparison for the bytes that are none.
  static bool isSpace(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Below the top level nothing is captured, so there the scan only
  // validates, a token at a time, as long as this many bytes of the piece
  // are left where a token starts: more than any token but a string or a
  // number needs, and those two check for the end as they go.
  static constexpr ptrdiff_t kSlack = 16;
  enum class Skip : uint8_t { kClosed, kShort, kBad };
  struct Skipped {
    const char* p;
    Skip how;
  };
  // Steps over string content from p to just past its closing quote
  // (kClosed), or to where the byte-wise states must take over, too near
  // the end of the piece (kShort), or stops at a byte a string may not hold
  // (kBad).
  static Skipped skipString(const char* p, const char* end);
  // Where a block of 64 bytes is read at once, with room after it for the
  // longest literal.
  static constexpr ptrdiff_t kBlockRoom = 64 + 16;

  // A container opens (pushes) or closes (pops); false when it may not.
  bool openContainer(char c);
  bool closeContainer(char c);
  void appendCode(uint32_t code);
  // A high surrogate without its low half reads as U+FFFD.
  void flushHigh() {
    if (high_ != 0) {
      appendCode(0xFFFD);
      high_ = 0;
    }
  }
  size_t depth() const { return depth_; }

  PlunderSink sink_;
  St state_ = St::kStart;
  // '{' or '[' per open container, the innermost at depth_ - 1: room for
  // the deepest nesting allowed, taken once.
  std::vector<char> stack_ = std::vector<char>(kMaxDepth);
  size_t depth_ = 0;
  // The string being read: a member name (else a value), and whether its
  // text is kept, decoded, in text_.
  bool key_ = false;
  bool keep_ = false;
  std::string text_;
  uint32_t hex_ = 0;   // the "\u" digits so far
  int hex_n_ = 0;      // how many
  uint32_t high_ = 0;  // a high surrogate waiting for its low half
  Num num_ = Num::kInt;
  const char* literal_ = nullptr;  // the rest of true, false or null
};

#if defined(__SSE2__)
// The mask of the bytes of the 16 at `p` that string content cannot hold as
// they are: '"', '\\' or a control character.
unsigned stopMask16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);  // bytes <= 0x1F
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      low);
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// How many bytes from `p` are plain string content: neither '"', '\', nor a
// control character.
size_t plainRun(const char* p, size_t n) {
  const auto stops = [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u == '"' || u == '\\' || u < 0x20;
  };
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = stopMask16(p + i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    if (stops(p[i])) return i;
  }
  return n;
}

// The offset of the first byte of p[0, 16) that string content cannot hold
// as it is, '"', '\\' or a control character; 16 when there is none.
unsigned firstStop16(const char* p) {
#if defined(__SSE2__)
  return static_cast<unsigned>(__builtin_ctz(stopMask16(p) | 0x10000U));
#else
  return static_cast<unsigned>(plainRun(p, 16));
#endif
}

// Byte classes of a 64-byte block, bit i standing for p[i].
struct BlockBits {
  uint64_t quote = 0;
  uint64_t low = 0;         // white space or a control byte, up to 0x20
  uint64_t control = 0;     // below 0x20
  uint64_t structural = 0;  // { } [ ] : ,
  bool backslash = false;   // anywhere in the block
};

BlockBits classify64(const char* p) {
  BlockBits bits;
#if defined(__SSE2__)
  const auto mask = [](__m128i m) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  };
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  __m128i backslash = _mm_setzero_si128();
  for (int shift = 0; shift < 64; shift += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + shift));
    bits.quote |= mask(is(v, '"')) << shift;
    backslash = _mm_or_si128(backslash, is(v, '\\'));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
    bits.low |= mask(low) << shift;
    bits.control |= mask(_mm_andnot_si128(is(v, ' '), low)) << shift;
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));  // '[' and ']' as '{' and '}'
    bits.structural |= mask(_mm_or_si128(_mm_or_si128(is(folded, '{'), is(folded, '}')),
                                         _mm_or_si128(is(v, ':'), is(v, ','))))
                       << shift;
  }
  bits.backslash = _mm_movemask_epi8(backslash) != 0;
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const uint64_t bit = uint64_t{1} << i;
    if (c == '"') bits.quote |= bit;
    if (c == '\\') bits.backslash = true;
    if (c <= 0x20) bits.low |= bit;
    if (c < 0x20) bits.control |= bit;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
      bits.structural |= bit;
    }
  }
#endif
  return bits;
}

// Whether the control bytes of block p at the bits of `control` are all
// white space (tab, line feed, carriage return).
bool onlySpace(const char* p, uint64_t control) {
  for (; control != 0; control &= control - 1) {
    const char c = p[__builtin_ctzll(control)];
    if (c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Bit i is the parity of bits 0 to i: from the quotes, whether each byte
// is inside a string (an opening quote is, a closing one is not).
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes that may follow a number or literal: white space, a structural
// byte or a quote.
struct EndsScalar {
  bool is[256];
  constexpr EndsScalar() : is() {
    for (const char c : {' ', '\t', '\n', '\r', ',', ':', '"', '{', '}', '[', ']'}) {
      is[static_cast<unsigned char>(c)] = true;
    }
  }
};
constexpr EndsScalar kEndsScalar;

// The end of the number or literal at p when it is whole and valid and is
// followed in the piece by white space, a structural byte or a quote;
// nullptr otherwise.
const char* skipScalar(const char* p, const char* end) {
  const auto digits = [end](const char* q) {
    while (q < end && *q >= '0' && *q <= '9') ++q;
    return q;
  };
  const auto isDigitAt = [end](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
  const char c = *p;
  if (c == 't' || c == 'n') {
    if (end - p < 4 || std::memcmp(p, c == 't' ? "true" : "null", 4) != 0) return nullptr;
    p += 4;
  } else if (c == 'f') {
    if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return nullptr;
    p += 5;
  } else {
    if (c == '-') ++p;
    if (!isDigitAt(p)) return nullptr;
    p = *p == '0' ? p + 1 : digits(p);
    if (p < end && *p == '.') {
      if (!isDigitAt(++p)) return nullptr;
      p = digits(p);
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!isDigitAt(p)) return nullptr;
      p = digits(p);
    }
  }
  return p < end && kEndsScalar.is[static_cast<unsigned char>(*p)] ? p : nullptr;
}

inline FastPlunder::Skipped FastPlunder::skipString(const char* q, const char* end) {
  for (;;) {
    // A block and an escape's six bytes after it must lie in the piece;
    // short of those, the byte-wise states read on from q, which is never
    // inside an escape.
    if (end - q < 16 + 6) return {q, Skip::kShort};
    const unsigned at = firstStop16(q);
    q += at;
    if (at == 16) continue;
    if (*q == '"') return {q + 1, Skip::kClosed};
    if (*q != '\\') return {q, Skip::kBad};  // a control character
    const char e = q[1];
    if (e == 'u') {
      if ((hexValue(q[2]) | hexValue(q[3]) | hexValue(q[4]) | hexValue(q[5])) < 0) {
        return {q, Skip::kBad};
      }
      q += 6;  // a lone surrogate is valid too; its text is not kept here
      continue;
    }
    if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
        e != 't') {
      return {q, Skip::kBad};
    }
    q += 2;
  }
}

void FastPlunder::appendCode(uint32_t code) {
  if (!keep_) return;
  if (code < 0x80) {
    text_.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text_.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text_.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text_.push_back(static_cast<char>(0xF0 | (code >> 18)));
    text_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool FastPlunder::openContainer(char c) {
  if (depth() == kMaxDepth) return false;
  if (depth() <= 1 && !sink_.OnValue(depth(), c == '{' ? Kind::kObject : Kind::kArray, {})) {
    return false;
  }
  stack_[depth_++] = c;
  return true;
}

bool FastPlunder::closeContainer(char c) {
  if (depth_ == 0 || stack_[depth_ - 1] != (c == '}' ? '{' : '[')) return false;
  --depth_;
  return true;
}

void FastPlunder::Feed(std::string_view in) {
  // A label per state, so that the bytes flow from one part of the grammar
  // to the next without going round one central switch; the state is saved
  // only when the piece runs out (NEED) and picked up at its label next time.
  const char* p = in.data();
  const char* const end = p + in.size();
  char c = 0;
  int d = 0;
  char top = 0;
  // The block-wise states below the token-wise ones: where they may start
  // again after handing over, and their state between blocks.
  const char* block_resume = p;
  const char* b = nullptr;
  const char* t = nullptr;
  const char* next_b = nullptr;
  uint64_t in_string = 0;
  uint64_t inside = 0;
  uint64_t tokens = 0;
  size_t block_depth = 0;
  char* block_stack = nullptr;
  St bst = St::kAfter;
  Skipped skipped{};
  switch (state_) {
    case St::kStart:
      goto start;
    case St::kValue:
      goto value;
    case St::kValueOrEnd:
      goto value_or_end;
    case St::kKeyOrEnd:
      goto key_or_end;
    case St::kKey:
      goto key;
    case St::kColon:
      goto colon;
    case St::kAfter:
      goto after;
    case St::kString:
      goto string;
    case St::kEscape:
      goto escape;
    case St::kHex:
      goto hex;
    case St::kNumber:
      goto number;
    case St::kLiteral:
      goto literal;
    case St::kDone:
    case St::kFail:
      return;  // what follows the first value is never read
  }
  return;

#define KELP_NEED(st) \
  if (p == end) {     \
    state_ = St::st;  \
    return;           \
  }
#define KELP_SKIP_SPACE(st)  \
  for (;;) {                 \
    KELP_NEED(st)            \
    if (!isSpace(*p)) break; \
    ++p;                     \
  }
// Below the top level, with room in the piece, on to the token-wise states.
#define KELP_FAST_ENTRY(label)            \
  if (depth_ >= 2 && end - p >= kSlack) { \
    top = stack_[depth_ - 1];             \
    goto label;                           \
  }
#define KELP_FAIL()     \
  {                     \
    state_ = St::kFail; \
    return;             \
  }

start:
  KELP_SKIP_SPACE(kStart)
  // A first value that is no object captures nothing.
  if (*p != '{') KELP_FAIL()
value:
  KELP_FAST_ENTRY(fast_value)
  KELP_SKIP_SPACE(kValue)
  c = *p++;
  goto begin_value;
value_or_end:
  KELP_FAST_ENTRY(fast_value_or_end)
  KELP_SKIP_SPACE(kValueOrEnd)
  c = *p++;
  if (c == ']') goto close;
begin_value:
  // Tested in the order values come in most bodies; a jump table costs a
  // mispredicted branch per value.
  if (c == '"') {
    key_ = false;
    keep_ = depth() == 1 && sink_.WantsText(1);
    text_.clear();
    goto string;
  }
  if (isDigit(c)) {
    num_ = c == '0' ? Num::kZero : Num::kInt;
  } else if (c == '{' || c == '[') {
    if (!openContainer(c)) KELP_FAIL()
    if (c == '{') goto key_or_end;
    goto value_or_end;
  } else if (c == 't') {
    literal_ = "rue";
  } else if (c == 'f') {
    literal_ = "alse";
  } else if (c == 'n') {
    literal_ = "ull";
  } else if (c == '-') {
    num_ = Num::kMinus;
  } else {
    KELP_FAIL()
  }
  if (depth() == 1) {
    const Kind kind = c == 'n' ? Kind::kNull : literal_ != nullptr ? Kind::kBool : Kind::kNumber;
    sink_.OnValue(1, kind, {});
  }
  if (literal_ == nullptr) goto number;
literal:
  for (;;) {
    KELP_NEED(kLiteral)
    if (*p++ != *literal_) KELP_FAIL()
    if (*++literal_ == '\0') break;
  }
  literal_ = nullptr;
  goto end_value;
number:
  // A number ends at the first byte that cannot go on with it, which is then
  // read again as what follows it.
  for (;;) {
    if (num_ == Num::kInt || num_ == Num::kFrac || num_ == Num::kExp) {
      while (p < end && isDigit(*p)) ++p;
    }
    KELP_NEED(kNumber)
    c = *p;
    switch (num_) {
      case Num::kMinus:
        if (!isDigit(c)) KELP_FAIL()
        num_ = c == '0' ? Num::kZero : Num::kInt;
        ++p;
        continue;
      case Num::kInt:
        if (isDigit(c)) {
          ++p;
          continue;
        }
        [[fallthrough]];
      case Num::kZero:
        if (c == '.') {
          num_ = Num::kDot;
          ++p;
          continue;
        }
        if (c == 'e' || c == 'E') {
          num_ = Num::kE;
          ++p;
          continue;
        }
        goto end_value;
      case Num::kDot:
        if (!isDigit(c)) KELP_FAIL()
        num_ = Num::kFrac;
        ++p;
        continue;
      case Num::kFrac:
        if (isDigit(c)) {
          ++p;
          continue;
        }
        if (c == 'e' || c == 'E') {
          num_ = Num::kE;
          ++p;
          continue;
        }
        goto end_value;
      case Num::kE:
        if (c == '+' || c == '-') {
          num_ = Num::kESign;
          ++p;
          continue;
        }
        [[fallthrough]];
      case Num::kESign:
        if (!isDigit(c)) KELP_FAIL()
        num_ = Num::kExp;
        ++p;
        continue;
      case Num::kExp:
        if (isDigit(c)) {
          ++p;
          continue;
        }
        goto end_value;
    }
  }
end_value:
  if (depth_ == 0) {
    state_ = St::kDone;
    return;
  }
after:
  KELP_FAST_ENTRY(fast_after)
  KELP_SKIP_SPACE(kAfter)
  c = *p++;
  if (c == ',') {
    if (stack_[depth_ - 1] == '{') goto key;
    goto value;
  }
  if (c != '}' && c != ']') KELP_FAIL()
close:
  if (!closeContainer(c)) KELP_FAIL()
  goto end_value;
key_or_end:
  KELP_FAST_ENTRY(fast_key_or_end)
  KELP_SKIP_SPACE(kKeyOrEnd)
  if (*p == '}') {
    c = *p++;
    goto close;
  }
  goto key_quote;
key:
  KELP_FAST_ENTRY(fast_key)
  KELP_SKIP_SPACE(kKey)
key_quote:
  if (*p++ != '"') KELP_FAIL()
  key_ = true;
  keep_ = depth() == 1;
  text_.clear();
string:
  for (;;) {
    if (high_ == 0) {
      const size_t run = plainRun(p, static_cast<size_t>(end - p));
      if (keep_) text_.append(p, run);
      p += run;
    }
    KELP_NEED(kString)
    c = *p++;
    if (c == '"') break;
    if (c == '\\') goto escape;
    if (static_cast<unsigned char>(c) < 0x20) KELP_FAIL()
    flushHigh();
    if (keep_) text_.push_back(c);
  }
  flushHigh();
  if (key_) {
    if (depth() == 1) sink_.OnKey(1, text_);
    goto colon;
  }
  if (depth() == 1) sink_.OnValue(1, Kind::kString, keep_ ? std::string_view(text_) : "");
  goto end_value;
escape:
  KELP_NEED(kEscape)
  c = *p++;
  if (c == 'u') {
    hex_ = 0;
    hex_n_ = 0;
    goto hex;
  }
  flushHigh();
  {
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    const size_t at = kFrom.find(c);
    if (at == std::string_view::npos) KELP_FAIL()
    if (keep_) text_.push_back(kTo[at]);
  }
  goto string;
hex:
  while (hex_n_ < 4) {
    KELP_NEED(kHex)
    d = hexValue(*p++);
    if (d < 0) KELP_FAIL()
    hex_ = hex_ * 16 + static_cast<uint32_t>(d);
    ++hex_n_;
  }
  if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
    flushHigh();
    high_ = hex_;  // its low half may follow
  } else if (hex_ >= 0xDC00 && hex_ <= 0xDFFF) {
    if (high_ != 0) {
      appendCode(0x10000 + ((high_ - 0xD800) << 10) + (hex_ - 0xDC00));
      high_ = 0;
    } else {
      appendCode(0xFFFD);
    }
  } else {
    flushHigh();
    appendCode(hex_);
  }
  goto string;
colon:
  KELP_FAST_ENTRY(fast_colon)
  KELP_SKIP_SPACE(kColon)
  if (*p++ != ':') KELP_FAIL()
  goto value;

  // Below the top level: the same grammar with no captures, a token at a
  // time. Each token starts with at least kSlack bytes left (after ':' or
  // ',' that is room for the next token too, so it follows at once unless
  // white space comes first); nearer the end of the piece the byte-wise
  // state of the same name takes over, and brings the scan back here once a
  // new piece gives room. `top` is the innermost container's opening byte.
#define KELP_FAST_SPACE(slow)         \
  while (p < end && isSpace(*p)) ++p; \
  if (end - p < kSlack) goto slow;
fast_value:
  KELP_FAST_SPACE(value)
  c = *p++;
fast_begin_value:
  if (c == '"') goto fast_value_string;
  if (isDigit(c) || c == '-') goto fast_number;
  if (c == '{' || c == '[') {
    if (depth_ == kMaxDepth) KELP_FAIL()
    stack_[depth_++] = c;
    top = c;
    if (c == '{') goto fast_key_or_end;
    goto fast_value_or_end;
  }
  if (c == 't' && std::memcmp(p, "rue", 3) == 0) {
    p += 3;
    goto fast_after;
  }
  if (c == 'f' && std::memcmp(p, "alse", 4) == 0) {
    p += 4;
    goto fast_after;
  }
  if (c == 'n' && std::memcmp(p, "ull", 3) == 0) {
    p += 3;
    goto fast_after;
  }
  KELP_FAIL()
fast_value_or_end:
  KELP_FAST_SPACE(value_or_end)
  c = *p++;
  if (c == ']') goto fast_close;
  goto fast_begin_value;
fast_key_or_end:
  KELP_FAST_SPACE(key_or_end)
  c = *p++;
  if (c == '}') goto fast_close;
  if (c != '"') KELP_FAIL()
  goto fast_key_string;
fast_key:
  KELP_FAST_SPACE(key)
  if (*p++ != '"') KELP_FAIL()
fast_key_string:
  skipped = skipString(p, end);
  p = skipped.p;
  switch (skipped.how) {
    case Skip::kClosed:
      break;
    case Skip::kShort:
      key_ = true;
      keep_ = false;
      high_ = 0;
      goto string;
    case Skip::kBad:
      KELP_FAIL()
  }
fast_colon:
  KELP_FAST_SPACE(colon)
  if (*p++ != ':') KELP_FAIL()
  c = *p++;
  if (!isSpace(c)) goto fast_begin_value;
  goto fast_value;
fast_value_string:
  skipped = skipString(p, end);
  p = skipped.p;
  switch (skipped.how) {
    case Skip::kClosed:
      goto fast_after;
    case Skip::kShort:
      key_ = false;
      keep_ = false;
      high_ = 0;
      goto string;
    case Skip::kBad:
      KELP_FAIL()
  }
fast_number:
  // The first byte is read; a number that runs to the end of the piece is
  // left to the byte-wise state, at the part it reached.
  if (c == '-') {
    c = *p++;
    if (!isDigit(c)) KELP_FAIL()
  }
  if (c != '0') {
    while (p < end && isDigit(*p)) ++p;
    if (p == end) {
      num_ = Num::kInt;
      goto number;
    }
  }
  if (*p == '.') {
    if (++p == end) {
      num_ = Num::kDot;
      goto number;
    }
    if (!isDigit(*p)) KELP_FAIL()
    while (p < end && isDigit(*p)) ++p;
    if (p == end) {
      num_ = Num::kFrac;
      goto number;
    }
  }
  if (*p == 'e' || *p == 'E') {
    if (++p == end) {
      num_ = Num::kE;
      goto number;
    }
    if (*p == '+' || *p == '-') {
      if (++p == end) {
        num_ = Num::kESign;
        goto number;
      }
    }
    if (!isDigit(*p)) KELP_FAIL()
    while (p < end && isDigit(*p)) ++p;
    if (p == end) {
      num_ = Num::kExp;
      goto number;
    }
  }
fast_after:
  if (p >= block_resume && end - p >= kBlockRoom) goto block;
  KELP_FAST_SPACE(after)
  c = *p++;
  if (c == ',') {
    c = *p++;
    if (top == '{') {
      if (c == '"') goto fast_key_string;
      if (!isSpace(c)) KELP_FAIL()
      goto fast_key;
    }
    if (!isSpace(c)) goto fast_begin_value;
    goto fast_value;
  }
  if (c != '}' && c != ']') KELP_FAIL()
fast_close:
  if (top != (c == '}' ? '{' : '[')) KELP_FAIL()
  --depth_;
  top = stack_[depth_ - 1];
  if (depth_ >= 2) goto fast_after;
  goto after;
#undef KELP_FAST_SPACE

  // Block-wise, after a value below the top level: 64 bytes are classified
  // at once, so the strings and white space between tokens cost nothing
  // and only the tokens are visited, each against the grammar, with the
  // state in the place in the code as above. A block with a backslash or a
  // control character inside a string, a token the grammar does not take
  // here, or a block too near the end of the piece hands over to the
  // token-wise states (at the start of the block or at the token), which
  // then decide as always.
#define KELP_BLOCK_NEXT(st)        \
  if (tokens == 0) {               \
    bst = St::st;                  \
    goto block_next;               \
  }                                \
  t = b + __builtin_ctzll(tokens); \
  tokens &= tokens - 1;            \
  c = *t;
#define KELP_BLOCK_BAIL(st) \
  {                         \
    bst = St::st;           \
    goto block_bail;        \
  }
block:
  // The depth and the stack in locals, which the stack's bytes cannot alias.
  block_depth = depth_;
  block_stack = stack_.data();
  b = p;
  in_string = 0;
  bst = St::kAfter;
  goto block_load;
block_next:
  // A string open at the end of the block goes on into the next one; a
  // number or literal running past it is whole, and the next block starts
  // where it ends.
  in_string = next_b == b + 64 ? inside >> 63 : 0;
  b = next_b;
block_load:
  if (end - b < kBlockRoom) goto block_leave;
  {
    const BlockBits bits = classify64(b);
    inside = prefixXor(bits.quote) ^ (uint64_t{0} - in_string);
    if (bits.backslash || (bits.control & inside) != 0 ||
        ((bits.control & ~inside) != 0 && !onlySpace(b, bits.control & ~inside))) {
      block_resume = b + 64;
      goto block_leave;
    }
    const uint64_t scalar = ~(bits.low | bits.structural | bits.quote | inside);
    tokens = (bits.structural & ~inside) | (bits.quote & inside) | (scalar & ~(scalar << 1));
  }
  next_b = b + 64;
  switch (bst) {
    case St::kColon:
      goto block_colon;
    case St::kKeyOrEnd:
      goto block_key_or_end;
    case St::kKey:
      goto block_key;
    case St::kValueOrEnd:
      goto block_value_or_end;
    case St::kValue:
      goto block_value;
    default:
      goto block_after;
  }
block_after:
  KELP_BLOCK_NEXT(kAfter)
  if (c == ',') {
    if (top == '{') goto block_key;
    goto block_value;
  }
  if (c == '}' || c == ']') goto block_close;
  KELP_BLOCK_BAIL(kAfter)
block_colon:
  KELP_BLOCK_NEXT(kColon)
  if (c != ':') KELP_BLOCK_BAIL(kColon)
block_value:
  KELP_BLOCK_NEXT(kValue)
block_begin_value:
  // (From block_value_or_end the token is no ']', so it reads as here.)
  if (c == '"') goto block_after;
  if (c == '{' || c == '[') {
    if (block_depth == kMaxDepth) KELP_BLOCK_BAIL(kValue)
    block_stack[block_depth++] = c;
    top = c;
    if (c == '{') goto block_key_or_end;
    goto block_value_or_end;
  }
  {
    const char* const after_scalar = skipScalar(t, end);
    if (after_scalar == nullptr) KELP_BLOCK_BAIL(kValue)
    if (after_scalar >= next_b) next_b = after_scalar;  // then no token is left here
  }
  goto block_after;
block_value_or_end:
  KELP_BLOCK_NEXT(kValueOrEnd)
  if (c == ']') goto block_close;
  goto block_begin_value;
block_key_or_end:
  KELP_BLOCK_NEXT(kKeyOrEnd)
  if (c == '}') goto block_close;
  goto block_key_quote;
block_key:
  KELP_BLOCK_NEXT(kKey)
block_key_quote:
  if (c != '"') KELP_BLOCK_BAIL(kKey)
  goto block_colon;
block_close:
  if (top != (c == '}' ? '{' : '[')) KELP_BLOCK_BAIL(kAfter)
  --block_depth;
  top = block_stack[block_depth - 1];
  if (block_depth >= 2) goto block_after;
  depth_ = block_depth;
  p = t + 1;
  goto after;
block_bail:
  // Back at token t, in state bst, and not to come here again before the
  // token-wise states have taken it.
  b = t;
  in_string = 0;
  block_resume = t + 64;
block_leave:
  depth_ = block_depth;
  p = b;
  if (in_string != 0) {
    // Inside a string: a name if a colon is to follow it.
    key_ = bst == St::kColon;
    keep_ = false;
    high_ = 0;
    goto string;
  }
  switch (bst) {
    case St::kColon:
      goto fast_colon;
    case St::kKeyOrEnd:
      goto fast_key_or_end;
    case St::kKey:
      goto fast_key;
    case St::kValueOrEnd:
      goto fast_value_or_end;
    case St::kValue:
      goto fast_value;
    default:
      goto fast_after;
  }
#undef KELP_BLOCK_NEXT
#undef KELP_BLOCK_BAIL

#undef KELP_NEED
#undef KELP_FAST_ENTRY
#undef KELP_SKIP_SPACE
#undef KELP_FAIL
}

}  // namespace

void ExtractStrings(std::string_view body, const StringMap& wanted, StringMap* out) {
  if (wanted.empty()) return;
  FastPlunder scan(wanted);
  scan.Feed(body);
  scan.Finish(out);
}

struct PlunderScan::Impl {
  explicit Impl(const StringMap& wanted) : scan(wanted) {}
  FastPlunder scan;
};

PlunderScan::PlunderScan(const StringMap& wanted) : impl_(std::make_unique<Impl>(wanted)) {}
PlunderScan::~PlunderScan() = default;

Status PlunderScan::Write(std::string_view piece) {
  impl_->scan.Feed(piece);
  return Status::Ok();
}

void PlunderScan::Finish(StringMap* out) { impl_->scan.Finish(out); }

}  // namespace kelp::json
