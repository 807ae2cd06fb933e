#include "internal/json/block_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <initializer_list>

namespace kelp::json {

namespace {

// The steps of one block are inlined into one loop (always_inline): a call
// per token would cost more than the token.

// Byte classes of a 64-byte block, bit i standing for p[i].
struct BlockBits {
  uint64_t quote = 0;
  uint64_t low = 0;         // white space or a control byte, up to 0x20
  uint64_t control = 0;     // below 0x20
  uint64_t structural = 0;  // { } [ ] : ,
  bool backslash = false;   // anywhere in the block
};

[[gnu::always_inline]] inline BlockBits classify64(const char* p) {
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

// The end of the number at p when it is whole, or nullptr.
[[gnu::always_inline]] inline const char* skipNumber(const char* p, const char* end) {
  const auto digits = [end](const char* q) {
    while (q < end && *q >= '0' && *q <= '9') ++q;
    return q;
  };
  const auto isDigitAt = [end](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
  if (*p == '-') ++p;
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
  return p;
}

// The end of the number or literal at p when it is whole and valid and is
// followed in the piece by white space, a structural byte or a quote;
// nullptr otherwise.
[[gnu::always_inline]] inline const char* skipScalar(const char* p, const char* end) {
  const char c = *p;
  if (c == 't' || c == 'n') {
    if (end - p < 4 || std::memcmp(p, c == 't' ? "true" : "null", 4) != 0) return nullptr;
    p += 4;
  } else if (c == 'f') {
    if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return nullptr;
    p += 5;
  } else {
    p = skipNumber(p, end);
    if (p == nullptr) return nullptr;
  }
  return p < end && kEndsScalar.is[static_cast<unsigned char>(*p)] ? p : nullptr;
}

// The blocks as they are read: the block at b, its tokens not yet visited
// (bit i for b[i]: a structural byte outside strings, an opening quote, the
// first byte of a number or literal), and where the next block starts.
struct Blocks {
  const char* b;
  const char* next;
  uint64_t inside;  // the bytes of b inside a string
  uint64_t tokens;
};

// Classifies the block at k->b, given whether it starts inside a string;
// false when it holds what only the byte-wise states take.
[[gnu::always_inline]] inline bool loadBlock(Blocks* k, uint64_t in_string) {
  const BlockBits bits = classify64(k->b);
  k->inside = prefixXor(bits.quote) ^ (uint64_t{0} - in_string);
  const uint64_t control_outside = bits.control & ~k->inside;
  if (bits.backslash || (bits.control & k->inside) != 0 ||
      (control_outside != 0 && !onlySpace(k->b, control_outside))) {
    return false;
  }
  const uint64_t scalar = ~(bits.low | bits.structural | bits.quote | k->inside);
  k->tokens = (bits.structural & ~k->inside) | (bits.quote & k->inside) | (scalar & ~(scalar << 1));
  k->next = k->b + 64;
  return true;
}

// What one token does: the blocks go on (kOn), a close left fewer than the
// floor open (kUp), or the token is not taken there (kBail).
enum class Step : uint8_t { kOn, kUp, kBail };

[[gnu::always_inline]] inline Step closeAt(char c, ScanStack* s) {
  if (s->open[s->depth - 1] != (c == '}' ? '{' : '[')) return Step::kBail;
  --s->depth;
  return s->depth >= s->floor ? Step::kOn : Step::kUp;
}

[[gnu::always_inline]] inline Step beginValue(const char* t, const char* end, Blocks* k,
                                              ScanStack* s, ScanState* st) {
  const char c = *t;
  if (c == '"') {
    *st = ScanState::kAfter;
    return Step::kOn;
  }
  if (c == '{' || c == '[') {
    if (s->depth == s->max_depth) return Step::kBail;
    s->open[s->depth++] = c;
    *st = c == '{' ? ScanState::kKeyOrEnd : ScanState::kValueOrEnd;
    return Step::kOn;
  }
  const char* const after = skipScalar(t, end);
  if (after == nullptr) return Step::kBail;
  if (after >= k->next) k->next = after;  // then no token is left in this block
  *st = ScanState::kAfter;
  return Step::kOn;
}

// Takes the token at t in state *st.
[[gnu::always_inline]] inline Step takeToken(const char* t, const char* end, Blocks* k,
                                             ScanStack* s, ScanState* st) {
  const char c = *t;
  switch (*st) {
    case ScanState::kAfter:
      if (c == ',') {
        *st = s->open[s->depth - 1] == '{' ? ScanState::kKey : ScanState::kValue;
        return Step::kOn;
      }
      if (c == '}' || c == ']') return closeAt(c, s);
      return Step::kBail;
    case ScanState::kColon:
      if (c != ':') return Step::kBail;
      *st = ScanState::kValue;
      return Step::kOn;
    case ScanState::kValueOrEnd:
      if (c == ']') {
        *st = ScanState::kAfter;
        return closeAt(c, s);
      }
      return beginValue(t, end, k, s, st);
    case ScanState::kKeyOrEnd:
      if (c == '}') {
        *st = ScanState::kAfter;
        return closeAt(c, s);
      }
      [[fallthrough]];
    case ScanState::kKey:
      if (c != '"') return Step::kBail;
      *st = ScanState::kColon;
      return Step::kOn;
    default:  // kValue
      return beginValue(t, end, k, s, st);
  }
}

}  // namespace

BlockStop ScanBlocks(const char* p, const char* end, ScanStack* stack) {
  Blocks k{p, p, 0, 0};
  ScanState st = ScanState::kAfter;
  uint64_t in_string = 0;
  // The stack in locals, which the stack's bytes cannot alias.
  ScanStack s = *stack;
  BlockStop stop{p, st, false, p};
  for (;;) {
    if (end - k.b < kBlockRoom) break;
    if (!loadBlock(&k, in_string)) {
      stop.again = k.b + 64;
      break;
    }
    Step step = Step::kOn;
    const char* t = k.b;
    while (k.tokens != 0 && step == Step::kOn) {
      t = k.b + __builtin_ctzll(k.tokens);
      k.tokens &= k.tokens - 1;
      step = takeToken(t, end, &k, &s, &st);
    }
    if (step == Step::kUp) {
      stack->depth = s.depth;
      return BlockStop{t + 1, ScanState::kAfter, false, t + 1};
    }
    if (step == Step::kBail) {
      // Back at the token, and not here again before the byte-wise states
      // have taken it.
      stack->depth = s.depth;
      return BlockStop{t, st, false, t + 64};
    }
    // A string open at the end of the block goes on into the next one; a
    // number or literal running past it is whole, and the next block starts
    // where it ends.
    in_string = k.next == k.b + 64 ? k.inside >> 63 : 0;
    k.b = k.next;
  }
  stack->depth = s.depth;
  stop.at = k.b;
  stop.state = st;
  stop.in_string = in_string != 0;
  return stop;
}

}  // namespace kelp::json
