/*
 * Checks the text helpers on tables of small inputs and on single calls. The inputs lean on the
 * borders of each rule: multibyte spaces, sequences that are cut short or invalid, and bytes that
 * look like letters in another case. SCOPED_TRACE adds the case name to a failure, since the cases
 * of a table share the same expectation lines.
 */
#include "internal/base/strings.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(Strings, FieldsSplitAtAsciiAndUnicodeSpace) {
  struct Case {
    const char* name;
    std::string_view in;
    std::vector<std::string_view> want;
  };
  // Literals are split after some hex escapes because a following "b" or "c" would be read as
  // another hex digit. In the invalid case 0xC2 is followed by a plain space: the byte stays in
  // the first field and the space still separates.
  const Case cases[] = {
      {"empty", "", {}},
      {"only spaces", " \t\r\n", {}},
      {"header", "Accept:  application/json\r", {"Accept:", "application/json"}},
      {"nbsp and ideographic space",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       {"a", "b"}},
      {"invalid utf-8 is not space",
       "a\xC2\x20"
       "b",
       {"a\xC2", "b"}},
      {"cut multibyte at end", "a\xE2\x80", {"a\xE2\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fields(c.in), c.want);
  }
}

TEST(Strings, TrimSpaceRemovesBothEnds) {
  EXPECT_EQ(TrimSpace("  y\r\n"), "y");
  // A three-byte space in front, U+2000, and a two-byte one behind, U+0085, so the backward search
  // has to try more than one length.
  EXPECT_EQ(TrimSpace("\xE2\x80\x80y\xC2\x85"), "y");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace("\xA0"), "\xA0");  // a lone continuation byte stays
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

TEST(Strings, PrintableEscapesControlCharactersAndInvalidUtf8Only) {
  struct Case {
    const char* name;
    // The two results differ only in the case with line breaks, where PrintableLines keeps the
    // line feed but still escapes the carriage return.
    std::string text, shown, lines;  // Printable, PrintableLines
  };
  const Case cases[] = {
      {"OSC and BEL",
       "a\x1b]0;x\x07"
       "b",
       "a\\x1b]0;x\\x07b", "a\\x1b]0;x\\x07b"},
      {"line breaks and DEL", "line\r\nnext\x7f", "line\\x0d\\x0anext\\x7f",
       "line\\x0d\nnext\\x7f"},
      {"C1 as UTF-8",
       "a\xc2\x9b"
       "2J\xc2\x80",
       "a\\xc2\\x9b2J\\xc2\\x80", "a\\xc2\\x9b2J\\xc2\\x80"},
      {"C1 as raw bytes",
       "a\x9b"
       "2J\x80",
       "a\\x9b2J\\x80", "a\\x9b2J\\x80"},
      {"invalid and truncated UTF-8", "\xff\xc3 \xe2\x82", "\\xff\\xc3 \\xe2\\x82",
       "\\xff\\xc3 \\xe2\\x82"},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
       "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"characters from U+00A0 on stay", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x90\x99",
       "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x90\x99",
       "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x90\x99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printable(c.text), c.shown);
    EXPECT_EQ(PrintableLines(c.text), c.lines);
  }
}

TEST(Strings, AsciiHelpersFoldOnlyAsciiLettersAndTrimOnlySpacesAndTabs) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("gzip", "gzip "));
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x89", "\xC3\xA9"));  // É and é stay apart
  // These two differ by 0x20, just as a letter's two cases do, so folding by that bit without a
  // range check would make them equal.
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));                // 0x5B and 0x7B are not letters
  EXPECT_EQ(AsciiLower("X-Request-ID \xC3\x89"), "x-request-id \xC3\x89");
  EXPECT_EQ(TrimOws(" \t chunked \t"), "chunked");
  // Carriage returns and line feeds stay, unlike with TrimSpace.
  EXPECT_EQ(TrimOws("\r\nv\r"), "\r\nv\r");
  EXPECT_EQ(TrimOws(" \t "), "");
}

}  // namespace
}  // namespace kelp
