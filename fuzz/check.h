// Property checks for the fuzz targets: a broken property prints what broke
// and aborts, so that libFuzzer keeps the input and the replay test fails.
#ifndef KELP_FUZZ_CHECK_H_
#define KELP_FUZZ_CHECK_H_

#include <string>
#include <string_view>

namespace kelp::fuzz {

// Names the input being run (a corpus file), printed with any failure.
void SetInputLabel(std::string label);

// Prints `property` and `detail` on standard error and aborts.
[[noreturn]] void Fail(std::string_view property, std::string_view detail = {});

// Fails with `property` unless `holds`.
inline void Expect(bool holds, std::string_view property) {
  if (!holds) Fail(property);
}

// The same, with a detail text that is built only on failure.
template <typename Detail>
void Expect(bool holds, std::string_view property, Detail detail) {
  if (!holds) Fail(property, std::string(detail()));
}

// `s` in double quotes with C escapes for every byte outside printable
// ASCII, for failure messages.
std::string Show(std::string_view s);

}  // namespace kelp::fuzz

#endif  // KELP_FUZZ_CHECK_H_
