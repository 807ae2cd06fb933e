/*
 * Implements the functions templates call by name, and the truth test for values. FindBuiltin
 * looks a name up in one constant table, whose entries carry the argument limits, a kind and a
 * function pointer; and, or and call have a kind only. Each function takes its arguments as a
 * span, writes its result to *out and returns true, or sets *error and returns false. Many read
 * args[0] or args[1] without checking the count, so the table's minimum must hold before they are
 * called. Functions that need the environment, files, the user, the clock or random bytes reach
 * them through a Host and fail when it is null.
 */
#include "internal/tmpl/builtins.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "internal/base/strings.h"
#include "internal/tmpl/escape.h"
#include "internal/tmpl/float_format.h"
#include "internal/tmpl/format.h"
#include "internal/tmpl/output.h"

namespace kelp::tmpl {

namespace {

// The groups that eq and lt compare within. Nil, byte lists, maps and records all fall into
// kInvalid, so lt refuses them and eq treats them as a special case.
enum class Basic { kInvalid, kBool, kComplex, kInt, kFloat, kString, kUint };

Basic basicKind(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool:
      return Basic::kBool;
    case Kind::kInt:
      return Basic::kInt;
    case Kind::kUint8:
      return Basic::kUint;
    case Kind::kFloat:
      return Basic::kFloat;
    case Kind::kComplex:
      return Basic::kComplex;
    case Kind::kString:
      return Basic::kString;
    default:
      return Basic::kInvalid;
  }
}

// Returns false so that a caller can set the message and fail in one return statement.
bool fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

bool tooLarge(std::string* error) {
  // Shifting by 20 turns bytes into whole MiB: 8388608 would print as 8.
  return fail(error, "result is longer than " + std::to_string(kMaxFormatted >> 20) + " MiB");
}

bool builtinNot(std::span<const Value> args, Value* out, std::string*) {
  *out = Value::Bool(!IsTrue(args[0]));
  return true;
}

// Text is measured in bytes, not characters, so a two-byte UTF-8 letter counts as 2. A null map
// has length 0, but nil itself is an error.
bool builtinLen(std::span<const Value> args, Value* out, std::string* error) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::kString:
    case Kind::kBytes:
      *out = Value::Int(static_cast<int64_t>(v.text().size()));
      return true;
    case Kind::kStringMap:
      *out = Value::Int(v.map() == nullptr ? 0 : static_cast<int64_t>(v.map()->size()));
      return true;
    case Kind::kStringMapMap:
      *out = Value::Int(v.map_map() == nullptr ? 0 : static_cast<int64_t>(v.map_map()->size()));
      return true;
    case Kind::kNil:
      return fail(error, "len of nil");
    default:
      return fail(error, "len of type " + std::string(TypeName(v)));
  }
}

// An index into a text or byte list of length `cap`; the end itself is
// allowed only when `allow_end` (slice bounds).
bool indexArg(const Value& index, size_t cap, bool allow_end, size_t* out, std::string* error) {
  int64_t x = 0;
  switch (index.kind()) {
    case Kind::kInt:
      x = index.int_value();
      break;
    case Kind::kUint8:
      x = index.uint8_value();
      break;
    case Kind::kNil:
      return fail(error, "cannot index slice/array with nil");
    default:
      return fail(error, "cannot index slice/array with type " + std::string(TypeName(index)));
  }
  // The sign is tested first, so the casts to unsigned only see values of zero or more. With cap
  // 5, an element index may be 0 to 4 and a slice bound 0 to 5.
  if (x < 0 || static_cast<uint64_t>(x) > cap || (!allow_end && static_cast<uint64_t>(x) == cap)) {
    return fail(error, "index out of range: " + std::to_string(x));
  }
  *out = static_cast<size_t>(x);
  return true;
}

// Map keys are strings only: a byte list is refused even when its bytes spell an existing key.
bool mapKey(const Value& index, std::string* key, std::string* error) {
  if (index.kind() == Kind::kString) {
    *key = std::string(index.text());
    return true;
  }
  if (index.is_nil()) return fail(error, "value is nil; should be of type string");
  return fail(error, "value has type " + std::string(TypeName(index)) + "; should be string");
}

bool builtinIndex(std::span<const Value> args, Value* out, std::string* error) {
  // Each further argument goes one level deeper into item: on a map of maps, the arguments "a",
  // "b" and 0 select the inner map, then its text, then the first byte. With no further argument
  // the value comes back unchanged.
  Value item = args[0];
  if (item.is_nil()) return fail(error, "index of untyped nil");
  for (const Value& index : args.subspan(1)) {
    switch (item.kind()) {
      case Kind::kString:
      case Kind::kBytes: {
        size_t x = 0;
        if (!indexArg(index, item.text().size(), false, &x, error)) return false;
        // Yields one byte as a number, not a character: index "abc" 1 is 98.
        item = Value::Uint8(static_cast<uint8_t>(item.text()[x]));
        break;
      }
      case Kind::kStringMap: {
        std::string key;
        if (!mapKey(index, &key, error)) return false;
        const Value::Map* m = item.map();
        // A null map acts as an empty one. The default iterator is only a placeholder: the test of
        // m below stops before it is compared or read.
        auto it = m == nullptr ? Value::Map::const_iterator() : m->find(key);
        // A missing key gives the element's zero value: empty text.
        item = m != nullptr && it != m->end() ? Value::StringRef(it->second) : Value::String("");
        break;
      }
      case Kind::kStringMapMap: {
        std::string key;
        if (!mapKey(index, &key, error)) return false;
        const Value::MapMap* m = item.map_map();
        auto it = m == nullptr ? Value::MapMap::const_iterator() : m->find(key);
        // A missing inner map becomes a null map instead of an error, so looking up a second key
        // in it gives empty text.
        item = Value::StringMap(m != nullptr && it != m->end() ? &it->second : nullptr);
        break;
      }
      default:
        return fail(error, "can't index item of type " + std::string(TypeName(item)));
    }
  }
  *out = std::move(item);
  return true;
}

bool builtinSlice(std::span<const Value> args, Value* out, std::string* error) {
  const Value& item = args[0];
  std::span<const Value> indexes = args.subspan(1);
  if (item.is_nil()) return fail(error, "slice of untyped nil");
  if (indexes.size() > 3)
    return fail(error, "too many slice indexes: " + std::to_string(indexes.size()));
  if (item.kind() == Kind::kString) {
    if (indexes.size() == 3) return fail(error, "cannot 3-index slice a string");
  } else if (item.kind() != Kind::kBytes) {
    return fail(error, "can't slice item of type " + std::string(TypeName(item)));
  }
  const std::string_view s = item.text();
  // Omitted bounds keep these defaults: slice "hello" is the whole text, slice "hello" 2 is "llo",
  // and slice "hello" 1 3 is "el".
  size_t idx[3] = {0, s.size(), s.size()};
  for (size_t i = 0; i < indexes.size(); ++i) {
    // A bound equal to the length is allowed, so slice "abc" 3 gives empty text rather than an
    // error.
    if (!indexArg(indexes[i], s.size(), true, &idx[i], error)) return false;
  }
  // Needed before the subtraction below: both are unsigned, so a start past the end would wrap to
  // a huge count and substr would return the rest of the text.
  if (idx[0] > idx[1]) {
    return fail(error,
                "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third bound is only checked for order and range; it does not change the bytes returned.
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return fail(error,
                "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  std::string part(s.substr(idx[0], idx[1] - idx[0]));
  *out =
      item.kind() == Kind::kString ? Value::String(std::move(part)) : Value::Bytes(std::move(part));
  return true;
}

bool builtinPrint(std::span<const Value> args, Value* out, std::string* error) {
  std::string s;
  if (!Sprint(args, &s)) return tooLarge(error);
  *out = Value::String(std::move(s));
  return true;
}

bool builtinPrintln(std::span<const Value> args, Value* out, std::string* error) {
  std::string s;
  if (!Sprintln(args, &s)) return tooLarge(error);
  *out = Value::String(std::move(s));
  return true;
}

bool builtinPrintf(std::span<const Value> args, Value* out, std::string* error) {
  std::string s;
  if (!Sprintf(args[0].text(), args.subspan(1), &s)) return tooLarge(error);
  *out = Value::String(std::move(s));
  return true;
}

// The text the escapers work on: a lone text argument as it is, anything
// else printed as print would, with kNoValue for nil.
bool escapeInput(std::span<const Value> args, std::string* s, std::string* error) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) {
    *s = std::string(args[0].text());
  } else {
    // Works on a copy because the arguments are read-only and each nil has to be replaced. A lone
    // nil comes this way too, since only a lone string takes the branch above.
    std::vector<Value> printable(args.begin(), args.end());
    for (Value& v : printable) {
      if (v.is_nil()) v = Value::String(std::string(kNoValue));
    }
    if (!Sprint(printable, s)) return tooLarge(error);
  }
  return true;
}

// The escaper is a template argument, so that every instantiation has the same plain signature and
// fits the table.
template <void (*Escape)(std::string_view, std::string*)>
bool builtinEscape(std::span<const Value> args, Value* out, std::string* error) {
  std::string in;
  if (!escapeInput(args, &in, error)) return false;
  // Checked before escaping because escaping can lengthen the text: an input of at most an eighth
  // of the limit stays within it even if every byte becomes eight.
  if (in.size() > kMaxFormatted / 8) return tooLarge(error);
  std::string s;
  Escape(in, &s);
  *out = Value::String(std::move(s));
  return true;
}

bool isNilish(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
      return true;
    case Kind::kStringMap:
    case Kind::kStringMapMap:
      return v.map() == nullptr;
    default:
      return false;
  }
}

// True when a equals at least one of the others. They are tried in order and the first match ends
// the search, so eq 1 1 "x" is true while eq 1 "x" 1 fails on the incompatible text before
// reaching the match.
bool eq(const Value& a, std::span<const Value> others, bool* truth, std::string* error) {
  if (others.empty()) return fail(error, "missing argument for comparison");
  const Basic k1 = basicKind(a);
  for (const Value& b : others) {
    const Basic k2 = basicKind(b);
    bool t = false;
    if (k1 != k2) {
      // Numbers of the two integer kinds compare by value: 200 equals the byte 200, but -56, which
      // has the same low eight bits, does not.
      if (k1 == Basic::kInt && k2 == Basic::kUint) {
        t = a.int_value() >= 0 && a.int_value() == b.uint8_value();
      } else if (k1 == Basic::kUint && k2 == Basic::kInt) {
        t = b.int_value() >= 0 && b.int_value() == a.uint8_value();
      } else if (!a.is_nil() && !b.is_nil()) {
        return fail(error, "incompatible types for comparison");
      }
    } else {
      switch (k1) {
        case Basic::kBool:
          t = a.bool_value() == b.bool_value();
          break;
        case Basic::kComplex:
          t = a.float_value() == b.float_value() && a.imag_value() == b.imag_value();
          break;
        case Basic::kFloat:
          t = a.float_value() == b.float_value();
          break;
        case Basic::kInt:
          t = a.int_value() == b.int_value();
          break;
        case Basic::kString:
          t = a.text() == b.text();
          break;
        case Basic::kUint:
          t = a.uint8_value() == b.uint8_value();
          break;
        case Basic::kInvalid:
          // Values outside the comparable kinds can only be compared for being nil: nil equals a
          // string map whose pointer is null, and differs from one that points to a map, even an
          // empty one. Two byte lists are an error, even with the same bytes.
          if (isNilish(a) || isNilish(b)) {
            t = isNilish(a) == isNilish(b);
          } else {
            return fail(error, "non-comparable type " + std::string(TypeName(b)));
          }
          break;
      }
    }
    if (t) {
      *truth = true;
      return true;
    }
  }
  *truth = false;
  return true;
}

bool lt(const Value& a, const Value& b, bool* truth, std::string* error) {
  const Basic k1 = basicKind(a);
  const Basic k2 = basicKind(b);
  // Stricter than eq: ordering against nil is an error, where eq would answer.
  if (k1 == Basic::kInvalid || k2 == Basic::kInvalid)
    return fail(error, "invalid type for comparison");
  if (k1 != k2) {
    // Here too the comparison is by value, so a negative integer is below every byte: -1 is less
    // than 0, and 255 is not less than -1.
    if (k1 == Basic::kInt && k2 == Basic::kUint) {
      *truth = a.int_value() < 0 || a.int_value() < b.uint8_value();
    } else if (k1 == Basic::kUint && k2 == Basic::kInt) {
      *truth = b.int_value() >= 0 && a.uint8_value() < b.int_value();
    } else {
      return fail(error, "incompatible types for comparison");
    }
    return true;
  }
  switch (k1) {
    case Basic::kBool:
    case Basic::kComplex:
    case Basic::kInvalid:
      return fail(error, "invalid type for comparison");
    case Basic::kFloat:
      *truth = a.float_value() < b.float_value();
      return true;
    case Basic::kInt:
      *truth = a.int_value() < b.int_value();
      return true;
    // Text is ordered by byte value, so "Z" comes before "a" and "10" before "9".
    case Basic::kString:
      *truth = a.text() < b.text();
      return true;
    case Basic::kUint:
      *truth = a.uint8_value() < b.uint8_value();
      return true;
  }
  return true;
}

bool le(const Value& a, const Value& b, bool* truth, std::string* error) {
  if (!lt(a, b, truth, error)) return false;
  if (*truth) return true;
  // Reached only when lt succeeded with false, so both values have kinds that eq can compare. For
  // 2 and 2, lt says false and eq then sets true.
  return eq(a, std::span<const Value>(&b, 1), truth, error);
}

bool builtinEq(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  if (!eq(args[0], args.subspan(1), &t, error)) return false;
  *out = Value::Bool(t);
  return true;
}

bool builtinNe(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  if (!eq(args[0], args.subspan(1), &t, error)) return false;
  *out = Value::Bool(!t);
  return true;
}

bool builtinLt(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  if (!lt(args[0], args[1], &t, error)) return false;
  *out = Value::Bool(t);
  return true;
}

bool builtinLe(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  if (!le(args[0], args[1], &t, error)) return false;
  *out = Value::Bool(t);
  return true;
}

bool builtinGt(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  // Computed as not le, so type errors come from the same checks: for 3 and 3, le is true and gt
  // false.
  if (!le(args[0], args[1], &t, error)) return false;
  *out = Value::Bool(!t);
  return true;
}

bool builtinGe(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  // Computed as not lt: for 3 and 3, lt is false and ge true.
  if (!lt(args[0], args[1], &t, error)) return false;
  *out = Value::Bool(!t);
  return true;
}

template <bool kUrl>
void base64Escape(std::string_view s, std::string* out) {
  // Fixes the alphabet at compile time, which gives AppendBase64 the two-argument form
  // builtinEncode expects.
  AppendBase64(s, kUrl, out);
}

// An encoder of one TEXT: a byte list's bytes, anything else as the
// escapers take it.
template <void (*Encode)(std::string_view, std::string*)>
bool builtinEncode(std::span<const Value> args, Value* out, std::string* error) {
  // Byte lists must not take the escapers' path, which would encode their printed form instead of
  // the bytes themselves. The size limit below is therefore repeated for them.
  if (args[0].kind() != Kind::kBytes) return builtinEscape<Encode>(args, out, error);
  if (args[0].text().size() > kMaxFormatted / 8) return tooLarge(error);
  std::string s;
  Encode(args[0].text(), &s);
  *out = Value::String(std::move(s));
  return true;
}

// A text argument: text and byte lists as they are, a missing value as
// nothing, anything else as print writes it.
std::string textOf(const Value& v) {
  if (v.kind() == Kind::kString || v.kind() == Kind::kBytes) return std::string(v.text());
  if (v.is_nil()) return std::string();
  std::string s;
  AppendValue(v, &s);
  return s;
}

bool appendJson(const Value& v, std::string* out, std::string* error) {
  switch (v.kind()) {
    case Kind::kNil:
      out->append("null");
      return true;
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kUint8:
      AppendValue(v, out);
      return true;
    case Kind::kFloat:
      // JSON has no notation for infinities or NaN, so they fail instead of producing text a
      // parser would reject.
      if (!std::isfinite(v.float_value())) {
        return fail(error, "json: unsupported value: " + FormatFloat(v.float_value(), 'g', -1));
      }
      out->append(FormatFloat(v.float_value(), 'g', -1));
      return true;
    case Kind::kString:
    // A byte list becomes a quoted string like text, not an array of numbers.
    case Kind::kBytes:
      JsonQuote(v.text(), out);
      return true;
    case Kind::kStringMap:
    case Kind::kStringMapMap: {
      // Both maps keep their keys in byte order, which the object keeps.
      out->push_back('{');
      bool first = true;
      // Writes one key and value, with a comma before all but the first: two entries give
      // {"a":"x","b":"y"}. A null map gets no call at all and comes out as {}.
      const auto member = [&](std::string_view key, const Value& value) {
        if (!first) out->push_back(',');
        first = false;
        JsonQuote(key, out);
        out->push_back(':');
        return appendJson(value, out, error);
      };
      if (v.kind() == Kind::kStringMap && v.map() != nullptr) {
        // The result can be dropped here and in the branch below: the values are texts, or maps of
        // texts, and appendJson does not fail on either.
        for (const auto& [k, s] : *v.map()) (void)member(k, Value::StringRef(s));
      } else if (v.kind() == Kind::kStringMapMap && v.map_map() != nullptr) {
        for (const auto& [k, m] : *v.map_map()) (void)member(k, Value::StringMap(&m));
      }
      out->push_back('}');
      return true;
    }
    default:
      return fail(error, "json: unsupported type " + std::string(TypeName(v)));
  }
}

bool builtinJson(std::span<const Value> args, Value* out, std::string* error) {
  std::string s;
  if (!appendJson(args[0], &s, error)) return false;
  // The size is checked only once the whole text is built, and anything appended before a failure
  // is dropped with the local string.
  if (s.size() > kMaxFormatted) return tooLarge(error);
  *out = Value::String(std::move(s));
  return true;
}

bool noHost(std::string* error) { return fail(error, "not available here"); }

// For the table's variadic entries that still have an upper limit: env takes at most two arguments
// and now at most one.
bool argCount(std::span<const Value> args, size_t most, std::string* error) {
  if (args.size() <= most) return true;
  return fail(error, "too many arguments: want at most " + std::to_string(most) + " got " +
                         std::to_string(args.size()));
}

bool builtinEnv(Host* host, std::span<const Value> args, Value* out, std::string* error) {
  if (!argCount(args, 2, error)) return false;
  if (host == nullptr) return noHost(error);
  const std::string_view name = args[0].text();
  std::optional<std::string> value = host->Env(name);
  if (!value) {
    // The fallback is used only when the host returns no value; a variable set to empty text
    // counts as set. A nil fallback gives empty text, and without a fallback the call fails.
    if (args.size() < 2) {
      return fail(error, "environment variable " + std::string(name) + " is not set");
    }
    value = textOf(args[1]);
  }
  *out = Value::String(std::move(*value));
  return true;
}

bool builtinFile(Host* host, std::span<const Value> args, Value* out, std::string* error) {
  if (host == nullptr) return noHost(error);
  Result<std::string> text = host->ReadFile(args[0].text());
  if (!text.ok()) return fail(error, text.error().message());
  *out = Value::String(std::move(*text));
  return true;
}

bool builtinBodyFile(Host* host, std::span<const Value> args, Value* out, std::string* error) {
  if (host == nullptr) return noHost(error);
  Status st = host->UseBodyFile(args[0].text());
  if (!st.ok()) return fail(error, st.message());
  *out = Value::String("");
  return true;
}

template <bool kSecret>
bool builtinAsk(Host* host, std::span<const Value> args, Value* out, std::string* error) {
  if (host == nullptr) return noHost(error);
  // prompt and secret share this body and differ only in the flag passed to the host.
  Result<std::string> line = host->Ask(args[0].text(), kSecret);
  if (!line.ok()) return fail(error, line.error().message());
  *out = Value::String(std::move(*line));
  return true;
}

bool builtinUuid(Host* host, std::span<const Value>, Value* out, std::string* error) {
  if (host == nullptr) return noHost(error);
  unsigned char b[16];
  host->Random(b);
  // Each mask keeps the random low bits and sets the fixed high ones: 0xff becomes 0x4f here and
  // 0xbf on the next line. The third group thus starts with 4 and the fourth with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits: 32
    // digits and 4 hyphens, the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHexDigits[b[i] >> 4]);
    s.push_back(kHexDigits[b[i] & 15]);
  }
  *out = Value::String(std::move(s));
  return true;
}

// `format` with each %s replaced by the seconds themselves: strftime's own %s
// reads the broken-down time as local time.
std::string withSeconds(std::string_view format, int64_t seconds) {
  std::string f;
  for (size_t i = 0; i < format.size(); ++i) {
    // Percent pairs are consumed two characters at a time, so in "%%s" the first pair is copied
    // whole and the s stays a plain letter. A lone % at the end is copied as it is.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        f.append(std::to_string(seconds));
      } else {
        f.append(format.substr(i, 2));
      }
      ++i;
    } else {
      f.push_back(format[i]);
    }
  }
  return f;
}

bool builtinNow(Host* host, std::span<const Value> args, Value* out, std::string* error) {
  if (!argCount(args, 1, error)) return false;
  if (host == nullptr) return noHost(error);
  const int64_t seconds = host->Now();
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // The time is always broken down as UTC, which the Z of the default format relies on. The call
  // fails when the year does not fit in struct tm.
  if (gmtime_r(&t, &tm) == nullptr) return fail(error, "time out of range");
  // A trailing space tells an empty result from a buffer too small.
  const std::string format =
      (args.empty() ? std::string("%Y-%m-%dT%H:%M:%SZ") : withSeconds(args[0].text(), seconds)) +
      " ";
  std::string s(64 + 2 * format.size(), '\0');
  size_t n = 0;
  // Since the format ends in a space, 0 can only mean that the buffer is too small, and the loop
  // doubles it. The default format takes 19 bytes with its space, so the first buffer has 102 and
  // normally suffices.
  while ((n = strftime(s.data(), s.size(), format.c_str(), &tm)) == 0) {
    // Stopping above half the limit keeps a doubled buffer from exceeding kMaxFormatted.
    if (s.size() > kMaxFormatted / 2) return tooLarge(error);
    s.resize(s.size() * 2);
  }
  // Drops the added space: the default format gives n = 21 for a four-digit year and leaves 20
  // characters.
  s.resize(n - 1);
  *out = Value::String(std::move(s));
  return true;
}

// The number is the fewest arguments, and the first flag allows more. The second flag is set on
// exactly those entries whose function reads its first argument as text without checking its kind,
// so a new function of that sort needs it too. Plain entries fill the first pointer and host
// entries the second, because the two signatures differ; and, or and call leave both null, so
// check the kind before calling through either.
constexpr Builtin kBuiltins[] = {
    {"and", 1, true, false, BuiltinKind::kAnd, nullptr, nullptr},
    {"base64", 1, false, false, BuiltinKind::kPlain, builtinEncode<base64Escape<false>>, nullptr},
    {"base64url", 1, false, false, BuiltinKind::kPlain, builtinEncode<base64Escape<true>>, nullptr},
    {"bodyfile", 1, false, true, BuiltinKind::kHost, nullptr, builtinBodyFile},
    {"call", 1, true, false, BuiltinKind::kCall, nullptr, nullptr},
    {"env", 1, true, true, BuiltinKind::kHost, nullptr, builtinEnv},
    {"eq", 1, true, false, BuiltinKind::kPlain, builtinEq, nullptr},
    {"file", 1, false, true, BuiltinKind::kHost, nullptr, builtinFile},
    {"ge", 2, false, false, BuiltinKind::kPlain, builtinGe, nullptr},
    {"gt", 2, false, false, BuiltinKind::kPlain, builtinGt, nullptr},
    {"html", 0, true, false, BuiltinKind::kPlain, builtinEscape<HtmlEscape>, nullptr},
    {"index", 1, true, false, BuiltinKind::kPlain, builtinIndex, nullptr},
    {"js", 0, true, false, BuiltinKind::kPlain, builtinEscape<JsEscape>, nullptr},
    {"json", 1, false, false, BuiltinKind::kPlain, builtinJson, nullptr},
    {"le", 2, false, false, BuiltinKind::kPlain, builtinLe, nullptr},
    {"len", 1, false, false, BuiltinKind::kPlain, builtinLen, nullptr},
    {"lt", 2, false, false, BuiltinKind::kPlain, builtinLt, nullptr},
    {"ne", 2, false, false, BuiltinKind::kPlain, builtinNe, nullptr},
    {"not", 1, false, false, BuiltinKind::kPlain, builtinNot, nullptr},
    {"now", 0, true, true, BuiltinKind::kHost, nullptr, builtinNow},
    {"or", 1, true, false, BuiltinKind::kOr, nullptr, nullptr},
    {"pathescape", 1, false, false, BuiltinKind::kPlain, builtinEncode<PathEscape>, nullptr},
    {"print", 0, true, false, BuiltinKind::kPlain, builtinPrint, nullptr},
    {"printf", 1, true, true, BuiltinKind::kPlain, builtinPrintf, nullptr},
    {"println", 0, true, false, BuiltinKind::kPlain, builtinPrintln, nullptr},
    {"prompt", 1, false, true, BuiltinKind::kHost, nullptr, builtinAsk<false>},
    {"secret", 1, false, true, BuiltinKind::kHost, nullptr, builtinAsk<true>},
    {"slice", 1, true, false, BuiltinKind::kPlain, builtinSlice, nullptr},
    {"urlquery", 0, true, false, BuiltinKind::kPlain, builtinEscape<QueryEscape>, nullptr},
    {"uuid", 0, false, false, BuiltinKind::kHost, nullptr, builtinUuid},
};

}  // namespace

// Scans the table from the start and returns a pointer into it, valid for the whole run, or
// nullptr for an unknown name.
const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Zero, empty text, an empty or null map and nil are false. Text is judged by length alone, so "0"
// and "false" are true, and a record is true whatever it holds.
bool IsTrue(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return v.bool_value();
    case Kind::kInt:
      return v.int_value() != 0;
    case Kind::kUint8:
      return v.uint8_value() != 0;
    case Kind::kFloat:
      return v.float_value() != 0;
    case Kind::kComplex:
      return v.float_value() != 0 || v.imag_value() != 0;
    case Kind::kString:
    case Kind::kBytes:
      return !v.text().empty();
    case Kind::kStringMap:
      return v.map() != nullptr && !v.map()->empty();
    case Kind::kStringMapMap:
      return v.map_map() != nullptr && !v.map_map()->empty();
    case Kind::kRecord:
      return true;
  }
  return false;
}

}  // namespace kelp::tmpl
