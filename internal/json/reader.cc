#include "internal/json/reader.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/strings.h"
#include "internal/json/diagnose.h"
#include "internal/json/grammar.h"
#include "internal/json/utf8.h"

// Both readers run Boost.JSON's event parser over the text instead of
// building a document: a ship or hold file needs only its first levels, and
// a tree would lose repeated member names, whose order matters for the ship
// file. The readers follow the rules of the decoder kelp's file formats grew
// up with: strings keep invalid UTF-8 bytes through parsing and each such
// byte becomes U+FFFD when a string is stored; a lone UTF-16 surrogate
// escape becomes U+FFFD too; nesting deeper than 10000 levels makes a text
// invalid; and nothing is stored from a text whose first value turns out to
// be malformed.

namespace kelp::json {

namespace {

boost::json::parse_options parseOptions() {
  boost::json::parse_options opts;
  opts.max_depth = kMaxDepth;
  opts.allow_invalid_utf8 = true;  // repaired to U+FFFD when stored
  return opts;
}

// The event handler for boost::json::basic_parser. It tracks the nesting
// depth and hands a Sink simplified events: member names of objects down to
// Sink::kKeyDepth (1 is the top-level object), the start of each value with
// its depth (0 is the top-level value) and the end of each container. String
// text is gathered only when the sink asks for it, so skipped members cost
// no copies. A sink that returns false from OnValue stops the parse.
template <typename Sink>
class Reader {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  explicit Reader(Sink* sink) : sink_(sink) {}

  // Whether the sink stopped the parse (as opposed to a syntax error).
  bool stopped() const { return stopped_; }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code& ec) {
    if (!value(Kind::kObject, {}, ec)) return false;
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    sink_->OnEnd(--depth_);
    return true;
  }
  bool on_array_begin(boost::json::error_code& ec) {
    if (!value(Kind::kArray, {}, ec)) return false;
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    sink_->OnEnd(--depth_);
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ <= Sink::kKeyDepth) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ > Sink::kKeyDepth) return true;
    if (key_.empty()) {
      sink_->OnKey(depth_, std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      sink_->OnKey(depth_, key_);
      key_.clear();
    }
    return true;
  }

  // The parser splits a string into parts only when it holds escapes or
  // spans input buffers; a part-free string is handed on without a copy.
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (!in_parts_) {
      in_parts_ = true;
      keep_parts_ = sink_->WantsText(depth_);
    }
    if (keep_parts_) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (!in_parts_) return value(Kind::kString, std::string_view(s.data(), s.size()), ec);
    in_parts_ = false;
    if (!keep_parts_) return value(Kind::kString, {}, ec);
    text_.append(s.data(), s.size());
    const bool ok = value(Kind::kString, text_, ec);
    text_.clear();
    return ok;
  }

  // A number is handed on as written; the parser gives it in parts only
  // when it spans input buffers.
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::json::error_code& ec) {
    return number(s, ec);
  }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::json::error_code& ec) {
    return number(s, ec);
  }
  bool on_double(double, boost::json::string_view s, boost::json::error_code& ec) {
    return number(s, ec);
  }
  bool on_bool(bool b, boost::json::error_code& ec) {
    return value(Kind::kBool, b ? "true" : "false", ec);
  }
  bool on_null(boost::json::error_code& ec) { return value(Kind::kNull, {}, ec); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  bool value(Kind kind, std::string_view text, boost::json::error_code& ec) {
    if (sink_->OnValue(depth_, kind, text)) return true;
    stopped_ = true;
    ec = boost::json::error::syntax;  // the parser wants a reason to stop
    return false;
  }

  bool number(boost::json::string_view s, boost::json::error_code& ec) {
    if (number_.empty()) return value(Kind::kNumber, std::string_view(s.data(), s.size()), ec);
    number_.append(s.data(), s.size());
    const bool ok = value(Kind::kNumber, number_, ec);
    number_.clear();
    return ok;
  }

  Sink* sink_;
  std::size_t depth_ = 0;
  std::string number_;  // parts of a number
  std::string key_;     // parts of a member name
  std::string text_;    // parts of a kept string
  bool in_parts_ = false;
  bool keep_parts_ = false;
  bool stopped_ = false;
};

// The value of the four hex digits at s[i], or -1.
int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hexValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The two rewrites of rewriteForBoost (below), each given where its token
// starts and returning the offset just past it.
class BoostRewrite {
 public:
  BoostRewrite(std::string_view in, std::string* out) : in_(in), out_(out) {}

  bool changed() const { return changed_; }

  // A backslash inside a string at in[i].
  std::size_t escape(std::size_t i) {
    if (i + 1 < in_.size() && in_[i + 1] == 'u') return unicodeEscape(i);
    return i + 2;  // the escaped character cannot end the string
  }

  // An exponent whose 'e' or 'E' is at in[i]. White space after a number
  // is still valid JSON, so a long exponent's excess digits become spaces.
  std::size_t exponent(std::size_t i) {
    std::size_t j = i + 1;
    if (j < in_.size() && (in_[j] == '+' || in_[j] == '-')) ++j;
    std::size_t k = j;
    while (k < in_.size() && isDigit(in_[k])) ++k;
    if (k - j >= 10) replace(j, "999" + std::string(k - j - 3, ' '));
    return k;
  }

 private:
  // A \u escape at in[i]: a surrogate without its other half reads as U+FFFD.
  std::size_t unicodeEscape(std::size_t i) {
    const int u = hex4(in_, i + 2);
    if (u < 0xD800 || u > 0xDFFF) return i + 2;  // its digits are plain characters
    const int low = u <= 0xDBFF && i + 8 <= in_.size() && in_[i + 6] == '\\' && in_[i + 7] == 'u'
                        ? hex4(in_, i + 8)
                        : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) return i + 12;
    replace(i, "\\ufffd");
    return i + 6;
  }

  void replace(std::size_t pos, const std::string& with) {
    if (out_ != nullptr) {
      if (!changed_) out_->assign(in_);
      out_->replace(pos, with.size(), with);
    }
    changed_ = true;
  }

  std::string_view in_;
  std::string* out_;
  bool changed_ = false;
};

// Boost.JSON rejects two things the format accepts: a lone UTF-16 surrogate
// escape (which reads as U+FFFD) and an exponent too large for an int (such
// a number is never stored anyway). Finds both among the text's first
// `limit` bytes and says whether there were any; with `out`, also writes
// the text with each of them rewritten (keeping its length) to *out. Only
// texts that already failed to parse come here, and the text is copied only
// when something needs rewriting.
//
// Boost 1.81 (Debian 12's) needs both rewrites. Boost 1.83 accepts an
// exponent beyond INT_MAX (as infinity), and Boost 1.86 adds
// parse_options::allow_invalid_utf16, documented to read a lone surrogate
// as U+FFFD; from 1.86 on, set that option and delete this function, once
// the hold and ship tests with lone surrogates pass without it (the 1.86
// release note speaks of WTF-8 rather than U+FFFD).
bool rewriteForBoost(std::string_view in, std::size_t limit, std::string* out) {
  limit = std::min(limit, in.size());
  BoostRewrite rewrite(in, out);
  bool in_string = false;
  std::size_t i = 0;
  // Without `out`, the first rewrite found answers the question.
  const bool first_only = out == nullptr;
  while (i < limit) {
    const char c = in[i];
    if (in_string && c == '\\') {
      i = rewrite.escape(i);
      if (first_only && rewrite.changed()) break;
    } else if (c == '"') {
      in_string = !in_string;
      ++i;
    } else if (!in_string && (c == 'e' || c == 'E') && i > 0 && isDigit(in[i - 1])) {
      i = rewrite.exponent(i);
      if (first_only && rewrite.changed()) break;
    } else {
      ++i;
    }
  }
  return rewrite.changed();
}

// On a syntax error, *error_at is where the parser stopped; otherwise npos.
template <typename Sink>
bool scanOnce(std::string_view text, bool whole, Sink* sink, std::size_t* error_at) {
  boost::json::basic_parser<Reader<Sink>> parser(parseOptions(), sink);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  *error_at = std::string_view::npos;
  if (ec) {
    if (!parser.handler().stopped()) *error_at = used;
    return false;
  }
  if (!parser.done()) return false;
  return !whole || text.find_first_not_of(" \t\n\r", used) == std::string_view::npos;
}

// Runs `sink` over the first JSON value of `text` and returns whether that
// value was complete and valid (with `whole`, also that only white space
// follows it). The sink gathers what it finds and the caller stores it only
// on success, so a syntax error late in a text leaves no trace. With
// `failed_at`, a syntax error's offset is stored there (npos otherwise).
template <typename Sink>
bool scan(std::string_view text, bool whole, Sink* sink, std::size_t* failed_at = nullptr) {
  std::size_t error_at;
  const bool ok = scanOnce(text, whole, sink, &error_at);
  if (failed_at != nullptr) *failed_at = error_at;
  if (ok) return true;
  // The parser stops at the first thing it rejects, so only a rewrite at or
  // just before that point (a surrogate pair spans 12 bytes) can help.
  if (error_at == std::string_view::npos ||
      !rewriteForBoost(text, error_at + 12, /*out=*/nullptr)) {
    return false;
  }
  std::string rewritten;
  rewriteForBoost(text, std::string_view::npos, &rewritten);
  sink->Reset();
  return scanOnce(rewritten, whole, sink, &error_at);
}

// The ship file's members, as decoding into a record with the fields crew
// and plunder does:
//  - Each top-level member whose name is "crew" or "plunder" exactly, or
//    else in any letter case, feeds that field, in document order; every
//    other member is skipped. (Case folding beyond ASCII cannot reach these
//    two names: the only non-ASCII letters that fold to ASCII ones are the
//    Kelvin sign and the long s.)
//  - An object adds its members to the field's map, so several members for
//    one field merge, a later entry replacing an earlier one of the same key.
//  - null empties the field's map; any other value is skipped.
//  - Under a crew object, a number or boolean is stored as its JSON text
//    ("port": 8080 gives "8080"), null, an object or a list as empty text.
//    Under a plunder object, each quest's value replaces that quest's rules
//    whole: an object gives its rules (values read as crew values are),
//    anything else gives no rules.
// The caller has made sure the text is an object (or null).
class ShipSink {
 public:
  static constexpr std::size_t kKeyDepth = 3;

  ShipSink(const StringMap& crew, const RuleMap& rules)
      : start_crew_(crew), start_rules_(rules), crew_(crew), rules_(rules) {}

  void Reset() { *this = ShipSink(start_crew_, start_rules_); }

  void OnKey(std::size_t depth, std::string_view name) {
    if (depth == 1) {
      field_ = matchField(name);
    } else if (depth == 2 && (in_crew_ || in_plunder_)) {
      key_ = RepairUtf8(name);
    } else if (depth == 3 && quest_rules_ != nullptr) {
      rule_key_ = RepairUtf8(name);
    }
  }

  bool WantsText(std::size_t depth) const {
    return (depth == 2 && in_crew_) || (depth == 3 && quest_rules_ != nullptr);
  }

  static std::string memberText(Kind kind, std::string_view text) {
    if (kind == Kind::kString) return RepairUtf8(text);
    if (kind == Kind::kNumber || kind == Kind::kBool) return std::string(text);
    return std::string();
  }

  bool OnValue(std::size_t depth, Kind kind, std::string_view text) {
    if (depth == 0) return kind == Kind::kObject;
    if (depth == 1) {
      if (field_ == Field::kCrew) {
        in_crew_ = kind == Kind::kObject;
        if (kind == Kind::kNull) crew_.clear();
      } else if (field_ == Field::kPlunder) {
        in_plunder_ = kind == Kind::kObject;
        if (kind == Kind::kNull) rules_.clear();
      }
    } else if (depth == 2 && in_crew_) {
      crew_[key_] = memberText(kind, text);
    } else if (depth == 2 && in_plunder_) {
      StringMap& quest = rules_[key_];
      quest.clear();
      quest_rules_ = kind == Kind::kObject ? &quest : nullptr;
    } else if (depth == 3 && quest_rules_ != nullptr) {
      (*quest_rules_)[rule_key_] = memberText(kind, text);
    }
    return true;
  }

  void OnEnd(std::size_t depth) {
    if (depth == 1) {
      in_crew_ = false;
      in_plunder_ = false;
    } else if (depth == 2) {
      quest_rules_ = nullptr;
    }
  }

  void Commit(StringMap* crew, RuleMap* rules) {
    *crew = std::move(crew_);
    *rules = std::move(rules_);
  }

 private:
  enum class Field { kOther, kCrew, kPlunder };

  static Field matchField(std::string_view name) {
    if (name == "crew") return Field::kCrew;
    if (name == "plunder") return Field::kPlunder;
    if (EqualsIgnoreCase(name, "crew")) return Field::kCrew;
    if (EqualsIgnoreCase(name, "plunder")) return Field::kPlunder;
    return Field::kOther;
  }

  StringMap start_crew_;
  RuleMap start_rules_;
  StringMap crew_;
  RuleMap rules_;
  Field field_ = Field::kOther;
  bool in_crew_ = false;              // inside an object value of a crew member
  bool in_plunder_ = false;           // inside an object value of a plunder member
  std::string key_;                   // crew name or quest name
  std::string rule_key_;              // hold key of a rule
  StringMap* quest_rules_ = nullptr;  // the rules of the quest being read
};

// A hold file's first value: an object whose members, all strings, are
// stored. Anything else stops the scan. A member the text holds as it is
// (no escapes, valid UTF-8, written "key":"value") stays a view into the
// text; the others are copied into the map, decoded and repaired.
class HoldSink {
 public:
  static constexpr std::size_t kKeyDepth = 1;

  explicit HoldSink(std::shared_ptr<const std::string> text) : text_(std::move(text)) {
    read_.Adopt(text_);
    // A guess at the members from the typical member of a hold (a short
    // key, a token): too few only costs a regrowth, too many only address
    // space that is never touched.
    read_.Reserve(text_->size() / 32);
  }

  void Reset() { *this = HoldSink(text_); }
  void OnKey(std::size_t, std::string_view name) { key_in_text_ = plain(name, &key_, &owned_key_); }
  bool WantsText(std::size_t depth) const { return depth == 1; }
  bool OnValue(std::size_t depth, Kind kind, std::string_view text) {
    if (depth == 0) return kind == Kind::kObject;
    if (depth != 1) return true;
    if (kind != Kind::kString) return false;
    std::string_view value;
    const bool value_in_text = plain(text, &value, &owned_value_);
    read_.Append(key_, value, key_in_text_ && value_in_text);
    return true;
  }
  void OnEnd(std::size_t) {}

  // kelp writes keys in byte order, so the members usually are in order
  // already and become a map without a single insert.
  void Commit(StringMap* hold) {
    read_.Sort();
    if (hold->empty()) {
      *hold = std::move(read_);
      return;
    }
    for (const auto& [key, value] : read_) hold->insert_or_assign(key, value);
  }

 private:
  // Sets *out to `s` itself and returns true when it lies in the text and
  // needs no repair; else to its repaired copy in *owned.
  bool plain(std::string_view s, std::string_view* out, std::string* owned) const {
    const auto at = reinterpret_cast<std::uintptr_t>(s.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(text_->data());
    if (at >= begin && at + s.size() <= begin + text_->size() && IsValidUtf8(s)) {
      *out = s;
      return true;
    }
    *owned = RepairUtf8(s);
    *out = *owned;
    return false;
  }

  std::shared_ptr<const std::string> text_;
  StringMap read_;        // in document order until Commit
  std::string_view key_;  // the member name being read
  bool key_in_text_ = false;
  std::string owned_key_;    // the name repaired or unescaped, when it is not in the text
  std::string owned_value_;  // the same for the value
};

// `text` without a leading UTF-8 byte order mark, which some editors write
// and which reads as nothing.
std::string_view withoutBom(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Where the first value of `text` starts; npos for white space only.
std::size_t firstValue(std::string_view text) { return text.find_first_not_of(" \t\n\r"); }

bool isNullAt(std::string_view text, std::size_t at) { return text.substr(at, 4) == "null"; }

}  // namespace

Status DecodeShip(std::string_view text, StringMap* crew, RuleMap* rules) {
  text = withoutBom(text);
  const std::size_t start = firstValue(text);
  if (start == std::string_view::npos) return Status::Ok();
  if (isNullAt(text, start) && firstValue(text.substr(start + 4)) == std::string_view::npos) {
    return Status::Ok();
  }
  std::size_t failed_at = std::string_view::npos;
  ShipSink sink(*crew, *rules);
  if (scan(text, /*whole=*/true, &sink, &failed_at)) {
    sink.Commit(crew, rules);
    return Status::Ok();
  }
  return Error(Diagnose(text, Shape::kShip, failed_at));
}

Status DecodeHold(std::shared_ptr<const std::string> file, StringMap* hold) {
  const std::string_view text = withoutBom(*file);
  const std::size_t start = firstValue(text);
  if (start == std::string_view::npos || isNullAt(text, start)) return Status::Ok();
  std::size_t failed_at = std::string_view::npos;
  HoldSink sink(std::move(file));
  if (scan(text, /*whole=*/false, &sink, &failed_at)) {
    sink.Commit(hold);
    return Status::Ok();
  }
  return Error(Diagnose(text, Shape::kHold, failed_at));
}

}  // namespace kelp::json
