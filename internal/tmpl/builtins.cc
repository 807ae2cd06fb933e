#include "internal/tmpl/builtins.h"

#include <vector>

#include "internal/tmpl/escape.h"
#include "internal/tmpl/format.h"
#include "internal/tmpl/output.h"

namespace kelp::tmpl {

namespace {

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

bool fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

bool tooLarge(std::string* error) {
  return fail(error, "result is longer than " + std::to_string(kMaxFormatted >> 20) + " MiB");
}

bool builtinNot(std::span<const Value> args, Value* out, std::string*) {
  *out = Value::Bool(!IsTrue(args[0]));
  return true;
}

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
  if (x < 0 || static_cast<uint64_t>(x) > cap || (!allow_end && static_cast<uint64_t>(x) == cap)) {
    return fail(error, "index out of range: " + std::to_string(x));
  }
  *out = static_cast<size_t>(x);
  return true;
}

bool mapKey(const Value& index, std::string* key, std::string* error) {
  if (index.kind() == Kind::kString) {
    *key = std::string(index.text());
    return true;
  }
  if (index.is_nil()) return fail(error, "value is nil; should be of type string");
  return fail(error, "value has type " + std::string(TypeName(index)) + "; should be string");
}

bool builtinIndex(std::span<const Value> args, Value* out, std::string* error) {
  Value item = args[0];
  if (item.is_nil()) return fail(error, "index of untyped nil");
  for (const Value& index : args.subspan(1)) {
    switch (item.kind()) {
      case Kind::kString:
      case Kind::kBytes: {
        size_t x = 0;
        if (!indexArg(index, item.text().size(), false, &x, error)) return false;
        item = Value::Uint8(static_cast<uint8_t>(item.text()[x]));
        break;
      }
      case Kind::kStringMap: {
        std::string key;
        if (!mapKey(index, &key, error)) return false;
        const Value::Map* m = item.map();
        auto it = m == nullptr ? Value::Map::const_iterator() : m->find(key);
        // A missing key gives the element's zero value: empty text.
        item = m != nullptr && it != m->end() ? Value::StringRef(&it->second) : Value::String("");
        break;
      }
      case Kind::kStringMapMap: {
        std::string key;
        if (!mapKey(index, &key, error)) return false;
        const Value::MapMap* m = item.map_map();
        auto it = m == nullptr ? Value::MapMap::const_iterator() : m->find(key);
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
  size_t idx[3] = {0, s.size(), s.size()};
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!indexArg(indexes[i], s.size(), true, &idx[i], error)) return false;
  }
  if (idx[0] > idx[1]) {
    return fail(error,
                "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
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
    std::vector<Value> printable(args.begin(), args.end());
    for (Value& v : printable) {
      if (v.is_nil()) v = Value::String(std::string(kNoValue));
    }
    if (!Sprint(printable, s)) return tooLarge(error);
  }
  return true;
}

template <void (*Escape)(std::string_view, std::string*)>
bool builtinEscape(std::span<const Value> args, Value* out, std::string* error) {
  std::string in;
  if (!escapeInput(args, &in, error)) return false;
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

bool eq(const Value& a, std::span<const Value> others, bool* truth, std::string* error) {
  if (others.empty()) return fail(error, "missing argument for comparison");
  const Basic k1 = basicKind(a);
  for (const Value& b : others) {
    const Basic k2 = basicKind(b);
    bool t = false;
    if (k1 != k2) {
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
  if (k1 == Basic::kInvalid || k2 == Basic::kInvalid)
    return fail(error, "invalid type for comparison");
  if (k1 != k2) {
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
  if (!le(args[0], args[1], &t, error)) return false;
  *out = Value::Bool(!t);
  return true;
}

bool builtinGe(std::span<const Value> args, Value* out, std::string* error) {
  bool t = false;
  if (!lt(args[0], args[1], &t, error)) return false;
  *out = Value::Bool(!t);
  return true;
}

constexpr Builtin kBuiltins[] = {
    {"and", 1, true, false, BuiltinKind::kAnd, nullptr},
    {"call", 1, true, false, BuiltinKind::kCall, nullptr},
    {"eq", 1, true, false, BuiltinKind::kPlain, builtinEq},
    {"ge", 2, false, false, BuiltinKind::kPlain, builtinGe},
    {"gt", 2, false, false, BuiltinKind::kPlain, builtinGt},
    {"html", 0, true, false, BuiltinKind::kPlain, builtinEscape<HtmlEscape>},
    {"index", 1, true, false, BuiltinKind::kPlain, builtinIndex},
    {"js", 0, true, false, BuiltinKind::kPlain, builtinEscape<JsEscape>},
    {"le", 2, false, false, BuiltinKind::kPlain, builtinLe},
    {"len", 1, false, false, BuiltinKind::kPlain, builtinLen},
    {"lt", 2, false, false, BuiltinKind::kPlain, builtinLt},
    {"ne", 2, false, false, BuiltinKind::kPlain, builtinNe},
    {"not", 1, false, false, BuiltinKind::kPlain, builtinNot},
    {"or", 1, true, false, BuiltinKind::kOr, nullptr},
    {"print", 0, true, false, BuiltinKind::kPlain, builtinPrint},
    {"printf", 1, true, true, BuiltinKind::kPlain, builtinPrintf},
    {"println", 0, true, false, BuiltinKind::kPlain, builtinPrintln},
    {"slice", 1, true, false, BuiltinKind::kPlain, builtinSlice},
    {"urlquery", 0, true, false, BuiltinKind::kPlain, builtinEscape<QueryEscape>},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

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
