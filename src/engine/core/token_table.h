// TokenTable: one shard's map from token text to its postings.
//
// A shard holds tens of thousands of tokens, most with a handful of
// postings, so what a token costs beside its postings decides the size of
// the index. Each token is one record in a byte arena: the text, then either
// the whole encoded list (short lists, up to PostingList::kBlock postings)
// or the number of an owned PostingList (long lists, which keep their skip
// table and are appended to in place). An open-addressing array of record
// offsets finds the records; there is no per-token heap block.
//
// A record that is replaced becomes dead space in the arena; Tidy() copies
// the live records into a fresh arena once dead space dominates. The record
// format: doc/index-layout.md.
//
// Thread safety: externally synchronized (the Indexer's tableLock_). Views
// returned by Find and ForEach stay valid until the next Put, Rewrite or Tidy.
#ifndef VORL_ENGINE_CORE_TOKEN_TABLE_H_
#define VORL_ENGINE_CORE_TOKEN_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/postings.h"
#include "engine/core/varint.h"

namespace vorl::core {

class TokenTable {
 public:
  // Lists are encoded for `indexType`. Call before anything else.
  void SetIndexType(int indexType) { indexType_ = static_cast<int8_t>(indexType); }

  // The list of `text`; false when the token is absent.
  bool Find(std::string_view text, PostingView* out) const;
  // Sets the list of `text`, adding the token when absent.
  // REQUIRES: !list.empty(), list.indexType() is the table's.
  void Put(std::string_view text, PostingList list);
  // Adds `text` with a copy of `list`, whose last handle is `last`, and
  // returns true when the token is absent. Otherwise changes nothing, sets
  // *old to the token's list and returns false. One lookup where Find then
  // Put take three.
  // REQUIRES: !list.empty(), list.indexType is the table's.
  bool AddIfAbsent(std::string_view text, const PostingView& list, DocHandle last, PostingView* old);
  size_t size() const { return size_; }
  // Makes room for `tokens` tokens and `bytes` more arena bytes in all, so
  // that Puts up to there neither rehash nor move the arena.
  void Reserve(size_t tokens, size_t bytes);

  // Calls fn(text, view) for every token, in no particular order.
  template <typename Fn>
  void ForEach(Fn&& fn) const;

  // What Rewrite does with one token.
  enum class Action { kKeep, kReplace, kErase };
  // Calls fn(text, view, &out) for every token and keeps, replaces (by
  // `out`, which must not be empty) or erases it. One pass; the arena is
  // rebuilt without dead space.
  template <typename Fn>
  void Rewrite(Fn&& fn);

  // Gives back dead arena space and spare capacity (after a merge).
  void Tidy();
  // Heap bytes held, postings included.
  size_t MemoryUsage() const;

 private:
  static constexpr uint32_t kEmpty = 0xffffffff;

  // A decoded record.
  struct Record {
    std::string_view text;
    bool big = false;
    uint32_t bigIndex = 0;
    PostingView list;
    const char* start = nullptr;  // the record's bytes in the arena
    size_t size = 0;
  };
  Record Read(const std::string& arena, uint32_t offset) const;
  static size_t Hash(std::string_view text);
  static uint8_t Tag(size_t hash) { return static_cast<uint8_t>(hash >> 56); }
  // Slot holding `text`, or the empty slot where it would go.
  size_t Probe(std::string_view text, size_t hash) const;
  // Spreads the records at `offsets` over a slot array sized for size_.
  void Rehash(const std::vector<uint32_t>& offsets);
  std::vector<uint32_t> Offsets() const;
  void FreeBig(uint32_t index);
  // Appends a record for `text` and `list` to `arena`; returns its offset.
  uint32_t Write(std::string* arena, std::string_view text, PostingList list);
  // The same for a copy of `list`, whose last handle is `last`.
  uint32_t Write(std::string* arena, std::string_view text, const PostingView& list, DocHandle last);
  // Appends the text of a record; returns its offset. `inlineBytes` are the
  // list bytes that follow it in the arena.
  static uint32_t WriteText(std::string* arena, std::string_view text, size_t inlineBytes);
  uint32_t CopyRecord(std::string* arena, const Record& r);

  std::string arena_;
  size_t deadBytes_ = 0;
  std::vector<uint32_t> slots_;     // record offsets; kEmpty when free
  std::vector<uint8_t> tags_;       // per slot: hash bits that rule out most mismatches
  size_t size_ = 0;                 // tokens
  std::vector<PostingList> big_;    // long lists, by number
  std::vector<uint32_t> freeBig_;   // unused numbers in big_
  int8_t indexType_ = 0;
};

template <typename Fn>
void TokenTable::ForEach(Fn&& fn) const {
  for (uint32_t off : slots_) {
    if (off == kEmpty) continue;
    const Record r = Read(arena_, off);
    fn(r.text, r.list);
  }
}

template <typename Fn>
void TokenTable::Rewrite(Fn&& fn) {
  std::string arena;
  arena.reserve(arena_.size() - deadBytes_);
  std::vector<uint32_t> kept;
  kept.reserve(size_);
  for (uint32_t off : slots_) {
    if (off == kEmpty) continue;
    const Record r = Read(arena_, off);
    PostingList out;
    const Action action = fn(r.text, r.list, &out);
    if (action == Action::kKeep) {
      kept.push_back(CopyRecord(&arena, r));
      continue;
    }
    if (r.big) FreeBig(r.bigIndex);
    if (action == Action::kReplace) kept.push_back(Write(&arena, r.text, std::move(out)));
  }
  arena_.swap(arena);
  deadBytes_ = 0;
  size_ = kept.size();
  Rehash(kept);
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_TOKEN_TABLE_H_
