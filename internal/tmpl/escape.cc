#include "internal/tmpl/escape.h"

#include <cstdio>

#include "internal/base/unicode.h"

namespace kelp::tmpl {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

void HtmlEscape(std::string_view s, std::string* out) {
  out->reserve(out->size() + s.size());
  for (char c : s) {
    switch (c) {
      case '\0':
        out->append("\xEF\xBF\xBD");
        break;
      case '"':
        out->append("&#34;");
        break;
      case '\'':
        out->append("&#39;");
        break;
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      default:
        out->push_back(c);
        break;
    }
  }
}

void JsEscape(std::string_view s, std::string* out) {
  out->reserve(out->size() + s.size());
  for (size_t i = 0; i < s.size();) {
    // Unsigned, since a signed char from 0x80 up would be negative and pass for ASCII below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out->append("\\\\");
          break;
        case '\'':
          out->append("\\'");
          break;
        case '"':
          out->append("\\\"");
          break;
        case '<':
          out->append("\\u003C");
          break;
        case '>':
          out->append("\\u003E");
          break;
        case '&':
          out->append("\\u0026");
          break;
        case '=':
          out->append("\\u003D");
          break;
        default:
          if (c < ' ') {
            out->append("\\u00");
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
          } else {
            out->push_back(static_cast<char>(c));
          }
          break;
      }
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s, i);
    if (IsPrint(r.rune)) {
      out->append(s.substr(i, r.size));  // a bad byte (printed as U+FFFD) stays itself
    } else {
      // The prefix, at most eight hex digits and the terminator take 11 bytes.
      char buf[16];
      (void)std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r.rune));
      out->append(buf);
    }
    i += r.size;
  }
}

namespace {

void percentEscape(std::string_view s, bool space_as_plus, std::string* out) {
  out->reserve(out->size() + s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out->push_back(ch);
    } else if (c == ' ' && space_as_plus) {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

void QueryEscape(std::string_view s, std::string* out) { percentEscape(s, true, out); }

void PathEscape(std::string_view s, std::string* out) { percentEscape(s, false, out); }

void JsonQuote(std::string_view s, std::string* out) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const DecodedRune r = DecodeRune(s, i);
      if (r.rune == kRuneError && r.size == 1) {
        AppendRune(kRuneError, out);
      } else {
        out->append(s.substr(i, r.size));
      }
      i += r.size;
      continue;
    }
    ++i;
    const char* named = nullptr;
    switch (c) {
      case '"':
        named = "\\\"";
        break;
      case '\\':
        named = "\\\\";
        break;
      case '\b':
        named = "\\b";
        break;
      case '\f':
        named = "\\f";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\r':
        named = "\\r";
        break;
      case '\t':
        named = "\\t";
        break;
      default:
        break;
    }
    if (named != nullptr) {
      out->append(named);
    } else if (c < 0x20) {
      out->append("\\u00").push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

}  // namespace kelp::tmpl
