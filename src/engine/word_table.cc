#include "engine/word_table.h"

#include <algorithm>
#include <functional>

namespace vorl::engine {

void WordTable::Reset(std::string_view text, size_t expected) {
  text_ = text;
  size_t want = 16;
  while (want < expected * 2) want <<= 1;
  if (slots_.size() != want || !words_.empty()) slots_.assign(want, kEmpty);
  words_.clear();
  starts_.clear();
}

size_t WordTable::Slot(std::string_view word) const {
  const size_t mask = slots_.size() - 1;
  size_t i = std::hash<std::string_view>{}(word) & mask;
  while (slots_[i] != kEmpty && Text(words_[static_cast<size_t>(slots_[i])]) != word) i = (i + 1) & mask;
  return i;
}

void WordTable::Add(int64_t start, int64_t end, bool keepStart) {
  if ((words_.size() + 1) * 2 > slots_.size()) Grow();
  const std::string_view word = text_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  const size_t i = Slot(word);
  if (slots_[i] == kEmpty) {
    slots_[i] = static_cast<int32_t>(words_.size());
    words_.push_back(Word{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
  }
  Word& w = words_[static_cast<size_t>(slots_[i])];
  ++w.count;
  if (!keepStart) return;
  const int32_t p = static_cast<int32_t>(starts_.size());
  starts_.push_back({start, -1});
  if (w.last >= 0) {
    starts_[static_cast<size_t>(w.last)].second = p;
  } else {
    w.first = p;
  }
  w.last = p;
}

types::Locations WordTable::Starts(const Word& w) const {
  types::Locations out;
  out.reserve(w.count);
  for (int32_t p = w.first; p >= 0; p = starts_[static_cast<size_t>(p)].second) {
    out.push_back(starts_[static_cast<size_t>(p)].first);
  }
  return out;
}

void WordTable::Grow() {
  std::vector<int32_t> bigger(std::max<size_t>(slots_.size() * 2, 16), kEmpty);
  const size_t mask = bigger.size() - 1;
  for (size_t k = 0; k < words_.size(); ++k) {
    size_t i = std::hash<std::string_view>{}(Text(words_[k])) & mask;
    while (bigger[i] != kEmpty) i = (i + 1) & mask;
    bigger[i] = static_cast<int32_t>(k);
  }
  slots_.swap(bigger);
}

}  // namespace vorl::engine
