/*
 * Checks CookieValue against a table of Set-Cookie lines, looking up "sid" at one fixed time, so
 * the expiry cases do not depend on the system clock.
 */
#include "internal/data/plunder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelp::data {
namespace {

TEST(CookieValue, TheLastLineNamingTheCookieDecides) {
  constexpr std::time_t kNow = 1700000000;  // 2023-11-14T22:13:20Z
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> value;
    bool deleted;
  };
  // In "no line names it", each line fails for its own reason: a longer name, another letter case,
  // an empty name and no '='. "The second before now" is 1699999999, one less than kNow, so it
  // pins down the edge of expiry to the second.
  const Case cases[] = {
      {"a value with attributes", {"sid=abc; Path=/; HttpOnly"}, "abc", false},
      {"white space trimmed", {" sid = a b ;Secure"}, "a b", false},
      {"the last wins", {"sid=1", "other=2", "sid=3"}, "3", false},
      {"no line names it", {"sidx=1", "Sid=2", "=3", "sid"}, std::nullopt, false},
      {"an empty value", {"sid="}, "", false},
      {"Max-Age=0 deletes", {"sid=1", "sid=x; Max-Age=0"}, std::nullopt, true},
      {"a negative Max-Age deletes", {"sid=x; max-age=-5"}, std::nullopt, true},
      {"Max-Age decides over Expires",
       {"sid=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60"},
       "x",
       false},
      {"a Max-Age that is no number is ignored", {"sid=x; Max-Age=0x; Max-Age=1e3"}, "x", false},
      {"an Expires in the past deletes",
       {"sid=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
       std::nullopt,
       true},
      {"a two-digit year", {"sid=x; expires=Sunday, 06-Nov-94 08:49:37 GMT"}, std::nullopt, true},
      {"the second before now",
       {"sid=x; Expires=Tue, 14 Nov 2023 22:13:19 GMT"},
       std::nullopt,
       true},
      {"an Expires to come", {"sid=x; Expires=Wed, 15 Nov 2023 00:00:00 GMT"}, "x", false},
      {"an Expires that is no date is ignored", {"sid=x; Expires=never"}, "x", false},
      {"set again after a deletion", {"sid=; Max-Age=0", "sid=new"}, "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected result, so the check below fails if CookieValue
    // leaves *deleted unwritten.
    bool deleted = !c.deleted;
    EXPECT_EQ(CookieValue(c.lines, "sid", kNow, &deleted), c.value);
    EXPECT_EQ(deleted, c.deleted);
  }
}

}  // namespace
}  // namespace kelp::data
