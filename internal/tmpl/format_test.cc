// printf, print and println against Go's fmt: verbs, flags, widths,
// precisions, argument indexes and the in-text error forms.
#include "internal/tmpl/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace kelp::tmpl {
namespace {

// At namespace scope because the case table hands the addresses of these maps to Value::StringMap
// and Value::StringMapMap, so they must outlive the operands.
const StringMap kMap{{"a", "1"}, {"b", "2"}};
const RuleMap kMapMap{{"q", {{"k", "v"}}}};

Value S(const char* s) { return Value::String(s); }
Value I(int64_t i) { return Value::Int(i); }
Value F(double f) { return Value::Float(f); }

// Runs one printf row and returns its text. Rows with in-text errors must return true as well: a
// missing operand becomes output such as %!v(MISSING), and false is kept for the size bound.
std::string sprintf(std::string_view format, std::vector<Value> args) {
  std::string out;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot stand
  // in a function that returns a string.
  EXPECT_TRUE(Sprintf(format, args, &out));
  return out;
}

// Some rows are easy to misread. A sign counts toward the width, so %05d of -42 is -0042, but a 0x
// prefix does not, so %#08x of 255 has eight digits after it. Exact ties round to even: %.0f gives
// 0 for 0.5 and 2 for 1.5. 0.05 at one decimal gives 0.1 because the nearest double lies just
// above it. Infinity is padded with blanks even under the 0 flag.
TEST(Format, PrintfMatchesGoFmt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* format;
    // Operands are taken in order, and '*' takes one for itself: in %*d the operands -3 and 1 mean
    // a left-aligned width of 3, then the value 1. An explicit index moves the position, so after
    // %[2]*[1]d a plain %d takes operand 2.
    std::vector<Value> args;
    // Exact bytes, with non-ASCII characters spelled as UTF-8 escapes. Text precision counts
    // characters: %.2s of h\xc3\xa9llo keeps two characters, which are three bytes.
    const char* want;
  } cases[] = {
      // Integers.
      {"%d|%5d|%-5d|%05d", {I(42), I(42), I(42), I(-42)}, "42|   42|42   |-0042"},
      {"%+d|% d|%+d", {I(5), I(5), I(-5)}, "+5| 5|-5"},
      {"%x %X %#x %#X %x", {I(255), I(255), I(255), I(255), I(-255)}, "ff FF 0xff 0XFF -ff"},
      {"%o %#o %O %b %#b", {I(8), I(8), I(8), I(5), I(5)}, "10 010 0o10 101 0b101"},
      {"%.3d|%6.3d|%.0d|%5.0d|%#08x",
       {I(7), I(7), I(0), I(0), I(255)},
       "007|   007||     |0x000000ff"},
      {"%c|%-3c|%c", {I(65), I(233), I(0x1F600)}, "A|\xc3\xa9  |\xf0\x9f\x98\x80"},
      {"%q %+q %q", {I(65), I(233), I(-1)}, "'A' '\\u00e9' '\xef\xbf\xbd'"},
      {"%U %#U %#U", {I(0x41), I(0x41), I(7)}, "U+0041 U+0041 'A' U+0007"},
      {"%v %d %x %#v",
       {Value::Uint8(123), Value::Uint8(123), Value::Uint8(123), Value::Uint8(123)},
       "123 123 7b 0x7b"},
      // Floats: %v is the shortest form, with an exponent from 1e+06 and
      // below 1e-04.
      {"%v %v %v %v %v %v",
       {F(1e21), F(123456), F(1234567), F(0.0001), F(0.00001), F(-0.0)},
       "1e+21 123456 1.234567e+06 0.0001 1e-05 -0"},
      {"%e|%.2e|%E", {F(1234.5678), F(0), F(1e-10)}, "1.234568e+03|0.00e+00|1.000000E-10"},
      {"%f|%.0f|%.0f|%.1f", {F(1.0 / 3), F(0.5), F(1.5), F(0.05)}, "0.333333|0|2|0.1"},
      {"%g|%g|%.3g|%.3g|%#g|%#.3g|%G",
       {F(1e6), F(1e5), F(1234), F(1), F(1), F(1), F(1e-7)},
       "1e+06|100000|1.23e+03|1|1.00000|1.00|1E-07"},
      {"%8.3f|%-8.3f|%08.3f|%+.2f|% .2f",
       {F(-3.14159), F(-3.14159), F(-3.14159), F(3.14159), F(3.14159)},
       "  -3.142|-3.142  |-003.142|+3.14| 3.14"},
      {"%x %X %b", {F(1.5), F(-1), F(1)}, "0x1.8p+00 -0X1P+00 4503599627370496p-52"},
      {"%f %+f %5f|%05f|%v",
       {F(nan), F(nan), F(inf), F(inf), F(-inf)},
       "NaN +NaN  +Inf| +Inf|-Inf"},
      {"%v %.1f", {Value::Complex(1, 2), Value::Complex(1.5, -2.25)}, "(1+2i) (1.5-2.2i)"},
      // Text.
      {"%s|%6s|%-6s|%.2s|%5.1s",
       {S("h\xc3\xa9llo"), S("h\xc3\xa9llo"), S("ab"), S("h\xc3\xa9llo"), S("xyz")},
       "h\xc3\xa9llo| h\xc3\xa9llo|ab    |h\xc3\xa9|    x"},
      {"%q", {S("a\"b\\c\n\x01\xff\xe2\x98\x83")}, "\"a\\\"b\\\\c\\n\\x01\\xff\xe2\x98\x83\""},
      {"%+q %#q %#q",
       {S("\xc3\xa9\xe2\x98\x83"), S("plain"), S("tick`")},
       "\"\\u00e9\\u2603\" `plain` \"tick`\""},
      {"%x|% x|%#x|%# x|%X|%.1x",
       {S("hi"), S("hi"), S("hi"), S("hi"), S("hi"), S("hi")},
       "6869|68 69|0x6869|0x68 0x69|6869|68"},
      // Byte lists, booleans, nil.
      {"%v %s %x %q %c %5d",
       {Value::Bytes("hi"), Value::Bytes("hi"), Value::Bytes("hi"), Value::Bytes("hi"),
        Value::Bytes("hi"), Value::Bytes("\x01")},
       "[104 105] hi 6869 \"hi\" [h i] [    1]"},
      {"%t %v %6t %d",
       {Value::Bool(true), Value::Bool(false), Value::Bool(true), Value::Bool(true)},
       "true false   true %!d(bool=true)"},
      {"%v %d %s %T", {Value(), Value(), Value(), Value()}, "<nil> %!d(<nil>) %!s(<nil>) <nil>"},
      {"%T %T %T %T %T %T %T %T",
       {I(1), Value::Uint8(1), F(1), Value::Complex(0, 1), S(""), Value::Bytes(""),
        Value::StringMap(&kMap), Value::StringMapMap(&kMapMap)},
       "int uint8 float64 complex128 string []uint8 map[string]string "
       "map[string]map[string]string"},
      // Maps, with the verb applied to every key and value.
      {"%v|%q|%v|%v",
       {Value::StringMap(&kMap), Value::StringMap(&kMap), Value::StringMap(nullptr),
        Value::StringMapMap(&kMapMap)},
       "map[a:1 b:2]|map[\"a\":\"1\" \"b\":\"2\"]|map[]|map[q:map[k:v]]"},
      {"%#v", {Value::StringMap(&kMap)}, "map[string]string{\"a\":\"1\", \"b\":\"2\"}"},
      {"%d",
       {Value::StringMap(&kMap)},
       "map[%!d(string=a):%!d(string=1) %!d(string=b):%!d(string=2)]"},
      // Argument indexes, '*', and the error forms.
      {"%[2]d %[1]d|%[2]*[1]d|%d", {I(12), I(5)}, "5 12|   12|5"},
      {"%*d|%-*d|", {I(-3), I(1), I(3), I(2)}, "1  |2  |"},
      {"%", {}, "%!(NOVERB)"},
      {"%d %v", {I(1)}, "1 %!v(MISSING)"},
      {"%d", {I(1), S("x"), Value()}, "1%!(EXTRA string=x, <nil>)"},
      {"%[3]d|%[0]d|%[x]d", {I(1)}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {"%*d|%.*d", {S("x"), I(1), S("y"), I(2)}, "%!(BADWIDTH)1|%!(BADPREC)2"},
      {"%z %\xc3\xa9 %5z", {I(1), I(2), I(3)}, "%!z(int=1) %!\xc3\xa9(int=2) %!z(int=    3)"},
      {"%%|%5%|", {}, "%|%|"},
      {"%10000000d", {I(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
  };
  for (const Case& c : cases) {
    // Names the failing row. EXPECT_EQ does not stop the loop, so one run reports each row that
    // differs.
    SCOPED_TRACE(c.format);
    EXPECT_EQ(sprintf(c.format, c.args), c.want);
  }
}

TEST(Format, PrintSpacesOperandsThatAreNotText) {
  const std::vector<Value> args{I(1), I(2), S("a"), I(3), S("b"), S("c"), Value(), Value()};
  std::string out;
  ASSERT_TRUE(Sprint(args, &out));
  // Only the pairs 1,2 and nil,nil get a space. One text operand in a pair is enough to drop it,
  // as in 2,a and c,nil.
  EXPECT_EQ(out, "1 2a3bc<nil> <nil>");
  out.clear();
  ASSERT_TRUE(Sprintln(std::vector<Value>{I(1), S("a"), Value()}, &out));
  // Unlike Sprint, Sprintln puts spaces next to the text operand too.
  EXPECT_EQ(out, "1 a <nil>\n");
}

TEST(Format, StopsAtTheSizeBound) {
  // 70 fields of a million characters each would pass 64 MiB.
  std::string format;
  // 67 fields make 66999933 characters, still under the bound of 67108864, so the 68th is the one
  // that crosses it.
  for (int i = 0; i < 70; ++i) format += "%999999d";
  // One operand for each field, so that none shrinks to a short %!d(MISSING) and the total really
  // reaches the bound.
  const std::vector<Value> args(70, I(1));
  std::string out;
  EXPECT_FALSE(Sprintf(format, args, &out));
  // Only the upper limit is checked; how much text remains after the cut is left open.
  EXPECT_LE(out.size(), kMaxFormatted);
}

}  // namespace
}  // namespace kelp::tmpl
