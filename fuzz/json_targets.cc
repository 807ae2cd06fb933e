// The JSON layer: the ship and hold readers against a reference reading of
// Boost.JSON's parse, the hold writer against its byte format and through a
// round trip, and the plunder scan against a full parse.

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/oracle.h"
#include "fuzz/targets.h"
#include "internal/json/hold_writer.h"
#include "internal/json/plunder_scan.h"
#include "internal/json/reader.h"
#include "internal/json/test_support.h"

namespace kelp::fuzz {
namespace {

using Kind = JsonNode::Kind;

std::string showMap(const StringMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += Show(k) + ":" + Show(v) + " ";
  return out + "}";
}

std::string showRules(const RuleMap& r) {
  std::string out = "{";
  for (const auto& [q, m] : r) out += Show(q) + ":" + showMap(m) + " ";
  return out + "}";
}

// Every key and value of `m` is well-formed UTF-8.
bool allUtf8(const StringMap& m) {
  for (const auto& [k, v] : m) {
    if (!WellFormedUtf8(k) || !WellFormedUtf8(v)) return false;
  }
  return true;
}

bool asciiCaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A crew or rule value: a string's text, a number's or boolean's JSON text,
// or empty text.
std::string memberText(const JsonNode& n) {
  if (n.kind == Kind::kString) return ReplaceBadUtf8(n.text);
  if (n.kind == Kind::kNumber || n.kind == Kind::kBool) return n.text;
  return std::string();
}

// A refusal names where: "is not ... at line L, column C".
bool describesAPlace(const std::string& message) {
  return message.rfind("is not ", 0) == 0 && message.find(" at line ") != std::string::npos &&
         message.find(", column ") != std::string::npos;
}

// What a ship file does to the crew and the rules: top-level members named
// crew or plunder (in any letter case) in document order; an object adds
// its members, null empties the map, anything else does nothing; under
// plunder each quest's rules are replaced whole.
void readShip(const JsonNode& top, StringMap* crew, RuleMap* rules) {
  for (const auto& [name, value] : top.members) {
    const bool is_crew = asciiCaseEqual(name, "crew");
    const bool is_plunder = asciiCaseEqual(name, "plunder");
    if (!is_crew && !is_plunder) continue;
    if (value.kind == Kind::kNull) {
      if (is_crew) crew->clear();
      if (is_plunder) rules->clear();
      continue;
    }
    if (value.kind != Kind::kObject) continue;
    for (const auto& [key, v] : value.members) {
      if (is_crew) {
        (*crew)[ReplaceBadUtf8(key)] = memberText(v);
        continue;
      }
      StringMap quest;
      if (v.kind == Kind::kObject) {
        for (const auto& [hold_key, response_key] : v.members) {
          quest[ReplaceBadUtf8(hold_key)] = memberText(response_key);
        }
      }
      (*rules)[ReplaceBadUtf8(key)] = std::move(quest);
    }
  }
}

// What the reference reads of a ship or hold file: kelp reads a leading
// UTF-8 byte order mark as nothing, and the reference does not know it.
std::string_view withoutBom(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

}  // namespace

void ShipDecode(std::string_view input) {
  // Decoding adds to what the maps hold already.
  const StringMap crew0 = {{"token", "old"}, {"zeta", "z"}};
  const RuleMap rules0 = {{"login", {{"token", "access_token"}}}};

  StringMap crew = crew0;
  RuleMap rules = rules0;
  const Status st = json::DecodeShip(input, &crew, &rules);

  StringMap crew_again = crew0;
  RuleMap rules_again = rules0;
  const Status again = json::DecodeShip(input, &crew_again, &rules_again);
  Expect(crew == crew_again && rules == rules_again && st.message() == again.message(),
         "decoding twice gives the same result");
  if (!st.ok()) {
    Expect(describesAPlace(st.message()), "a refusal says where", [&] { return st.message(); });
    Expect(crew == crew0 && rules == rules0, "a refused ship file adds nothing",
           [&] { return showMap(crew) + "\n" + showRules(rules); });
  }

  Expect(allUtf8(crew), "crew is UTF-8", [&] { return showMap(crew); });
  for (const auto& [q, m] : rules) {
    Expect(WellFormedUtf8(q) && allUtf8(m), "rules are UTF-8", [&] { return showRules(rules); });
  }

  const std::string_view text = withoutBom(input);
  if (OnlyJsonSpace(text)) {
    Expect(st.ok(), "an empty ship file loads");
    return;
  }
  size_t used = 0;
  const std::optional<JsonNode> doc = ParseFirstJson(text, &used);
  if (!doc || !OnlyJsonSpace(text.substr(used))) {
    // Text the reference refuses is refused, unless kelp reads it where
    // Boost.JSON does not.
    if (HasForeignJsonForms(text)) return;
    Expect(!st.ok(), "invalid ship text is refused");
    return;
  }
  const bool loads = doc->kind == Kind::kObject || doc->kind == Kind::kNull;
  Expect(st.ok() == loads, "only an object or null loads", [&] { return st.message(); });
  StringMap want_crew = crew0;
  RuleMap want_rules = rules0;
  if (doc->kind == Kind::kObject) readShip(*doc, &want_crew, &want_rules);
  Expect(crew == want_crew, "crew matches the reference",
         [&] { return "got " + showMap(crew) + "\nwant " + showMap(want_crew); });
  Expect(rules == want_rules, "rules match the reference",
         [&] { return "got " + showRules(rules) + "\nwant " + showRules(want_rules); });
}

namespace {

// The hold file's string escaping, written out from its description.
std::string quoteHoldText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8(s, i);
    if (d.len == 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    const std::string_view bytes = s.substr(i, d.len);
    i += d.len;
    switch (d.cp) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '<':
        out.append("\\u003c");
        continue;
      case '>':
        out.append("\\u003e");
        continue;
      case '&':
        out.append("\\u0026");
        continue;
      case 0x2028:
        out.append("\\u2028");
        continue;
      case 0x2029:
        out.append("\\u2029");
        continue;
      default:
        break;
    }
    if (d.cp < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[d.cp >> 4]);
      out.push_back(kHex[d.cp & 0xF]);
      continue;
    }
    out.append(bytes);
  }
  out.push_back('"');
  return out;
}

std::string holdFile(const StringMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) {
    if (out.size() > 1) out.push_back(',');
    out += quoteHoldText(k) + ":" + quoteHoldText(v);
  }
  return out + "}\n";
}

}  // namespace

void Hold(std::string_view input) {
  // Reading: the first value's members are added to the hold.
  const StringMap hold0 = {{"kept", "value"}, {"token", "old"}};
  StringMap hold = hold0;
  const Status st = json::DecodeHold(std::make_shared<const std::string>(input), &hold);
  Expect(allUtf8(hold), "hold is UTF-8", [&] { return showMap(hold); });
  if (!st.ok()) {
    Expect(describesAPlace(st.message()), "a refusal says where", [&] { return st.message(); });
    Expect(hold == hold0, "a refused hold adds nothing", [&] { return showMap(hold); });
  }

  const std::string_view text = withoutBom(input);
  size_t used = 0;
  const std::optional<JsonNode> doc = ParseFirstJson(text, &used);
  if (OnlyJsonSpace(text)) {
    Expect(st.ok(), "an empty hold file loads");
  } else if (doc) {
    // A first value that is an object of strings, or null, loads.
    bool loads = doc->kind == Kind::kNull || doc->kind == Kind::kObject;
    StringMap want = hold0;
    for (const auto& [k, v] : doc->members) {
      if (v.kind != Kind::kString) loads = false;
      want[ReplaceBadUtf8(k)] = ReplaceBadUtf8(v.text);
    }
    if (!loads) want = hold0;
    Expect(st.ok() == loads, "only an object of strings or null loads",
           [&] { return st.message(); });
    Expect(hold == want, "hold matches the reference",
           [&] { return "got " + showMap(hold) + "\nwant " + showMap(want); });
  } else if (!HasForeignJsonForms(text)) {
    Expect(!st.ok(), "invalid hold text is refused");
  }
  // What was read is written and read back unchanged.
  const std::string written = json::EncodeHold(hold);
  Expect(written == holdFile(hold), "hold file bytes", [&] { return Show(written); });
  StringMap reread;
  Expect(json::DecodeHold(std::make_shared<const std::string>(written), &reread).ok(),
         "a written hold loads");
  Expect(reread == hold, "a written hold reads back", [&] { return showMap(reread); });

  // Writing: a map made from the input, cut at its first byte into keys and
  // values in turn. Invalid UTF-8 is written as U+FFFD, so the map read back
  // is the map with those bytes replaced (a key whose replacement equals a
  // later key's gives way to it).
  if (input.empty()) return;
  const std::vector<std::string> fields = SplitAt(input.substr(1), input[0]);
  StringMap map;
  for (size_t i = 0; i < fields.size(); i += 2) {
    map[fields[i]] = i + 1 < fields.size() ? fields[i + 1] : std::string();
  }
  StringMap want;
  for (const auto& [k, v] : map) want[ReplaceBadUtf8(k)] = ReplaceBadUtf8(v);

  const std::string bytes = json::EncodeHold(map);
  Expect(bytes == holdFile(map), "hold file bytes",
         [&] { return Show(bytes) + "\nwant " + Show(holdFile(map)); });
  StringMap back;
  Expect(json::DecodeHold(std::make_shared<const std::string>(bytes), &back).ok(),
         "a written hold loads");
  Expect(back == want, "hold round trip",
         [&] { return "got " + showMap(back) + "\nwant " + showMap(want); });
}

namespace {

// Out key -> member name. Two keys share a member; one name holds U+FFFD,
// which member names with invalid UTF-8 match once repaired.
const StringMap& wanted() {
  static const StringMap kWanted = {
      {"token", "access_token"}, {"token2", "access_token"}, {"id", "id"},        {"empty", ""},
      {"dotted", "a.b"},         {"odd", "x\xEF\xBF\xBDy"},  {"nested", "inner"},
  };
  return kWanted;
}

// Out key -> JSON pointer: members at the top and below it, list elements,
// a top-level list, escaped tokens and a stray "~".
const StringMap& pointers() {
  static const StringMap kPointers = {
      {"p_token", "/access_token"}, {"p_inner", "/inner/x"}, {"p_first", "/0"},
      {"p_deep", "/a/0/b"},         {"p_slash", "/a~1b"},    {"p_empty", "/"},
      {"p_whole", "/inner"},        {"p_list", "/0/1"},      {"p_bad", "/x~2"},
  };
  return kPointers;
}

// Whether JSON text has no white space outside its strings.
bool compact(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string && c == '\\') {
      ++i;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (!in_string && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return false;
    }
  }
  return true;
}

// How the reference reads an answer: as deep as kelp's scan goes, and with
// invalid UTF-8 let through, as the scan lets it through.
boost::json::parse_options referenceOptions() {
  boost::json::parse_options opts;
  opts.max_depth = 10000;
  opts.allow_invalid_utf8 = true;
  return opts;
}

// What the pointers found, against a full parse of the whole input and a
// lookup of each pointer in it.
void checkPointers(std::string_view input, const json::PointerFinds& finds) {
  boost::json::parser parser(boost::json::storage_ptr(), referenceOptions());
  boost::json::error_code ec;
  parser.write(input.data(), input.size(), ec);
  if (ec) {
    if (HasForeignJsonForms(input)) return;
    Expect(!finds.whole && finds.found.empty() && finds.missing.empty(),
           "a body that is not one JSON value gives pointers nothing",
           [&] { return showMap(finds.found); });
    return;
  }
  Expect(finds.whole, "a body that is one JSON value is whole");
  const boost::json::value body = parser.release();
  for (const auto& entry : pointers()) {
    const std::string out_key(entry.first);
    const std::string pointer(entry.second);
    boost::json::error_code pec;
    const boost::json::value* v = body.find_pointer(pointer, pec);
    const auto it = finds.found.find(out_key);
    const bool missing =
        std::find(finds.missing.begin(), finds.missing.end(), out_key) != finds.missing.end();
    const auto show = [&] { return out_key + " " + showMap(finds.found); };
    if (v == nullptr || v->is_null()) {
      Expect(missing && it == finds.found.end(), "null or nothing is missing", show);
      continue;
    }
    Expect(!missing && it != finds.found.end(), "a value is found", show);
    if (it == finds.found.end()) continue;
    if (v->is_string()) {
      const boost::json::string& str = v->as_string();
      Expect(it->second == ReplaceBadUtf8(std::string_view(str.data(), str.size())),
             "a string is found as it is", show);
    } else if (v->is_bool()) {
      Expect(it->second == (v->as_bool() ? "true" : "false"), "a boolean as its text", show);
    } else {
      Expect(compact(it->second), "a value's text has no white space", show);
      // Invalid UTF-8 inside a container comes back repaired.
      if (WellFormedUtf8(input)) {
        boost::json::error_code again;
        const boost::json::value back =
            boost::json::parse(it->second, again, {}, referenceOptions());
        // Boost.JSON can read a zero with a huge exponent as NaN, which
        // equals nothing, itself included: such values compare as written.
        Expect(!again && (back == *v || boost::json::serialize(back) == boost::json::serialize(*v)),
               "a value's text reads back as the value", show);
      }
    }
  }
}

// With a limit of a few bytes, each capture is either what a scan without
// one takes or, when that is longer than the limit, counted to the byte and
// not kept: the key keeps its old value.
void checkLimit(std::string_view input, size_t piece, const StringMap& out0) {
  constexpr size_t kSmall = 6;
  json::PlunderScan whole(wanted(), pointers());
  json::PlunderScan small(wanted(), pointers(), kSmall);
  for (size_t at = 0; at < input.size(); at += piece) {
    (void)whole.Write(input.substr(at, piece));
    (void)small.Write(input.substr(at, piece));
  }
  StringMap all = out0;
  StringMap kept = out0;
  json::PointerFinds all_finds;
  json::PointerFinds kept_finds;
  json::SizeMap too_long;
  whole.Finish(&all, &all_finds);
  small.Finish(&kept, &kept_finds, &too_long);
  for (const auto& [k, v] : all_finds.found) all[k] = v;
  for (const auto& [k, v] : kept_finds.found) kept[k] = v;
  too_long.merge(kept_finds.too_long);
  const auto show = [&] { return showMap(all) + " against " + showMap(kept); };
  Expect(kept_finds.whole == all_finds.whole && kept_finds.missing == all_finds.missing,
         "a limit leaves what pointers miss as it was", show);
  size_t counted = 0;
  for (const auto& [k, v] : all) {
    const auto big = too_long.find(k);
    const auto got = kept.find(k);
    if (big == too_long.end()) {
      // Up to the limit a value is kept whole, and its repair may triple it.
      Expect(got != kept.end() && got->second == v && v.size() <= 3 * kSmall,
             "a value within the limit is kept", show);
      continue;
    }
    ++counted;
    const auto old = out0.find(k);
    Expect(big->second == v.size() && v.size() > kSmall, "a value past the limit is counted", show);
    Expect(got == kept.end() ? old == out0.end() : old != out0.end() && got->second == old->second,
           "a value past the limit leaves the key as it was", show);
  }
  Expect(counted == too_long.size(), "only values taken are counted", show);
}

}  // namespace

void Plunder(std::string_view input) {
  // Keys that capture nothing keep their old values.
  const StringMap out0 = {{"token", "old"}, {"other", "kept"}};
  StringMap out = out0;
  json::ExtractStrings(input, wanted(), &out);
  Expect(allUtf8(out), "captured values are UTF-8", [&] { return showMap(out); });

  // Fed as a body arrives, in pieces of sizes the input picks (small ones,
  // and ones long enough for the scan's block-wise steps to meet their
  // ends), the scan captures the same.
  const size_t piece = 1 + input.size() % 13;
  const size_t long_piece = 80 + input.size() % 61;
  for (size_t size : {size_t{1}, piece, long_piece}) {
    json::PlunderScan scan(wanted());
    for (size_t at = 0; at < input.size(); at += size) (void)scan.Write(input.substr(at, size));
    StringMap fed = out0;
    scan.Finish(&fed);
    Expect(fed == out, "the scan fed in pieces captures what the whole-text scan does",
           [&] { return showMap(fed) + " against " + showMap(out); });
  }
  // With pointer rules beside them, the member rules capture the same, and
  // the pointers find what a lookup in a full parse finds, in pieces too.
  for (size_t size : {input.size() + 1, piece, long_piece}) {
    json::PlunderScan scan(wanted(), pointers());
    for (size_t at = 0; at < input.size(); at += size) (void)scan.Write(input.substr(at, size));
    StringMap fed = out0;
    json::PointerFinds finds;
    scan.Finish(&fed, &finds);
    Expect(fed == out, "member rules beside pointers capture the same",
           [&] { return showMap(fed) + " against " + showMap(out); });
    checkPointers(input, finds);
  }
  for (size_t size : {size_t{1}, long_piece}) checkLimit(input, size, out0);

  boost::json::parser parser(boost::json::storage_ptr(), referenceOptions());
  boost::json::error_code ec;
  parser.write_some(input.data(), input.size(), ec);
  if (ec) {
    if (HasForeignJsonForms(input)) return;
    Expect(out == out0, "a body that is not JSON captures nothing", [&] { return showMap(out); });
    return;
  }
  const boost::json::value body = parser.release();
  if (!body.is_object()) {
    Expect(out == out0, "a body that is not an object captures nothing",
           [&] { return showMap(out); });
    return;
  }
  const boost::json::object& obj = body.as_object();
  for (const auto& entry : wanted()) {
    const std::string_view out_key = entry.first;
    const std::string_view name = entry.second;
    // The members that answer to `name`: itself, and names with invalid
    // UTF-8 that read as it once repaired. The object keeps one entry per
    // distinct name (the last value), so with more than one such name the
    // document order among them is lost: then any of them may win.
    std::vector<const boost::json::value*> candidates;
    for (const auto& member : obj) {
      const std::string_view key(member.key().data(), member.key().size());
      if (key == name || (!WellFormedUtf8(key) && ReplaceBadUtf8(key) == name)) {
        candidates.push_back(&member.value());
      }
    }
    const auto it = out.find(out_key);
    const auto old = out0.find(out_key);
    const auto captured = [&](const boost::json::value* v) {
      return v->is_string() && it != out.end() &&
             it->second ==
                 ReplaceBadUtf8(std::string_view(v->as_string().data(), v->as_string().size()));
    };
    const bool unchanged =
        old == out0.end() ? it == out.end() : it != out.end() && it->second == old->second;
    if (candidates.size() == 1) {
      const boost::json::value* v = candidates[0];
      Expect(v->is_string() ? captured(v) : unchanged, "capture matches the full parse",
             [&] { return std::string(out_key) + " " + showMap(out); });
      continue;
    }
    if (candidates.empty()) {
      Expect(unchanged, "a missing member captures nothing",
             [&] { return std::string(out_key) + " " + showMap(out); });
      continue;
    }
    bool any = unchanged;
    for (const boost::json::value* v : candidates) any = any || captured(v);
    Expect(any, "capture is one of the matching members",
           [&] { return std::string(out_key) + " " + showMap(out); });
  }
  for (const auto& [k, v] : out) {
    Expect(wanted().count(k) > 0 || (out0.count(k) > 0 && out0.at(k) == v),
           "only wanted keys are captured", [&] { return showMap(out); });
  }
}

}  // namespace kelp::fuzz
