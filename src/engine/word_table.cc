#include "engine/word_table.h"

#include <algorithm>
#include <cstring>

namespace vorl::engine {

namespace {

inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The bytes of a word shorter than 8 as one number, the same for equal
// words of equal length: two overlapping loads, or up to three bytes.
inline uint64_t LoadShort(const char* p, size_t n) {
  if (n >= 4) return (static_cast<uint64_t>(Load32(p)) << 32) | Load32(p + n - 4);
  if (n == 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint64_t>(b[0]) << 16) | (static_cast<uint64_t>(b[n / 2]) << 8) | b[n - 1];
}

inline uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 32);
}

// Up to 8 bytes as one number, the same for equal words of equal length.
inline uint64_t LoadShort8(const char* p, size_t n) {
  if (n == 8) return Load64(p);
  return LoadShort(p, n);
}

// Equal bytes of two words of the same length `n`.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return Load64(a) == Load64(b) && Load64(a + n - 8) == Load64(b + n - 8);
  return LoadShort(a, n) == LoadShort(b, n);
}

}  // namespace

uint32_t WordTable::Hash(std::string_view word) {
  const char* p = word.data();
  size_t n = word.size();
  // The length goes in too, so the short loads of different lengths differ.
  uint64_t h = static_cast<uint64_t>(n) << 56;
  for (; n > 16; n -= 16, p += 16) h = Mix(Mix(h, Load64(p)), Load64(p + 8));
  if (n > 8) {
    h = Mix(h, Load64(p)) ^ Load64(p + n - 8);
  } else {
    h ^= LoadShort8(p, n);
  }
  // The high half of the product depends on every bit of h.
  return static_cast<uint32_t>((h * 0x9e3779b97f4a7c15ULL) >> 32);
}

void WordTable::Reset(std::string_view text, size_t expected) {
  text_ = text;
  size_t want = 16;
  while (want < expected * 2) want <<= 1;
  if (slots_.size() != want || !words_.empty()) slots_.assign(want, Slot{});
  words_.clear();
  starts_.clear();
}

inline size_t WordTable::Find(std::string_view word, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.word < 0) return i;
    if (s.hash != hash) continue;
    const Word& w = words_[static_cast<size_t>(s.word)];
    if (w.size == word.size() && SameBytes(text_.data() + w.start, word.data(), word.size())) return i;
  }
}

void WordTable::Add(int64_t start, int64_t end, bool keepStart) {
  if ((words_.size() + 1) * 2 > slots_.size()) Grow();
  const std::string_view word = text_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  const uint32_t hash = Hash(word);
  Slot& slot = slots_[Find(word, hash)];
  if (slot.word < 0) {
    slot = Slot{hash, static_cast<int32_t>(words_.size())};
    words_.push_back(Word{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
  }
  Word& w = words_[static_cast<size_t>(slot.word)];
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
  std::vector<Slot> bigger(std::max<size_t>(slots_.size() * 2, 16));
  const size_t mask = bigger.size() - 1;
  for (const Slot& s : slots_) {
    if (s.word < 0) continue;
    size_t i = s.hash & mask;
    while (bigger[i].word >= 0) i = (i + 1) & mask;
    bigger[i] = s;
  }
  slots_.swap(bigger);
}

}  // namespace vorl::engine
