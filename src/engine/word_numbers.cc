/*
 * Gives words dense numbers through an open-addressing table of hash and number slots over one
 * joined text buffer. MakeRoom must run before a batch of Number calls so the count stays under
 * kMaxNumbers. A restart takes a fresh process-wide numbering id.
 */
#include "engine/word_numbers.h"

#include <atomic>

#include "base/short_key.h"

namespace vorl::engine {
namespace {

// Shards tell numberings apart by id alone, also across engines.
std::atomic<uint64_t> nextNumbering{1};

}  // namespace

WordNumbers::WordNumbers() : numbering_(nextNumbering.fetch_add(1, std::memory_order_relaxed)) {}

bool WordNumbers::MakeRoom(size_t words) {
  // With 262,140 words and 4 asked for, 262,144 fits kMaxNumbers, so nothing restarts.
  if (size() + words <= kMaxNumbers) return false;
  numbering_ = nextNumbering.fetch_add(1, std::memory_order_relaxed);
  texts_.clear();
  offsets_.assign(1, 0);
  slots_.assign(slots_.size(), Slot{});
  return true;
}

uint32_t WordNumbers::Number(std::string_view word, uint32_t hash) {
  // Growing at half load keeps free slots, so the probe below always ends.
  if (2 * offsets_.size() > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.number == 0) {
      texts_.append(word);
      offsets_.push_back(static_cast<uint32_t>(texts_.size()));
      // Stored after push_back, so size() is already number + 1: the first word stores 1 and
      // returns 0.
      s = Slot{hash, static_cast<uint32_t>(size())};
      return s.number - 1;
    }
    if (s.hash == hash && base::SameShortKey(Text(s.number - 1), word)) return s.number - 1;
  }
}

void WordNumbers::Grow() {
  // Sizes stay powers of two, so masking wraps each probe.
  std::vector<Slot> bigger(slots_.empty() ? 1024 : 2 * slots_.size());
  const size_t mask = bigger.size() - 1;
  for (const Slot& s : slots_) {
    if (s.number == 0) continue;
    size_t i = s.hash & mask;
    while (bigger[i].number != 0) i = (i + 1) & mask;
    bigger[i] = s;
  }
  slots_.swap(bigger);
}

}  // namespace vorl::engine
