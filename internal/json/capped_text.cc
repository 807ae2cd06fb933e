#include "internal/json/capped_text.h"

#include <algorithm>

#include "internal/json/grammar.h"
#include "internal/json/utf8.h"

namespace kelp::json {

void CappedText::appendPast(const char* p, std::size_t n) {
  // In steps of at most the cap, so that no more than that is ever kept.
  while (n > 0) {
    const std::size_t take = std::min(n, cap_ + 1 - std::min(text_.size(), cap_));
    text_.append(p, take);
    p += take;
    n -= take;
    if (text_.size() > cap_) spill();
  }
}

void CappedText::spill() {
  // A byte that is no continuation byte starts a step of the repair; when
  // the last three bytes are all continuation bytes, none of them can begin
  // a sequence going on past the end.
  std::size_t cut = text_.size();
  for (std::size_t i = text_.size(); i > 0 && i + 3 > text_.size(); --i) {
    if ((static_cast<unsigned char>(text_[i - 1]) & 0xC0) != 0x80) {
      cut = i - 1;
      break;
    }
  }
  counted_ += RepairedSize(std::string_view(text_).substr(0, cut));
  text_.erase(0, cut);
  over_ = true;
}

std::size_t CappedText::Size() const { return counted_ + RepairedSize(text_); }

std::size_t Compactor::stringEnd(std::string_view part, std::size_t i) {
  std::size_t end = std::min(part.find_first_of("\"\\", i), part.size());
  if (end == part.size()) return end;
  in_string_ = part[end] != '"';
  escaped_ = in_string_;
  ++end;
  if (escaped_ && end < part.size()) {
    ++end;
    escaped_ = false;
  }
  return end;
}

std::size_t Compactor::tokensEnd(std::string_view part, std::size_t* i) {
  while (*i < part.size() && isSpace(part[*i])) ++*i;
  std::size_t end = *i;
  while (end < part.size() && !isSpace(part[end]) && part[end] != '"') ++end;
  if (end < part.size() && part[end] == '"') {
    in_string_ = true;
    ++end;
  }
  return end;
}

void Compactor::Feed(std::string_view part, CappedText* out) {
  std::size_t i = 0;
  if (escaped_ && !part.empty()) {
    out->push_back(part[i++]);
    escaped_ = false;
  }
  while (i < part.size()) {
    const std::size_t end = in_string_ ? stringEnd(part, i) : tokensEnd(part, &i);
    out->append(part.data() + i, end - i);
    i = end;
  }
}

}  // namespace kelp::json
