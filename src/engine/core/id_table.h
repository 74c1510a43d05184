// IdTable: one shard's document ids, numbered by handle, and the handle of
// an id.
//
// A shard knows every document it holds by id; a node-based hash map of
// strings spends about 70 bytes an id. Here the ids sit in one arena, a
// 32-bit offset per handle finds an id, and an open-addressing array of
// handles finds the handle of an id.
//
// Handles are dense: Add hands out the next one. A released handle keeps its
// number (and names nothing) until Compact numbers the live ones densely.
//
// Thread safety: externally synchronized (the Indexer's tableLock_).
#ifndef VORL_ENGINE_CORE_ID_TABLE_H_
#define VORL_ENGINE_CORE_ID_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/postings.h"

namespace vorl::core {

class IdTable {
 public:
  // Handle of `id`, or -1.
  int64_t Find(std::string_view id) const;
  // Gives `id` the handle numHandles(). REQUIRES: Find(id) < 0.
  DocHandle Add(std::string_view id);
  // Makes room for `ids` more ids taking `bytes` bytes of EncodedSize, so
  // that adding them grows nothing: a batch of new ids would otherwise
  // leave the arena up to twice their size, and copy it as it doubles.
  void Reserve(size_t ids, size_t bytes);
  // What an id takes in the arena.
  static size_t EncodedSize(std::string_view id);
  // True while h names an id.
  bool Live(DocHandle h) const { return where_[h] != kReleased; }
  // The id of h. REQUIRES: Live(h).
  std::string_view Id(DocHandle h) const;
  // Forgets the id of h; h stays in the handle range. REQUIRES: Live(h).
  void Release(DocHandle h);
  // Live ids.
  size_t size() const { return live_; }
  // Handles handed out and not compacted away (live and released).
  size_t numHandles() const { return where_.size(); }

  // Renames handles [first, numHandles()): handle first + i takes the id
  // that handle order[i] had. REQUIRES: order is a permutation of that
  // range.
  void Permute(DocHandle first, const std::vector<DocHandle>& order);
  // Drops the released handles: the live ones become 0, 1, ... in their
  // old order.
  void Compact();

  // Frees spare capacity (after a merge).
  void ShrinkToFit();
  // Heap bytes held.
  size_t MemoryUsage() const;

 private:
  static constexpr uint32_t kReleased = 0xffffffff;
  static constexpr uint32_t kEmpty = 0xffffffff;

  static size_t Hash(std::string_view id);
  // Slot holding `id`, or the empty slot where it would go.
  size_t Probe(std::string_view id) const;
  // Slot holding handle h. REQUIRES: Live(h).
  size_t SlotOf(DocHandle h) const;
  // Rebuilds the slots for max(live ids, atLeast) ids.
  void Rehash(size_t atLeast = 0);

  std::string texts_;              // ids, each after its length as a varint
  size_t deadBytes_ = 0;           // texts of released ids
  std::vector<uint32_t> where_;    // by handle: offset in texts_, or kReleased
  std::vector<uint32_t> slots_;    // handles; kEmpty when free
  size_t live_ = 0;
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_ID_TABLE_H_
