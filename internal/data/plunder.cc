/*
 * Sorts a ship's rules by the shape of their response key and applies them to one answer. Member
 * and pointer rules feed a scanner that reads the body as it arrives; header and cookie rules wait
 * for Finish, which gathers what was taken into one Haul. Cookie rules go through CookieValue,
 * which parses the Set-Cookie lines and relies on CookieDate to tell whether an Expires has
 * passed. The body must have gone through the scanner before Finish is called, since Finish
 * collects the scanner's results.
 */
#include "internal/data/plunder.h"

#include <array>
#include <cstdint>

#include "internal/base/strings.h"

namespace kelp::data {

namespace {

// The shape of a response key: the prefixes are lower case exactly.
enum class Shape { kMember, kPointer, kHeader, kCookie };

// A pointer keeps its leading slash in *name, while "header:" and "cookie:", 7 bytes each, are cut
// off: "cookie:session" gives "session". Any other key, "Header:X" included, is a member name as
// it stands.
Shape shapeOf(std::string_view key, std::string_view* name) {
  *name = key;
  if (StartsWith(key, "/")) return Shape::kPointer;
  if (StartsWith(key, "header:")) {
    *name = key.substr(7);
    return Shape::kHeader;
  }
  if (StartsWith(key, "cookie:")) {
    *name = key.substr(7);
    return Shape::kCookie;
  }
  return Shape::kMember;
}

// A date of an Expires attribute, read as cookies' dates are read: tokens
// between delimiters, the first that reads as a time, a day of the month, a
// month's name and a year taken in turn. Seconds since 1970, or
// std::nullopt when it is no date.
class CookieDate {
 public:
  // One object reads one date: the fields keep what an earlier call found, so a second date needs
  // a fresh CookieDate.
  std::optional<std::time_t> Read(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && isDelimiter(text[at])) ++at;
      std::size_t end = at;
      while (end < text.size() && !isDelimiter(text[end])) ++end;
      if (end > at) token(text.substr(at, end - at));
      at = end;
    }
    if (!time_ || day_ < 1 || day_ > 31 || month_ < 1 || year_ < 0) return std::nullopt;
    // Years 0 to 69 become 2000 to 2069 and 70 to 99 become 1970 to 1999, so 94 reads as 1994.
    if (year_ < 70) year_ += 2000;
    if (year_ < 100) year_ += 1900;
    if (year_ < 1601 || hour_ > 23 || minute_ > 59 || second_ > 59) return std::nullopt;
    const int64_t seconds = int64_t{hour_} * 3600 + int64_t{minute_} * 60 + second_;
    return static_cast<std::time_t>(daysSince1970() * 86400 + seconds);
  }

 private:
  // The colon (0x3A) is left out, so "08:49:37" stays one token; '-' is in, so "06-Nov-94" splits
  // into three.
  static bool isDelimiter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) ||
           (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
  }
  // The number of 1 to `most` digits at the start of t, its end in *used.
  static int digits(std::string_view t, std::size_t most, std::size_t* used) {
    int n = 0;
    std::size_t i = 0;
    for (; i < t.size() && i < most && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10 + (t[i] - '0');
    *used = i;
    // -1 when there is no digit, or when more digits follow the limit: "1970" with a limit of 2 is
    // no number, which keeps a year from passing as a day.
    return i == 0 || (i < t.size() && t[i] >= '0' && t[i] <= '9') ? -1 : n;
  }
  bool readTime(std::string_view t) {
    int parts[3];
    for (int& part : parts) {
      std::size_t used = 0;
      part = digits(t, 2, &used);
      if (part < 0) return false;
      t.remove_prefix(used);
      if (&part != &parts[2]) {
        if (t.empty() || t[0] != ':') return false;
        t.remove_prefix(1);
      }
    }
    // Stored only once all three parts are read, so a token that fails halfway, such as "06",
    // changes nothing.
    hour_ = parts[0];
    minute_ = parts[1];
    second_ = parts[2];
    return true;
  }
  // Each part is filled once, by the first token that fits. In "06-Nov-94", 06 becomes the day; 94
  // would fit a day too, but day_ is taken by then, so it falls through to the year.
  void token(std::string_view t) {
    std::size_t used = 0;
    if (!time_ && readTime(t)) {
      time_ = true;
      return;
    }
    if (const int day = digits(t, 2, &used); day_ < 0 && day >= 0) {
      day_ = day;
      return;
    }
    if (const int month = t.size() >= 3 ? monthOf(t.substr(0, 3)) : -1; month_ < 0 && month > 0) {
      month_ = month;
      return;
    }
    if (const int year = digits(t, 4, &used); year_ < 0 && year >= 0 && used >= 2) year_ = year;
  }
  static int monthOf(std::string_view t) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (EqualsIgnoreCase(t, kMonths[i])) return static_cast<int>(i) + 1;
    }
    return -1;
  }
  // Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
  int64_t daysSince1970() const {
    // Years are counted from March, which puts the leap day last and moves January and February
    // into the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and
    // 4 * 146097 + 135080 - 719468 is 0.
    const int64_t y = year_ - (month_ <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month_ + (month_ > 2 ? -3 : 9)) + 2) / 5 + day_ - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  }

  bool time_ = false;
  int hour_ = 0, minute_ = 0, second_ = 0;
  int day_ = -1, month_ = -1, year_ = -1;
};

// Both views point into the parsed line, so a SetCookie must not outlive it.
struct SetCookie {
  std::string_view name;
  std::string_view value;
  bool deleted = false;
};

// One Set-Cookie value: its name and value before the first ';', white
// space trimmed; a line without '=' or with an empty name sets nothing.
// Max-Age, when it is a number, decides over Expires.
std::optional<SetCookie> parseSetCookie(std::string_view line, std::time_t now) {
  // Without a ';', npos becomes the line's size: the whole line is the pair and the attribute loop
  // does not run.
  std::size_t semi = std::min(line.find(';'), line.size());
  const std::string_view pair = line.substr(0, semi);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie c{TrimOws(pair.substr(0, eq)), TrimOws(pair.substr(eq + 1)), false};
  if (c.name.empty()) return std::nullopt;
  // Unset means no usable attribute was seen, which differs from one saying the cookie stays. A
  // later usable one replaces an earlier one.
  std::optional<bool> max_age_gone;
  std::optional<bool> expires_gone;
  while (semi < line.size()) {
    const std::size_t next = std::min(line.find(';', semi + 1), line.size());
    const std::string_view attr = line.substr(semi + 1, next - semi - 1);
    semi = next;
    const std::size_t aeq = std::min(attr.find('='), attr.size());
    const std::string_view key = TrimOws(attr.substr(0, aeq));
    const std::string_view val = aeq < attr.size() ? TrimOws(attr.substr(aeq + 1)) : "";
    if (EqualsIgnoreCase(key, "max-age")) {
      const bool negative = StartsWith(val, "-");
      // The digits are examined but not converted, so a long number cannot overflow. "-5" and
      // "000" mean gone, "60" means kept, and "1e3" or a lone "-" is skipped.
      const std::string_view num = val.substr(negative ? 1 : 0);
      if (num.empty() || num.find_first_not_of("0123456789") != std::string_view::npos) continue;
      max_age_gone = negative || num.find_first_not_of('0') == std::string_view::npos;
    } else if (EqualsIgnoreCase(key, "expires")) {
      if (const auto when = CookieDate().Read(val)) expires_gone = *when <= now;
    }
  }
  c.deleted = max_age_gone.value_or(expires_gone.value_or(false));
  return c;
}

// The first value of header `name` (in any letter case), or nullptr.
const std::string* headerValue(const web::HeaderMap& headers, std::string_view name) {
  for (const auto& [key, values] : headers) {
    if (EqualsIgnoreCase(key, name) && !values.empty()) return &values.front();
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> CookieValue(const std::vector<std::string>& lines, std::string_view name,
                                       std::time_t now, bool* deleted) {
  std::optional<std::string> value;
  *deleted = false;
  for (const std::string& line : lines) {
    const std::optional<SetCookie> c = parseSetCookie(line, now);
    if (!c || c->name != name) continue;
    *deleted = c->deleted;
    // Each matching line overwrites both results, so "sid=; Max-Age=0" followed by "sid=new" ends
    // as "new" with *deleted false.
    value = c->deleted ? std::nullopt : std::optional<std::string>(c->value);
  }
  return value;
}

Plunderer::Plunderer(const StringMap& rules, std::size_t keep_at_most) {
  for (const auto& [hold_key, response_key] : rules) {
    std::string_view name;
    const Shape shape = shapeOf(response_key, &name);
    StringMap& to = shape == Shape::kPointer  ? pointers_
                    : shape == Shape::kHeader ? headers_
                    : shape == Shape::kCookie ? cookies_
                                              : members_;
    to.insert_or_assign(hold_key, name);
  }
  // Built after the loop because it is given the filled maps; without a member or pointer rule it
  // stays empty and Body() returns nullptr.
  if (!members_.empty() || !pointers_.empty()) scan_.emplace(members_, pointers_, keep_at_most);
}

Haul Plunderer::Finish(const web::Response& answer, std::time_t now) {
  Haul haul;
  json::PointerFinds finds;
  // Runs before the status check because members go straight into haul.set whatever the status,
  // while pointer results wait in `finds` until the status is known to be 2xx.
  if (scan_) scan_->Finish(&haul.set, &finds, &haul.too_long);
  // An error answer must not wipe a good token.
  if (answer.status < 200 || answer.status > 299) return haul;
  for (const auto& [key, value] : finds.found) haul.set.insert_or_assign(key, value);
  haul.too_long.merge(finds.too_long);
  haul.removed = std::move(finds.missing);
  for (const auto& [key, name] : headers_) {
    const std::string* value = headerValue(answer.headers, name);
    if (value != nullptr) {
      haul.set[key] = *value;
    } else {
      haul.removed.emplace_back(key);
    }
  }
  if (cookies_.empty()) return haul;
  // Cookies from redirects go first and the final answer's own last, since CookieValue lets the
  // last line win.
  std::vector<std::string> lines = answer.redirect_cookies;
  if (const auto own = answer.headers.find("Set-Cookie"); own != answer.headers.end()) {
    lines.insert(lines.end(), own->second.begin(), own->second.end());
  }
  for (const auto& [key, name] : cookies_) {
    bool deleted = false;
    if (auto value = CookieValue(lines, name, now, &deleted)) {
      haul.set[key] = std::move(*value);
    } else if (deleted) {
      // A cookie no line names ends up in neither set nor removed, unlike a header the answer
      // lacks, which is removed.
      haul.removed.emplace_back(key);
    }
  }
  return haul;
}

}  // namespace kelp::data
