#include "engine/word_table.h"

#include <algorithm>

#include "base/short_key.h"

namespace vorl::engine {

uint32_t WordTable::Hash(std::string_view word) { return base::ShortKeyHash(word); }

void WordTable::Reset(std::string_view text, size_t expected) {
  text_ = text;
  size_t want = 16;
  while (want < expected * 2) want <<= 1;
  if (slots_.size() < want || slots_.size() > 4 * want) {
    slots_.assign(want, Slot{});
  } else {
    // Kept: only the slots of the last text's words are freed, which costs
    // a probe per word instead of a write per slot. A word's probe passes
    // only slots that hold words, freed or not, so it finds its own.
    const size_t mask = slots_.size() - 1;
    for (size_t k = 0; k < words_.size(); ++k) {
      size_t i = words_[k].hash & mask;
      while (slots_[i].word != k + 1) i = (i + 1) & mask;
      slots_[i] = Slot{};
    }
  }
  words_.clear();
  starts_.clear();
}

inline size_t WordTable::Find(std::string_view word, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.word == 0) return i;
    if (s.hash != hash) continue;
    if (base::SameShortKey(Text(words_[s.word - 1]), word)) return i;
  }
}

void WordTable::KeepStart(Word* w, int64_t start) {
  const int32_t p = static_cast<int32_t>(starts_.size());
  starts_.push_back({start, -1});
  if (w->last >= 0) {
    starts_[static_cast<size_t>(w->last)].second = p;
  } else {
    w->first = p;
  }
  w->last = p;
}

void WordTable::Add(int64_t start, int64_t end, bool keepStart) {
  if ((words_.size() + 1) * 2 > slots_.size()) Grow();
  const std::string_view word = text_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  const uint32_t hash = Hash(word);
  const size_t i = Find(word, hash);
  if (slots_[i].word == 0) {
    words_.push_back(Word{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), 0, -1, -1, hash});
    slots_[i] = Slot{hash, static_cast<uint32_t>(words_.size())};
  }
  Word& w = words_[slots_[i].word - 1];
  ++w.count;
  if (keepStart) KeepStart(&w, start);
}

void WordTable::AddRun(int64_t start, std::span<const int64_t> ends, bool keepStarts) {
  // Room for every segment being a new word, so nothing grows in the loop.
  const size_t most = words_.size() + ends.size();
  while (most * 2 > slots_.size()) Grow();
  if (words_.capacity() < most) words_.reserve(std::max(most, 2 * words_.capacity()));
  // Add's probe and count written out, with the table and the text in
  // locals so the stores to slots and words need not reload them: one body
  // shared with Add, even inlined, counted with 19% more instructions.
  const char* text = text_.data();
  Slot* slots = slots_.data();
  const size_t mask = slots_.size() - 1;
  for (const int64_t end : ends) {
    const std::string_view word(text + start, static_cast<size_t>(end - start));
    const uint32_t hash = Hash(word);
    size_t i = hash & mask;
    while (true) {
      Slot& s = slots[i];
      if (s.word == 0) {
        words_.push_back(Word{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), 0, -1, -1, hash});
        s = Slot{hash, static_cast<uint32_t>(words_.size())};
        break;
      }
      if (s.hash == hash) {
        const Word& other = words_[s.word - 1];
        if (base::SameShortKey(std::string_view(text + other.start, other.size), word)) break;
      }
      i = (i + 1) & mask;
    }
    Word& w = words_[slots[i].word - 1];
    ++w.count;
    if (keepStarts) KeepStart(&w, start);
    start = end;
  }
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
  std::vector<Slot> bigger(std::max<size_t>(slots_.size() * 2, 16));
  const size_t mask = bigger.size() - 1;
  for (const Slot& s : slots_) {
    if (s.word == 0) continue;
    size_t i = s.hash & mask;
    while (bigger[i].word != 0) i = (i + 1) & mask;
    bigger[i] = s;
  }
  slots_.swap(bigger);
}

}  // namespace vorl::engine
