// Text the plunder scan keeps while it is within a limit; past the limit it
// only counts the bytes, so that a value too long to store costs no memory
// but is still reported with its exact size.
#ifndef KELP_INTERNAL_JSON_CAPPED_TEXT_H_
#define KELP_INTERNAL_JSON_CAPPED_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp::json {

class CappedText {
 public:
  // `cap`: the most bytes kept; a text longer than that is only counted.
  explicit CappedText(std::size_t cap) : cap_(cap) {}

  void clear(std::size_t cap) {
    text_.clear();
    counted_ = 0;
    over_ = false;
    cap_ = cap;
  }
  void append(const char* p, std::size_t n) {
    if (text_.size() + n <= cap_) {
      text_.append(p, n);
    } else {
      appendPast(p, n);
    }
  }
  void push_back(char c) {
    text_.push_back(c);
    if (text_.size() > cap_) spill();
  }

  // Whether the text went past the cap: then only Size() tells of it.
  bool over() const { return over_; }
  // The text, when it is not over().
  std::string_view view() const { return text_; }
  // The size of the whole text as RepairUtf8 would leave it.
  std::size_t Size() const;

 private:
  void appendPast(const char* p, std::size_t n);
  // Counts the text kept but for a UTF-8 sequence it may end inside.
  void spill();

  std::string text_;
  std::size_t counted_ = 0;  // repaired bytes counted and no longer kept
  bool over_ = false;
  std::size_t cap_;
};

// Appends the parts of one JSON value's text to a CappedText without the
// white space between its tokens, the parts split anywhere.
class Compactor {
 public:
  void Feed(std::string_view part, CappedText* out);

 private:
  // Where the part of a string from part[i] that is kept as it is ends.
  std::size_t stringEnd(std::string_view part, std::size_t i);
  // Where the tokens from part[*i] end, *i moved past white space first.
  std::size_t tokensEnd(std::string_view part, std::size_t* i);

  bool in_string_ = false;
  bool escaped_ = false;  // a '\' in a string ended the last part
};

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_CAPPED_TEXT_H_
