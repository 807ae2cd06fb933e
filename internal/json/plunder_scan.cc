#include "internal/json/plunder_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/unicode.h"
#include "internal/json/block_scan.h"
#include "internal/json/capped_text.h"
#include "internal/json/grammar.h"
#include "internal/json/pointer_sink.h"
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
        members_[i].out_keys.push_back(out_key);
      } else {
        members_.push_back(Member{name, {out_key}, false, {}, 0});
      }
    }
  }

  // A name longer than any wanted one.
  void OnUnknownKey() { current_ = -1; }
  void OnKey(std::size_t, std::string_view name) {
    current_ = find(name);
    // Member names with invalid UTF-8 match in their repaired form.
    if (current_ < 0 && !IsValidUtf8(name)) current_ = find(RepairUtf8(name));
  }
  bool WantsText() const { return current_ >= 0; }
  // A top-level member's value.
  void OnValue(Kind kind, std::string_view text) {
    if (current_ < 0) return;
    Member& m = members_[static_cast<std::size_t>(current_)];
    m.found = kind == Kind::kString;
    m.too_long = 0;
    if (m.found) m.value.assign(text);
  }
  // A top-level member's string value, `size` bytes, too long to keep.
  void OnTooLong(std::size_t size) {
    if (current_ < 0) return;
    OnValue(Kind::kString, {});
    members_[static_cast<std::size_t>(current_)].too_long = size;
  }

  void Commit(StringMap* out, SizeMap* too_long) const {
    for (const Member& m : members_) {
      if (m.too_long > 0 && too_long != nullptr) {
        for (const std::string_view key : m.out_keys) (*too_long)[std::string(key)] = m.too_long;
      }
      if (!m.found || m.too_long > 0) continue;
      const std::string value = RepairUtf8(m.value);
      for (const std::string_view key : m.out_keys) out->insert_or_assign(key, value);
    }
  }

 private:
  struct Member {
    std::string_view name;
    std::vector<std::string_view> out_keys;
    bool found;
    std::string value;
    std::size_t too_long;  // the size of a value not kept, or 0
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

inline const char* skipSpace(const char* p, const char* end) {
  while (p != end && isSpace(*p)) ++p;
  return p;
}

enum class Skip : uint8_t { kClosed, kShort, kBad };
struct Skipped {
  const char* p;
  Skip how;
};

// Steps over string content from q to just past its closing quote
// (kClosed), or to where the byte-wise states must take over, too near the
// end of the piece (kShort), or stops at a byte a string may not hold
// (kBad).
inline Skipped skipString(const char* q, const char* end) {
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
    if (!isEscapeLetter(e)) return {q, Skip::kBad};
    q += 2;
  }
}

using St = ScanState;

// The plunder scan as a state machine fed any pieces: it validates the first
// JSON value as the readers' parser does, hands the top-level members to a
// PlunderSink, and decodes only the strings the sink wants. At the top level
// it goes a byte at a time, one function per part of the grammar; below it,
// where no rule reaches, a token at a time while the piece has room, and a
// block at a time (ScanBlocks) where nothing unusual comes. It reads a lone
// UTF-16 surrogate escape as U+FFFD and takes an exponent of any length, as
// the parser does once rewriteForBoost has repaired the text, so it never
// needs the text a second time.
class FastPlunder {
 public:
  FastPlunder(const StringMap& members, const StringMap& pointers, size_t keep_at_most)
      : sink_(members),
        pointers_(pointers),
        any_pointer_(!pointers_.empty()),
        limit_(keep_at_most),
        name_limit_(std::max(keep_at_most, longestName(members, pointers))),
        text_(keep_at_most) {}

  void Feed(std::string_view in);
  // At the end of the body: the captures, when the first value was a whole
  // object, and what the pointers found, when the body was one value.
  void Finish(StringMap* out, PointerFinds* finds, SizeMap* too_long) const;

 private:
  enum class Num : uint8_t { kMinus, kZero, kInt, kDot, kFrac, kE, kESign, kExp };
  enum class NumStep : uint8_t { kTake, kEnd, kBad };

  // Token-wise steps run while this many bytes of the piece are left where
  // a token starts: more than any token but a string or a number needs, and
  // those two check for the end as they go.
  static constexpr ptrdiff_t kSlack = 16;

  static bool isTokenState(St st) { return st >= St::kValue && st <= St::kAfter; }
  // No member name longer than this can match a rule: a name is never
  // shorter than a pointer's token written in it.
  static size_t longestName(const StringMap& members, const StringMap& pointers) {
    size_t most = 0;
    for (const auto& [key, name] : members) most = std::max(most, name.size());
    for (const auto& [key, pointer] : pointers) most = std::max(most, pointer.size());
    return most;
  }

  // The byte-wise states: each takes what it can from [p, end) and returns
  // where it stopped, with state_ set to what comes next (unchanged when
  // the piece ran out first).
  const char* step(const char* p, const char* end);
  const char* onStart(const char* p, const char* end);
  const char* onValue(const char* p, const char* end);
  const char* beginValue(char c, const char* p);
  const char* onLiteral(const char* p, const char* end);
  const char* onNumber(const char* p, const char* end);
  NumStep numberStep(char c);
  const char* onAfter(const char* p, const char* end);
  const char* onKey(const char* p, const char* end);
  const char* onColon(const char* p, const char* end);
  const char* onString(const char* p, const char* end);
  const char* onEscape(const char* p, const char* end);
  const char* onHex(const char* p, const char* end);
  void endString();
  void endName();
  // A value ends: the first value is whole at depth 0.
  void endValue() { state_ = depth_ > 0 ? St::kAfter : any_pointer_ ? St::kTrail : St::kDone; }
  const char* onTrail(const char* p, const char* end);
  // The pointers' part of a value whose first byte c is at p - 1.
  void pointerValue(int node, char c, const char* p);
  void endRecording(const char* p);
  bool numberWhole() const {
    return num_ == Num::kZero || num_ == Num::kInt || num_ == Num::kFrac || num_ == Num::kExp;
  }
  void close(char c);
  void beginString(bool key, bool keep) {
    key_ = key;
    keep_ = keep;
    high_ = 0;
    text_.clear(key ? name_limit_ : limit_);
  }
  const char* fail(const char* end) {
    state_ = St::kFail;
    return end;
  }

  // The token-wise states from floor_ down, from state_: they return where
  // the byte-wise states read on, with state_ set, and come back up when a
  // close leaves fewer than floor_ containers open.
  struct Cursor {
    const char* p;
    const char* end;
    char top;  // the innermost container's opening byte
  };
  const char* scanTokens(const char* p, const char* end);
  St deepToken(St st, Cursor* at);
  St deepValue(char c, Cursor* at);
  St deepString(bool key, Cursor* at);
  St deepNumber(char c, Cursor* at);
  St handNumber(Num part, Cursor* at) {
    num_ = part;
    at->p = at->end;
    return St::kNumber;
  }
  St deepClose(char c, Cursor* at);
  St runBlocks(Cursor* at);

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
  PointerSink pointers_;
  const bool any_pointer_;
  // The longest value kept; past it, a value is only counted.
  const size_t limit_;
  // The longest member name kept: a longer one matches no rule.
  const size_t name_limit_;
  St state_ = St::kStart;
  // From this depth down no rule reaches, and the token-wise and
  // block-wise steps run: below the top level, and below the containers
  // the pointers lead through.
  size_t floor_ = 2;
  // Whether the first value is an object, for the member rules.
  bool object_ = true;
  // The pointer node of the string being read, or -1.
  int capture_ = -1;
  // The text of a number or container at a pointer's end, kept from `from`
  // in the piece being fed until the value ends at `depth`: one inside the
  // other when pointers end at both, the innermost last.
  struct Recording {
    int node;
    size_t depth;
    const char* from;
    CappedText text;
    Compactor compact;
  };
  std::vector<Recording> recordings_;
  // '{' or '[' per open container, the innermost at depth_ - 1: room for
  // the deepest nesting allowed, taken once and left unwritten (nothing
  // reads above depth_), so that a small answer touches one page of it.
  std::unique_ptr<char[]> stack_ = std::make_unique_for_overwrite<char[]>(kMaxDepth);
  size_t depth_ = 0;
  // The string being read: a member name (else a value), and whether its
  // text is kept, decoded, in text_.
  bool key_ = false;
  bool keep_ = false;
  CappedText text_;
  uint32_t hex_ = 0;   // the "\u" digits so far
  int hex_n_ = 0;      // how many
  uint32_t high_ = 0;  // a high surrogate waiting for its low half
  Num num_ = Num::kInt;
  const char* literal_ = nullptr;  // the rest of true, false or null
  // In the piece being fed: no block-wise steps before here.
  const char* block_resume_ = nullptr;
};

void FastPlunder::appendCode(uint32_t code) {
  if (!keep_) return;
  std::string utf8;  // at most four bytes, so never on the heap
  AppendRune(code, &utf8);
  text_.append(utf8.data(), utf8.size());
}

bool FastPlunder::openContainer(char c) {
  if (depth() == kMaxDepth) return false;
  if (depth() == 1) sink_.OnValue(c == '{' ? Kind::kObject : Kind::kArray, {});
  stack_[depth_++] = c;
  return true;
}

bool FastPlunder::closeContainer(char c) {
  if (depth_ == 0 || stack_[depth_ - 1] != (c == '}' ? '{' : '[')) return false;
  --depth_;
  return true;
}

void FastPlunder::Feed(std::string_view in) {
  const char* p = in.data();
  const char* const end = p + in.size();
  block_resume_ = p;
  for (Recording& r : recordings_) r.from = p;
  // What follows the first value is never read, but for white space when
  // pointers need the body to be one value.
  while (p != end && state_ < St::kDone) {
    if (depth_ >= floor_ && end - p >= kSlack && isTokenState(state_)) {
      p = scanTokens(p, end);
    } else {
      p = step(p, end);
    }
    if (!recordings_.empty() && depth_ == recordings_.back().depth &&
        (state_ == St::kAfter || state_ == St::kTrail || state_ == St::kDone)) {
      endRecording(p);
    }
  }
  for (Recording& r : recordings_)
    r.compact.Feed({r.from, static_cast<size_t>(end - r.from)}, &r.text);
}

void FastPlunder::endRecording(const char* p) {
  Recording& r = recordings_.back();
  r.compact.Feed({r.from, static_cast<size_t>(p - r.from)}, &r.text);
  if (r.text.over()) {
    pointers_.SetTooLong(r.node, r.text.Size());
  } else {
    pointers_.Set(r.node, r.text.view());
  }
  recordings_.pop_back();
}

void FastPlunder::Finish(StringMap* out, PointerFinds* finds, SizeMap* too_long) const {
  const bool first_whole = state_ == St::kDone || state_ == St::kTrail;
  if (first_whole && object_) sink_.Commit(out, too_long);
  if (finds == nullptr || !any_pointer_) return;
  // A number that is the whole body ends with it.
  finds->whole = state_ == St::kTrail || (state_ == St::kNumber && depth_ == 0 && numberWhole());
  if (finds->whole) pointers_.Commit(finds);
}

const char* FastPlunder::step(const char* p, const char* end) {
  switch (state_) {
    case St::kStart:
      return onStart(p, end);
    case St::kValue:
    case St::kValueOrEnd:
      return onValue(p, end);
    case St::kKeyOrEnd:
    case St::kKey:
      return onKey(p, end);
    case St::kColon:
      return onColon(p, end);
    case St::kAfter:
      return onAfter(p, end);
    case St::kString:
      return onString(p, end);
    case St::kEscape:
      return onEscape(p, end);
    case St::kHex:
      return onHex(p, end);
    case St::kNumber:
      return onNumber(p, end);
    case St::kLiteral:
      return onLiteral(p, end);
    case St::kTrail:
      return onTrail(p, end);
    case St::kDone:
    case St::kFail:
      break;
  }
  return end;
}

const char* FastPlunder::onStart(const char* p, const char* end) {
  p = skipSpace(p, end);
  if (p == end) return p;
  // A first value that is no object captures nothing, but what pointers
  // reach in it.
  if (*p != '{') {
    if (!any_pointer_) return fail(end);
    object_ = false;
  }
  state_ = St::kValue;
  return p;
}

const char* FastPlunder::onTrail(const char* p, const char* end) {
  if (skipSpace(p, end) != end) state_ = St::kDone;
  return end;
}

const char* FastPlunder::onValue(const char* p, const char* end) {
  p = skipSpace(p, end);
  if (p == end) return p;
  const char c = *p++;
  if (c == ']' && state_ == St::kValueOrEnd) {
    close(c);
    return p;
  }
  return beginValue(c, p);
}

// The value whose first byte c was just read.
const char* FastPlunder::beginValue(char c, const char* p) {
  const int node = any_pointer_ ? pointers_.ValueNode(depth_) : -1;
  if (node >= 0) pointerValue(node, c, p);
  // Tested in the order values come in most bodies.
  if (c == '"') {
    beginString(/*key=*/false, (depth() == 1 && sink_.WantsText()) || capture_ >= 0);
    state_ = St::kString;
    return p;
  }
  if (c == '{' || c == '[') {
    if (!openContainer(c)) return fail(p);
    state_ = c == '{' ? St::kKeyOrEnd : St::kValueOrEnd;
    if (node >= 0) {
      pointers_.Open(node, depth_, c == '[');
      floor_ = std::max<size_t>(2, pointers_.WatchDepth() + 1);
    }
    return p;
  }
  Kind kind = Kind::kNumber;
  if (isDigit(c) || c == '-') {
    num_ = c == '0' ? Num::kZero : c == '-' ? Num::kMinus : Num::kInt;
    state_ = St::kNumber;
  } else {
    literal_ = c == 't' ? "rue" : c == 'f' ? "alse" : c == 'n' ? "ull" : nullptr;
    if (literal_ == nullptr) return fail(p);
    kind = c == 'n' ? Kind::kNull : Kind::kBool;
    state_ = St::kLiteral;
  }
  if (depth() == 1) sink_.OnValue(kind, {});
  return p;
}

void FastPlunder::pointerValue(int node, char c, const char* p) {
  pointers_.Begin(node);
  if (!pointers_.Captures(node)) return;
  if (c == '"') {
    capture_ = node;
  } else if (c == 't' || c == 'f') {
    pointers_.Set(node, c == 't' ? "true" : "false");
  } else if (c != 'n') {
    // A number or a container: its text is kept as it passes.
    recordings_.push_back(Recording{node, depth_, p - 1, CappedText(limit_), {}});
  }
}

const char* FastPlunder::onLiteral(const char* p, const char* end) {
  for (; p != end; ++literal_) {
    if (*p++ != *literal_) return fail(end);
    if (literal_[1] == '\0') {
      literal_ = nullptr;
      endValue();
      return p;
    }
  }
  return p;
}

// A number ends at the first byte that cannot go on with it, which is then
// read again as what follows it.
const char* FastPlunder::onNumber(const char* p, const char* end) {
  for (;;) {
    if (num_ == Num::kInt || num_ == Num::kFrac || num_ == Num::kExp) {
      while (p != end && isDigit(*p)) ++p;
    }
    if (p == end) return p;
    switch (numberStep(*p)) {
      case NumStep::kTake:
        ++p;
        break;
      case NumStep::kEnd:
        endValue();
        return p;
      case NumStep::kBad:
        return fail(end);
    }
  }
}

// The part of a number reached, and the byte c that comes next.
FastPlunder::NumStep FastPlunder::numberStep(char c) {
  const auto to = [this](Num part) {
    num_ = part;
    return NumStep::kTake;
  };
  const bool exponent = c == 'e' || c == 'E';
  switch (num_) {
    case Num::kMinus:
      if (!isDigit(c)) return NumStep::kBad;
      return to(c == '0' ? Num::kZero : Num::kInt);
    case Num::kInt:
      if (isDigit(c)) return NumStep::kTake;
      [[fallthrough]];
    case Num::kZero:
      if (c == '.') return to(Num::kDot);
      return exponent ? to(Num::kE) : NumStep::kEnd;
    case Num::kDot:
      return isDigit(c) ? to(Num::kFrac) : NumStep::kBad;
    case Num::kFrac:
      if (isDigit(c)) return NumStep::kTake;
      return exponent ? to(Num::kE) : NumStep::kEnd;
    case Num::kE:
      if (c == '+' || c == '-') return to(Num::kESign);
      [[fallthrough]];
    case Num::kESign:
      return isDigit(c) ? to(Num::kExp) : NumStep::kBad;
    case Num::kExp:
      return isDigit(c) ? NumStep::kTake : NumStep::kEnd;
  }
  return NumStep::kBad;
}

const char* FastPlunder::onAfter(const char* p, const char* end) {
  p = skipSpace(p, end);
  if (p == end) return p;
  const char c = *p++;
  if (c == ',') {
    state_ = stack_[depth_ - 1] == '{' ? St::kKey : St::kValue;
    return p;
  }
  if (c != '}' && c != ']') return fail(end);
  close(c);
  return p;
}

void FastPlunder::close(char c) {
  if (!closeContainer(c)) {
    state_ = St::kFail;
    return;
  }
  if (any_pointer_ && pointers_.WatchDepth() > depth_) {
    pointers_.Close(depth_);
    floor_ = std::max<size_t>(2, pointers_.WatchDepth() + 1);
  }
  endValue();
}

// A member name (or, in kKeyOrEnd, the object's end).
const char* FastPlunder::onKey(const char* p, const char* end) {
  p = skipSpace(p, end);
  if (p == end) return p;
  const char c = *p++;
  if (c == '}' && state_ == St::kKeyOrEnd) {
    close(c);
    return p;
  }
  if (c != '"') return fail(end);
  beginString(/*key=*/true, depth() < floor_);
  state_ = St::kString;
  return p;
}

const char* FastPlunder::onColon(const char* p, const char* end) {
  p = skipSpace(p, end);
  if (p == end) return p;
  if (*p++ != ':') return fail(end);
  state_ = St::kValue;
  return p;
}

const char* FastPlunder::onString(const char* p, const char* end) {
  for (;;) {
    if (high_ == 0) {
      const size_t run = plainRun(p, static_cast<size_t>(end - p));
      if (keep_) text_.append(p, run);
      p += run;
    }
    if (p == end) return p;
    const char c = *p++;
    if (c == '"') break;
    if (c == '\\') {
      state_ = St::kEscape;
      return p;
    }
    if (static_cast<unsigned char>(c) < 0x20) return fail(end);
    flushHigh();
    if (keep_) text_.push_back(c);
  }
  flushHigh();
  endString();
  return p;
}

void FastPlunder::endString() {
  if (key_) {
    endName();
    state_ = St::kColon;
    return;
  }
  if (text_.over()) {
    if (depth() == 1) sink_.OnTooLong(text_.Size());
    if (capture_ >= 0) pointers_.SetTooLong(capture_, text_.Size());
  } else {
    if (depth() == 1) sink_.OnValue(Kind::kString, keep_ ? text_.view() : "");
    if (capture_ >= 0) pointers_.Set(capture_, text_.view());
  }
  capture_ = -1;
  endValue();
}

void FastPlunder::endName() {
  const bool watched = depth() <= pointers_.WatchDepth();
  if (text_.over()) {
    if (depth() == 1) sink_.OnUnknownKey();
    if (watched) pointers_.OnUnknownKey(depth());
    return;
  }
  if (depth() == 1) sink_.OnKey(1, text_.view());
  if (watched) pointers_.OnKey(depth(), text_.view());
}

const char* FastPlunder::onEscape(const char* p, const char* end) {
  if (p == end) return p;
  const char c = *p++;
  if (c == 'u') {
    hex_ = 0;
    hex_n_ = 0;
    state_ = St::kHex;
    return p;
  }
  flushHigh();
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  const size_t at = kFrom.find(c);
  if (at == std::string_view::npos) return fail(end);
  if (keep_) text_.push_back(kTo[at]);
  state_ = St::kString;
  return p;
}

const char* FastPlunder::onHex(const char* p, const char* end) {
  for (; hex_n_ < 4; ++hex_n_) {
    if (p == end) return p;
    const int d = hexValue(*p++);
    if (d < 0) return fail(end);
    hex_ = hex_ * 16 + static_cast<uint32_t>(d);
  }
  if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
    flushHigh();
    high_ = hex_;  // its low half may follow
  } else if (hex_ >= 0xDC00 && hex_ <= 0xDFFF) {
    appendCode(high_ != 0 ? 0x10000 + ((high_ - 0xD800) << 10) + (hex_ - 0xDC00) : 0xFFFD);
    high_ = 0;
  } else {
    flushHigh();
    appendCode(hex_);
  }
  state_ = St::kString;
  return p;
}

// From floor_ down: the same grammar with no captures, a token at a time. Each
// token starts with at least kSlack bytes left; nearer the end of the piece
// the byte-wise state of the same name takes over, and brings the scan back
// here once a new piece gives room.
const char* FastPlunder::scanTokens(const char* p, const char* end) {
  Cursor at{p, end, stack_[depth_ - 1]};
  St st = state_;
  for (;;) {
    if (st == St::kAfter && at.p >= block_resume_ && end - at.p >= kBlockRoom) {
      st = runBlocks(&at);
      if (!isTokenState(st) || depth_ < floor_) break;
    }
    at.p = skipSpace(at.p, end);
    if (end - at.p < kSlack) break;
    st = deepToken(st, &at);
    // A byte-wise state takes over inside a string or a number, or back
    // at the top.
    if (!isTokenState(st) || depth_ < floor_) break;
  }
  state_ = st;
  return st == St::kFail ? end : at.p;
}

St FastPlunder::deepToken(St st, Cursor* at) {
  const char c = *at->p++;
  switch (st) {
    case St::kValueOrEnd:
      return c == ']' ? deepClose(c, at) : deepValue(c, at);
    case St::kKeyOrEnd:
      if (c == '}') return deepClose(c, at);
      [[fallthrough]];
    case St::kKey:
      return c == '"' ? deepString(/*key=*/true, at) : St::kFail;
    case St::kColon:
      return c == ':' ? St::kValue : St::kFail;
    case St::kAfter:
      if (c == ',') return at->top == '{' ? St::kKey : St::kValue;
      return c == '}' || c == ']' ? deepClose(c, at) : St::kFail;
    default:  // kValue
      return deepValue(c, at);
  }
}

St FastPlunder::deepValue(char c, Cursor* at) {
  if (c == '"') return deepString(/*key=*/false, at);
  if (isDigit(c) || c == '-') return deepNumber(c, at);
  if (c == '{' || c == '[') {
    if (depth_ == kMaxDepth) return St::kFail;
    stack_[depth_++] = c;
    at->top = c;
    return c == '{' ? St::kKeyOrEnd : St::kValueOrEnd;
  }
  const std::string_view rest = c == 't' ? "rue" : c == 'f' ? "alse" : c == 'n' ? "ull" : "";
  if (rest.empty() || std::memcmp(at->p, rest.data(), rest.size()) != 0) return St::kFail;
  at->p += rest.size();
  return St::kAfter;
}

St FastPlunder::deepString(bool key, Cursor* at) {
  const Skipped skipped = skipString(at->p, at->end);
  at->p = skipped.p;
  switch (skipped.how) {
    case Skip::kClosed:
      return key ? St::kColon : St::kAfter;
    case Skip::kShort:
      beginString(key, /*keep=*/false);
      return St::kString;
    case Skip::kBad:
      break;
  }
  return St::kFail;
}

// The number whose first byte c was read; one that runs to the end of the
// piece is left to the byte-wise state, at the part it reached.
St FastPlunder::deepNumber(char c, Cursor* at) {
  const char* p = at->p;
  const char* const end = at->end;
  const auto digits = [end](const char* q) {
    while (q != end && isDigit(*q)) ++q;
    return q;
  };
  if (c == '-' && !isDigit(c = *p++)) return St::kFail;
  if (c != '0' && (p = digits(p)) == end) return handNumber(Num::kInt, at);
  if (*p == '.') {
    if (++p == end) return handNumber(Num::kDot, at);
    if (!isDigit(*p)) return St::kFail;
    if ((p = digits(p)) == end) return handNumber(Num::kFrac, at);
  }
  if (*p == 'e' || *p == 'E') {
    if (++p == end) return handNumber(Num::kE, at);
    if ((*p == '+' || *p == '-') && ++p == end) return handNumber(Num::kESign, at);
    if (!isDigit(*p)) return St::kFail;
    if ((p = digits(p)) == end) return handNumber(Num::kExp, at);
  }
  at->p = p;
  return St::kAfter;
}

St FastPlunder::deepClose(char c, Cursor* at) {
  if (at->top != (c == '}' ? '{' : '[')) return St::kFail;
  --depth_;
  at->top = stack_[depth_ - 1];
  return St::kAfter;
}

St FastPlunder::runBlocks(Cursor* at) {
  ScanStack stack{stack_.get(), depth_, kMaxDepth, floor_};
  const BlockStop stop = ScanBlocks(at->p, at->end, &stack);
  depth_ = stack.depth;
  at->p = stop.at;
  at->top = stack_[depth_ - 1];
  block_resume_ = stop.again;
  if (!stop.in_string) return stop.state;
  // Inside a string: a name if a colon is to follow it.
  beginString(/*key=*/stop.state == St::kColon, /*keep=*/false);
  return St::kString;
}

}  // namespace

struct PlunderScan::Impl {
  Impl(const StringMap& members, const StringMap& pointers, size_t keep_at_most)
      : scan(members, pointers, keep_at_most) {}
  FastPlunder scan;
};

PlunderScan::PlunderScan(const StringMap& members, const StringMap& pointers, size_t keep_at_most)
    : impl_(std::make_unique<Impl>(members, pointers, keep_at_most)) {}
PlunderScan::~PlunderScan() = default;

Status PlunderScan::Write(std::string_view piece) {
  impl_->scan.Feed(piece);
  return Status::Ok();
}

void PlunderScan::Finish(StringMap* out, PointerFinds* finds, SizeMap* too_long) {
  impl_->scan.Finish(out, finds, too_long);
}

}  // namespace kelp::json
