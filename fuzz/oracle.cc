/*
 * Gives the fuzz targets their reference answers: splitting input into fields, judging and
 * repairing UTF-8, and reading JSON into a tree. The UTF-8 check and the repair both rest on
 * DecodeUtf8, so they agree on which bytes are bad. For JSON, ParseFirstJson runs Boost.JSON's
 * event parser with TreeBuilder as its handler, and a stack of open containers decides where each
 * value lands. Keys and strings keep their invalid bytes in the tree, so callers repair them
 * before comparing. HasForeignJsonForms marks texts for which a refusal by Boost.JSON settles
 * nothing.
 */
#include "fuzz/oracle.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <cstdint>

namespace kelp::fuzz {

// Empty text gives no fields; otherwise n separators give n + 1 fields, empty ones included.
// "a,,b" cut at a comma gives "a", "" and "b".
std::vector<std::string> SplitAt(std::string_view s, char sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  for (;;) {
    const size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

// The index must lie inside the text, as the first byte is read unchecked. Length 0 reports a bad
// sequence, and callers then step over one byte.
Decoded DecodeUtf8(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[k]));
  };
  const uint32_t b0 = byte(i);
  size_t len;
  uint32_t cp;
  uint32_t min;
  if (b0 < 0x80) return {static_cast<char32_t>(b0), 1};
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is bad as a whole.
  if (s.size() - i < len) return {};
  for (size_t k = 1; k < len; ++k) {
    const uint32_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {static_cast<char32_t>(cp), len};
}

bool WellFormedUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8(s, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

// Writes one U+FFFD for each bad byte, not for each broken sequence: a cut-off E2 82 at the end
// becomes two.
std::string ReplaceBadUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8(s, i);
    if (d.len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, d.len));
      i += d.len;
    }
  }
  return out;
}

// Scans the raw text without tracking strings or numbers, so it can also match harmless text. That
// only makes a caller skip its check that the text is refused.
bool HasForeignJsonForms(std::string_view s) {
  const auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'u' &&
        (s[i + 2] == 'd' || s[i + 2] == 'D')) {
      const char c = s[i + 3];
      if (isHex(c) && !isDigit(c)) return true;
      if (c == '8' || c == '9') return true;
    }
    if (s[i] == 'e' || s[i] == 'E') {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      size_t k = j;
      while (k < s.size() && isDigit(s[k])) ++k;
      // Counts digits, not magnitude, so leading zeros count too: "1e0000000001" has ten and
      // matches.
      if (k - j >= 10) return true;
    }
  }
  return false;
}

namespace {

// Builds a JsonNode tree from the parser's events.
class TreeBuilder {
 public:
  // The parser checks these limits itself; the largest size_t keeps them from refusing anything.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  JsonNode root;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) {
    open(JsonNode::Kind::kObject);
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    open(JsonNode::Kind::kArray);
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    open_.pop_back();
    return true;
  }
  // A long key may come in pieces, with on_key bringing only the last one, so both append. Strings
  // and numbers gather in text_ the same way.
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text_.append(s.data(), s.size());
    JsonNode* n = add(JsonNode::Kind::kString);
    if (n != nullptr) n->text = std::move(text_);
    // Needed even when the value was not kept, or its text would run into the next string or
    // number.
    text_.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::json::error_code&) {
    return number(s);
  }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::json::error_code&) {
    return number(s);
  }
  bool on_double(double, boost::json::string_view s, boost::json::error_code&) { return number(s); }
  bool on_bool(bool b, boost::json::error_code&) {
    JsonNode* n = add(JsonNode::Kind::kBool);
    if (n != nullptr) n->text = b ? "true" : "false";
    return true;
  }
  bool on_null(boost::json::error_code&) {
    add(JsonNode::Kind::kNull);
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  bool number(boost::json::string_view s) {
    // Keeps the number as spelled in the source, so 1.50 stays "1.50".
    text_.append(s.data(), s.size());
    JsonNode* n = add(JsonNode::Kind::kNumber);
    if (n != nullptr) n->text = std::move(text_);
    text_.clear();
    return true;
  }

  // Adds a value at the current level; null when it is too deep to keep.
  JsonNode* add(JsonNode::Kind kind) {
    // Taken before the early return below, so that the key of a dropped value cannot stick to the
    // next member.
    std::string key = std::move(key_);
    key_.clear();
    if (open_.empty()) {
      root.kind = kind;
      return &root;
    }
    JsonNode* parent = open_.back();
    // A null parent was itself dropped, so everything beneath it is dropped as well.
    if (parent == nullptr || open_.size() > kMaxJsonDepth) return nullptr;
    JsonNode child;
    child.kind = kind;
    if (parent->kind == JsonNode::Kind::kObject) {
      // Repeated names stay as separate members in document order.
      parent->members.push_back(JsonMember{std::move(key), std::move(child)});
      return &parent->members.back().value;
    }
    parent->items.push_back(std::move(child));
    return &parent->items.back();
  }
  // Pushes even a null, so that each end event pops the entry its begin event made.
  void open(JsonNode::Kind kind) { open_.push_back(add(kind)); }

  // The pointers stay valid while vectors grow: a container gains a new child only after the
  // previous child has closed and left this stack.
  std::vector<JsonNode*> open_;  // the open containers, null where not kept
  std::string key_;
  std::string text_;
};

}  // namespace

// Text after the first value is not an error; callers look at what follows the used offset. On
// failure that offset is left untouched. Nesting beyond max_depth fails the parse, while nesting
// beyond kMaxJsonDepth only leaves the deeper values out of the tree.
std::optional<JsonNode> ParseFirstJson(std::string_view text, size_t* used) {
  boost::json::parse_options opts;
  opts.max_depth = 10000;
  opts.allow_invalid_utf8 = true;
  boost::json::basic_parser<TreeBuilder> parser(opts);
  boost::json::error_code ec;
  const size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || !parser.done()) return std::nullopt;
  *used = n;
  return std::move(parser.handler().root);
}

bool OnlyJsonSpace(std::string_view s) {
  return s.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace kelp::fuzz
