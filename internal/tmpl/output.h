// A template's expansion, as the executor writes it. Long runs of the
// template's own text are referred to where they lie, in the text the
// template was parsed from, instead of being copied: a quest whose file
// holds a large literal body keeps that body once, in the file's text.
#ifndef KELP_INTERNAL_TMPL_OUTPUT_H_
#define KELP_INTERNAL_TMPL_OUTPUT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::tmpl {

// What an action prints for a missing value (a missing map key, nil).
inline constexpr std::string_view kNoValue = "<no value>";

class Output {
 public:
  // Text runs at least this long are referred to rather than copied.
  static constexpr size_t kReferAt = size_t{64} * 1024;

  Output() = default;
  // An expansion that holds `text` itself.
  Output(std::string text) : held_(std::move(text)) {}  // NOLINT: implicit by design
  Output(const char* text) : held_(text) {}             // NOLINT: implicit by design

  // Where held bytes are appended.
  std::string& held() { return held_; }
  // Appends `text` without copying it: it must outlive this expansion (and
  // every copy of it).
  void Refer(std::string_view text);

  // Appends kNoValue and remembers where it stands, so that a reader of the
  // expansion can tell a missing value from a value that holds that text.
  void AppendNoValue();
  // Whether a missing value was printed beginning in [from, to) of the
  // expansion.
  bool NoValueWithin(size_t from, size_t to) const;
  // Whether offset `at` lies inside the text of a printed missing value,
  // after its first byte.
  bool InsideNoValue(size_t at) const;

  size_t size() const { return held_.size() + referred_; }
  bool empty() const { return size() == 0; }
  // The pieces in order: held runs and referred texts, none empty.
  std::vector<std::string_view> Pieces() const;
  // The whole expansion in one string.
  std::string Flatten() const;

  friend bool operator==(const Output& a, std::string_view b);

 private:
  // `text` comes before held_[at].
  struct Ref {
    size_t at;
    std::string_view text;
  };
  std::string held_;
  std::vector<Ref> refs_;
  size_t referred_ = 0;
  std::vector<size_t> no_values_;  // where each printed missing value begins, in order
};

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_OUTPUT_H_
