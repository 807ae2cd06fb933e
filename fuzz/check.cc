/*
 * Holds one label for the whole process and writes the failure report. Fail prints the label that
 * SetInputLabel last stored, so it has to be set before the input runs. Show makes raw bytes
 * printable for the detail texts.
 */
#include "fuzz/check.h"

#include <cstdio>
#include <cstdlib>

namespace kelp::fuzz {
namespace {

std::string& label() {
  static std::string l;
  return l;
}

}  // namespace

void SetInputLabel(std::string l) { label() = std::move(l); }

// The views need not end in NUL, so each is printed with its size as the precision.
void Fail(std::string_view property, std::string_view detail) {
  (void)std::fprintf(stderr, "\nfuzz property broken: %.*s\n", static_cast<int>(property.size()),
                     property.data());
  if (!detail.empty()) {
    (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  if (!label().empty()) (void)std::fprintf(stderr, "input: %s\n", label().c_str());
  (void)std::fflush(stderr);
  std::abort();
}

std::string Show(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kelp::fuzz
