// Small text helpers shared by the layers.
#ifndef KELP_INTERNAL_BASE_STRINGS_H_
#define KELP_INTERNAL_BASE_STRINGS_H_

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

// "<what> <path>: <strerror>", the shape of every operating-system error
// the tool reports (for instance "open .kelp/holds/prod.json: Permission denied").
inline std::string OsError(std::string_view what, std::string_view path, int err) {
  std::string s;
  s.reserve(what.size() + path.size() + 32);
  s.append(what).append(" ").append(path).append(": ").append(std::strerror(err));
  return s;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

inline bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ASCII case-insensitive equality: only A-Z and a-z are folded.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// `s` with ASCII letters in lower case.
std::string AsciiLower(std::string_view s);

// `s` without leading and trailing spaces and tabs (HTTP's optional white
// space).
std::string_view TrimOws(std::string_view s);

// Appends `c` as \xhh, two lower-case hex digits: how a byte that may not
// be shown as itself is written in an error line or a quoted text.
void AppendHexEscape(unsigned char c, std::string* out);

// `text` with every control character and every byte that is not part of
// valid UTF-8 written as \xHH, byte by byte: C0 (below 0x20), DEL, and C1
// whether it comes as UTF-8 (U+0080 to U+009F, "\xc2\x9b") or as a raw
// byte 0x80 to 0x9F (which is not valid UTF-8 either). Bytes from outside
// (a server's answer, a hold value) printed this way cannot move the cursor,
// recolour, retitle or clear the user's terminal. Every other character,
// Unicode ones included, stays as it is.
std::string Printable(std::string_view text);

// Printable, keeping the line feeds of a text of several lines (an error
// with the line of its cause).
std::string PrintableLines(std::string_view text);

// The byte length of the white-space character starting at s[i] (ASCII
// space, \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 in UTF-8), or 0 when s[i] starts none.
size_t SpaceLen(std::string_view s, size_t i);

// `s` without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// The runs of non-white-space characters in `s`, in order.
std::vector<std::string_view> Fields(std::string_view s);

// Appends the base64 form of `in`: the standard alphabet with '=' padding,
// or with `url` the URL-safe one ('-' and '_') without padding.
void AppendBase64(std::string_view in, bool url, std::string* out);

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_STRINGS_H_
