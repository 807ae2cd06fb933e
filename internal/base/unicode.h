// UTF-8 and the few Unicode classes kelp needs: decoding that turns each bad
// byte into U+FFFD of width one, letters and digits for template names, and
// printability for quoting texts the way Go's %q does (option messages,
// template output and error messages).
#ifndef KELP_INTERNAL_BASE_UNICODE_H_
#define KELP_INTERNAL_BASE_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

// One decoded character and the number of bytes it took.
struct DecodedRune {
  char32_t rune;
  size_t size;
};

// Decodes the character starting at s[i] (i < s.size()). An invalid or
// truncated sequence, an overlong form or a surrogate yields {kRuneError, 1}.
DecodedRune DecodeRune(std::string_view s, size_t i);

// The number of characters in `s`, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

// True for a code point that UTF-8 can carry: at most kMaxRune, no surrogate.
inline bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

// Appends the UTF-8 form of `r`; a rune that is not valid becomes U+FFFD.
void AppendRune(char32_t r, std::string* out);

// Unicode letters (category L).
bool IsLetter(char32_t r);
// Unicode decimal digits (category Nd).
bool IsDigit(char32_t r);
// Letters, marks, numbers, punctuation and symbols, and the ASCII space.
bool IsPrint(char32_t r);

// Appends one character of a quoted text, escaped as Go's strconv does it:
// `quote` and backslash get a backslash; printable characters (only ASCII
// ones with `ascii_only`) stay; \a \b \f \n \r \t \v are written so; other
// control characters become \xHH, other characters \uHHHH or \UHHHHHHHH.
void AppendEscapedRune(char32_t r, char quote, bool ascii_only, std::string* out);

// Appends `s` as a Go double-quoted string literal; each byte that is not
// part of valid UTF-8 becomes \xHH.
void AppendQuoted(std::string_view s, bool ascii_only, std::string* out);

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_UNICODE_H_
