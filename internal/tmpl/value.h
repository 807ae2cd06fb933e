// The values a template computes with: nil, booleans, whole and floating
// numbers, text, byte lists, the records' string maps, and a record itself.
// Maps and records are borrowed: whatever hands them out outlives Execute.
#ifndef KELP_INTERNAL_TMPL_VALUE_H_
#define KELP_INTERNAL_TMPL_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/maps.h"

namespace kelp::tmpl {

class Record;

// The type of a Value; it decides how the value prints, compares and indexes.
enum class Kind : uint8_t {
  kNil,           // no value: a missing map key, nil, an absent dot
  kBool,          // bool
  kInt,           // int (64 bits)
  kUint8,         // uint8: one byte of a text or byte list
  kFloat,         // float64
  kComplex,       // complex128
  kString,        // string
  kBytes,         // []uint8
  kStringMap,     // map[string]string
  kStringMapMap,  // map[string]map[string]string
  kRecord,        // the data record
};

class Value {
 public:
  using Map = kelp::StringMap;
  using MapMap = kelp::RuleMap;

  Value() = default;  // nil

  static Value String(std::string s);
  // Text borrowed from `s`, whose bytes must outlive the value (a map's
  // entry, a record's field).
  static Value StringRef(std::string_view s);
  static Value StringRef(std::string&&) = delete;
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint8(uint8_t b);
  static Value Float(double f);
  static Value Complex(double re, double im);
  // A byte list: prints as [104 105], index gives a uint8, printf "%s" gives
  // the bytes as text.
  static Value Bytes(std::string bytes);
  // A byte list borrowed from `bytes`, whose bytes must outlive the value.
  static Value BytesRef(std::string_view bytes);
  static Value BytesRef(std::string&&) = delete;
  // A borrowed map; a null pointer is a nil map (empty, prints as map[]).
  static Value StringMap(const Map* m);
  static Value StringMapMap(const MapMap* m);
  // A borrowed record, as the dot of a template.
  static Value Record(const tmpl::Record* r);

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::kNil; }

  bool bool_value() const { return i_ != 0; }
  int64_t int_value() const { return i_; }
  uint8_t uint8_value() const { return static_cast<uint8_t>(i_); }
  double float_value() const { return f_; }
  double imag_value() const { return im_; }
  // The text of a kString or the bytes of a kBytes value.
  // A borrowed text without bytes is empty, as s_ is then.
  std::string_view text() const { return ref_.data() != nullptr ? ref_ : std::string_view(s_); }
  const Map* map() const { return static_cast<const Map*>(p_); }
  const MapMap* map_map() const { return static_cast<const MapMap*>(p_); }
  const tmpl::Record* record() const { return static_cast<const tmpl::Record*>(p_); }

 private:
  Kind kind_ = Kind::kNil;
  int64_t i_ = 0;
  double f_ = 0;
  double im_ = 0;
  const void* p_ = nullptr;
  std::string_view ref_;  // borrowed text, when it has bytes
  std::string s_;
};

// The Go spelling of the value's type ("string", "[]uint8", "map[string]string").
std::string_view TypeName(const Value& v);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_VALUE_H_
