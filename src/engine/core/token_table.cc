#include "engine/core/token_table.h"

#include <algorithm>
#include <functional>

namespace vorl::core {

uint32_t TokenTable::Hash(std::string_view text) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(text));
}

size_t TokenTable::Probe(std::string_view text, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t v = slots_[i];
    if (v == kEmpty) return i;
    const Entry& e = entries_[v];
    if (e.hash == hash && Text(e) == text) return i;
  }
}

PostingList* TokenTable::Find(std::string_view text) {
  return const_cast<PostingList*>(static_cast<const TokenTable*>(this)->Find(text));
}

const PostingList* TokenTable::Find(std::string_view text) const {
  if (entries_.empty()) return nullptr;
  const uint32_t v = slots_[Probe(text, Hash(text))];
  return v == kEmpty ? nullptr : &entries_[v].list;
}

PostingList* TokenTable::Insert(std::string_view text, PostingList list) {
  // At most half full, so probes stay short.
  if (2 * (entries_.size() + 1) > slots_.size()) Rehash(slots_.empty() ? 16 : 2 * slots_.size());
  const uint32_t hash = Hash(text);
  const size_t slot = Probe(text, hash);
  slots_[slot] = static_cast<uint32_t>(entries_.size());
  entries_.push_back(Entry{static_cast<uint32_t>(texts_.size()),
                           static_cast<uint32_t>(text.size()), hash, std::move(list)});
  texts_.append(text);
  return &entries_.back().list;
}

void TokenTable::Reserve(size_t n) {
  if (n <= entries_.capacity()) return;
  entries_.reserve(n);
  size_t slots = slots_.empty() ? 16 : slots_.size();
  while (2 * n > slots) slots *= 2;
  if (slots != slots_.size()) Rehash(slots);
}

void TokenTable::Rehash(size_t slots) {
  const size_t want = std::max(entries_.size(), entries_.capacity());
  while (slots > 16 && 4 * want < slots) slots /= 2;  // shrink after erasing
  while (2 * want > slots) slots *= 2;
  slots_.assign(slots, kEmpty);
  const size_t mask = slots - 1;
  for (size_t n = 0; n < entries_.size(); ++n) {
    size_t i = entries_[n].hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(n);
  }
}

void TokenTable::CompactTexts() {
  std::string texts;
  texts.reserve(texts_.size() - deadTextBytes_);
  for (auto& e : entries_) {
    const uint32_t offset = static_cast<uint32_t>(texts.size());
    texts.append(Text(e));
    e.textOffset = offset;
  }
  texts_.swap(texts);
  deadTextBytes_ = 0;
}

void TokenTable::ShrinkToFit() {
  if (entries_.capacity() > entries_.size() + entries_.size() / 4) entries_.shrink_to_fit();
  if (texts_.capacity() > texts_.size() + texts_.size() / 4) texts_.shrink_to_fit();
}

size_t TokenTable::MemoryUsage() const {
  size_t bytes = texts_.capacity() + entries_.capacity() * sizeof(Entry) +
                 slots_.capacity() * sizeof(uint32_t);
  for (const auto& e : entries_) bytes += e.list.MemoryUsage();
  return bytes;
}

}  // namespace vorl::core
