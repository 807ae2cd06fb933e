/*
 * Builds the values templates compute with and names their types for messages. Each factory starts
 * from a default Value, sets the kind, then fills the member that kind uses, so a reader must
 * check the kind first.
 */
#include "internal/tmpl/value.h"

#include <utility>

namespace kelp::tmpl {

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.s_ = std::move(s);
  return v;
}

// Same kind as String, but the bytes stay with the caller and must outlive the value.
Value Value::StringRef(std::string_view s) {
  Value v;
  v.kind_ = Kind::kString;
  v.ref_ = s;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  // Bool, Int and Uint8 share the integer member, so the kind alone tells true from 1.
  v.i_ = b ? 1 : 0;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kInt;
  v.i_ = i;
  return v;
}

Value Value::Uint8(uint8_t b) {
  Value v;
  v.kind_ = Kind::kUint8;
  v.i_ = b;
  return v;
}

Value Value::Float(double f) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.f_ = f;
  return v;
}

Value Value::Complex(double re, double im) {
  Value v;
  v.kind_ = Kind::kComplex;
  v.f_ = re;
  v.im_ = im;
  return v;
}

Value Value::Bytes(std::string bytes) {
  Value v;
  v.kind_ = Kind::kBytes;
  v.s_ = std::move(bytes);
  return v;
}

Value Value::BytesRef(std::string_view bytes) {
  Value v;
  v.kind_ = Kind::kBytes;
  v.ref_ = bytes;
  return v;
}

// Keeps the pointer without copying, as StringMapMap and Record do; the target must outlive the
// value.
Value Value::StringMap(const Map* m) {
  Value v;
  v.kind_ = Kind::kStringMap;
  v.p_ = m;
  return v;
}

Value Value::StringMapMap(const MapMap* m) {
  Value v;
  v.kind_ = Kind::kStringMapMap;
  v.p_ = m;
  return v;
}

Value Value::Record(const tmpl::Record* r) {
  Value v;
  v.kind_ = Kind::kRecord;
  v.p_ = r;
  return v;
}

// The names follow Go's spelling, so bytes read as []uint8.
std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint8:
      return "uint8";
    case Kind::kFloat:
      return "float64";
    case Kind::kComplex:
      return "complex128";
    case Kind::kString:
      return "string";
    case Kind::kBytes:
      return "[]uint8";
    case Kind::kStringMap:
      return "map[string]string";
    case Kind::kStringMapMap:
      return "map[string]map[string]string";
    case Kind::kRecord:
      return "record";
  }
  // Reached just for a kind outside the cases above.
  return "?";
}

}  // namespace kelp::tmpl
