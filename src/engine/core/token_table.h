// TokenTable: one shard's map from token text to its PostingList.
//
// A shard holds tens of thousands of tokens, most with a handful of
// postings, so what a token costs beside its postings decides the size of
// the index. A node-based hash map spends about 130 bytes a token (node,
// key string, bucket); here the texts sit in one arena, the entries in one
// array, and an open-addressing array of entry numbers finds them.
//
// Thread safety: externally synchronized (the Indexer's tableLock_).
// Pointers to entries are invalidated by Insert and Erase.
#ifndef VORL_ENGINE_CORE_TOKEN_TABLE_H_
#define VORL_ENGINE_CORE_TOKEN_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/postings.h"

namespace vorl::core {

class TokenTable {
 public:
  // The list of `text`, or null.
  PostingList* Find(std::string_view text);
  const PostingList* Find(std::string_view text) const;
  // Adds `text` with `list`. REQUIRES: Find(text) is null.
  PostingList* Insert(std::string_view text, PostingList list);
  size_t size() const { return entries_.size(); }
  // Makes room for `n` tokens in all, so that inserting up to there neither
  // moves the entries nor rehashes.
  void Reserve(size_t n);

  // Calls fn(text, list) for every token; fn returns false to erase it.
  template <typename Fn>
  void Filter(Fn&& fn);
  // Calls fn(text, list) for every token.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (const auto& e : entries_) fn(Text(e), e.list);
  }

  // Frees spare capacity (after a large merge).
  void ShrinkToFit();
  // Heap bytes held, postings included.
  size_t MemoryUsage() const;

 private:
  struct Entry {
    uint32_t textOffset;
    uint32_t textSize;
    uint32_t hash;
    PostingList list;
  };
  static constexpr uint32_t kEmpty = 0xffffffff;

  std::string_view Text(const Entry& e) const {
    return std::string_view(texts_.data() + e.textOffset, e.textSize);
  }
  static uint32_t Hash(std::string_view text);
  // Slot holding `text`, or the empty slot where it would go.
  size_t Probe(std::string_view text, uint32_t hash) const;
  void Rehash(size_t slots);
  void CompactTexts();

  std::string texts_;
  size_t deadTextBytes_ = 0;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry numbers; kEmpty when free
};

template <typename Fn>
void TokenTable::Filter(Fn&& fn) {
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!fn(Text(entries_[i]), entries_[i].list)) {
      deadTextBytes_ += entries_[i].textSize;
      continue;
    }
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  if (kept == entries_.size()) return;
  entries_.resize(kept);
  Rehash(slots_.size());
  if (deadTextBytes_ > texts_.size() / 2) CompactTexts();
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_TOKEN_TABLE_H_
