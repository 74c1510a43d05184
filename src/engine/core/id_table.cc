/*
 * Keeps each id in the `texts_` arena as a varint length followed by its bytes, with `where_`
 * giving each handle's offset into it. `slots_` is a linear-probing table of handles whose size is
 * a power of two, kept at most three quarters full so that every probe reaches an empty slot. Add
 * appends to the arena. Release marks the handle `kReleased` and closes the gap in its probe run.
 * Compact rewrites the arena densely and then rehashes, because the handle numbers change.
 */
#include "engine/core/id_table.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/check.h"
#include "base/log.h"
#include "engine/core/varint.h"

namespace vorl::core {

size_t IdTable::Hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::string_view IdTable::Id(DocHandle h) const {
  VORL_DCHECK(Live(h));
  const char* p = texts_.data() + where_[h];
  const size_t size = GetVarint(p);
  return std::string_view(p, size);
}

size_t IdTable::Probe(std::string_view id) const {
  const size_t mask = slots_.size() - 1;
  // Terminates because the load limit leaves at least one `kEmpty` slot. Slots hold only live
  // handles, so `Id(h)` is never called on a released one.
  for (size_t i = Hash(id) & mask;; i = (i + 1) & mask) {
    const uint32_t h = slots_[i];
    if (h == kEmpty || Id(h) == id) return i;
  }
}

size_t IdTable::SlotOf(DocHandle h) const {
  const size_t mask = slots_.size() - 1;
  // Terminates only because a live handle is always somewhere in its probe run.
  for (size_t i = Hash(Id(h)) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == h) return i;
  }
}

int64_t IdTable::Find(std::string_view id) const {
  if (live_ == 0) return -1;
  const uint32_t h = slots_[Probe(id)];
  return h == kEmpty ? -1 : static_cast<int64_t>(h);
}

DocHandle IdTable::Add(std::string_view id) {
  // The 10 bytes cover the longest possible varint length prefix. Capping the handle count keeps
  // every handle below `kReleased`, which doubles as `kEmpty`.
  if (texts_.size() + id.size() + 10 > std::numeric_limits<uint32_t>::max() ||
      where_.size() >= kReleased) {
    base::FatalLine("The document ids of a shard exceed 4 GiB.");
  }
  const DocHandle h = static_cast<DocHandle>(where_.size());
  where_.push_back(static_cast<uint32_t>(texts_.size()));
  PutVarint(&texts_, id.size());
  texts_.append(id);
  ++live_;
  // At most three quarters full, so probes stay short.
  if (4 * live_ > 3 * slots_.size()) {
    Rehash();
  } else {
    slots_[Probe(id)] = h;
  }
  return h;
}

size_t IdTable::EncodedSize(std::string_view id) { return VarintSize(id.size()) + id.size(); }

void IdTable::Reserve(size_t ids, size_t bytes) {
  if (texts_.capacity() - texts_.size() < bytes) texts_.reserve(texts_.size() + bytes);
  if (where_.capacity() - where_.size() < ids) where_.reserve(where_.size() + ids);
  // One rehash to the final size instead of one per doubling.
  if (4 * (live_ + ids) > 3 * slots_.size()) Rehash(live_ + ids);
}

void IdTable::Release(DocHandle h) {
  VORL_DCHECK(Live(h));
  const size_t mask = slots_.size() - 1;
  size_t i = SlotOf(h);
  const std::string_view id = Id(h);
  deadBytes_ += id.size() + 1;
  where_[h] = kReleased;
  --live_;
  // Backward-shift deletion: move up every later entry of the run that
  // would no longer be reachable across the hole.
  slots_[i] = kEmpty;
  for (size_t j = (i + 1) & mask; slots_[j] != kEmpty; j = (j + 1) & mask) {
    const size_t home = Hash(Id(slots_[j])) & mask;
    // Entry j may fill the hole at i unless its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    slots_[j] = kEmpty;
    i = j;
  }
}

void IdTable::Permute(DocHandle first, const std::vector<DocHandle>& order) {
  // Slots and offsets are gathered before any write, because SlotOf reads `where_` through Id, and
  // the writes overwrite entries that later `order` elements still need.
  std::vector<size_t> slots(order.size());
  for (size_t i = 0; i < order.size(); ++i) slots[i] = SlotOf(order[i]);
  std::vector<uint32_t> where(order.size());
  for (size_t i = 0; i < order.size(); ++i) where[i] = where_[order[i]];
  for (size_t i = 0; i < order.size(); ++i) {
    where_[first + i] = where[i];
    slots_[slots[i]] = static_cast<uint32_t>(first + i);
  }
}

void IdTable::Compact() {
  std::string texts;
  texts.reserve(texts_.size() - deadBytes_);
  std::vector<uint32_t> where;
  where.reserve(live_);
  for (DocHandle h = 0; h < where_.size(); ++h) {
    if (!Live(h)) continue;
    where.push_back(static_cast<uint32_t>(texts.size()));
    const std::string_view id = Id(h);
    PutVarint(&texts, id.size());
    texts.append(id);
  }
  texts_.swap(texts);
  where_.swap(where);
  deadBytes_ = 0;
  Rehash();
}

void IdTable::Rehash(size_t atLeast) {
  const size_t ids = std::max(live_, atLeast);
  size_t n = 16;
  while (4 * ids > 3 * n) n *= 2;
  slots_.assign(n, kEmpty);
  const size_t mask = n - 1;
  for (DocHandle h = 0; h < where_.size(); ++h) {
    if (!Live(h)) continue;
    size_t i = Hash(Id(h)) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = h;
  }
}

void IdTable::ShrinkToFit() {
  if (texts_.capacity() > texts_.size() + texts_.size() / 8) texts_.shrink_to_fit();
  if (where_.capacity() > where_.size() + where_.size() / 8) where_.shrink_to_fit();
}

size_t IdTable::MemoryUsage() const {
  // A capacity of 15 or less is counted as held inside the string object, so it adds no heap
  // bytes.
  return (texts_.capacity() > 15 ? texts_.capacity() + 1 : 0) +
         where_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(uint32_t);
}

}  // namespace vorl::core
