// TrigramIndex: one shard's lists of document handles by byte trigram, for
// substring search.
//
// A shard holds tens of thousands of trigrams, nearly half of them in one
// document only, so a per-key record would cost more than the postings.
// The keys (24-bit numbers, see substring.h) are kept sorted in one array
// with the end of each list in a second; the lists, one after the other in
// one buffer, are the handles as varint distances (the first one as it is).
// A directory by the top 12 bits of a key narrows the search for a key to
// a few entries, and holds those bits for the keys, of which the array
// keeps the low 12 (2 bytes a key). Every change (a merge, a purge, a renumbering) writes the
// arrays afresh in one pass, which suits a shard that merges in large
// batches.
//
// Thread safety: externally synchronized (the Indexer's tableLock_). Lists
// read through Find stay valid until the next change.
#ifndef VORL_ENGINE_CORE_TRIGRAM_INDEX_H_
#define VORL_ENGINE_CORE_TRIGRAM_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/mapped_allocator.h"
#include "engine/core/postings.h"
#include "engine/core/varint.h"

namespace vorl::core {

// (key << 32 | handle) per posting, for a merge.
using TrigramPairs = std::vector<uint64_t, MappedAllocator<uint64_t>>;

class TrigramIndex {
 public:
  // One list, read in place.
  struct List {
    const char* begin = nullptr;
    const char* end = nullptr;
    size_t bytes() const { return static_cast<size_t>(end - begin); }
  };

  // Reads a list front to back.
  class Cursor {
   public:
    explicit Cursor(const List& list) : p_(list.begin), end_(list.end) { Next(); }
    bool Valid() const { return valid_; }
    DocHandle handle() const { return handle_; }
    void Next() {
      if (p_ == end_) {
        valid_ = false;
        return;
      }
      handle_ += static_cast<DocHandle>(GetVarint(p_));
    }
    // Moves to the first handle >= target at or after the current one.
    // Returns Valid().
    bool SeekGE(DocHandle target) {
      while (valid_ && handle_ < target) Next();
      return valid_;
    }

   private:
    const char* p_;
    const char* end_;
    DocHandle handle_ = 0;
    bool valid_ = true;
  };

  // The list of `key`; false when no document holds it.
  bool Find(uint32_t key, List* out) const;

  // Adds postings: `pairs` are (key << 32 | handle), ascending, each
  // handle new to its key's list.
  void Merge(const TrigramPairs& pairs);

  // Keeps the handles h with keep(h); a list left empty is dropped.
  template <typename Keep>
  void Filter(Keep&& keep);
  // Replaces every handle h by remap[h]. REQUIRES: remap keeps the order of
  // every handle in the lists.
  void Renumber(const std::vector<DocHandle>& remap);

  size_t size() const { return keys_.size(); }
  // Heap bytes held.
  size_t MemoryUsage() const;
  // The key and the handles of the list at position i, in key order
  // (tests, tools).
  uint32_t KeyAt(size_t i) const;
  std::vector<DocHandle> Handles(size_t i) const;

 private:
  static constexpr int kDirBits = 12;
  static constexpr int kLowBits = 24 - kDirBits;
  static constexpr uint32_t kLowMask = (uint32_t{1} << kLowBits) - 1;
  List ListAt(size_t i) const {
    return List{bytes_.data() + (i == 0 ? 0 : ends_[i - 1]), bytes_.data() + ends_[i]};
  }
  // Rewrites every list: fn(handles) may change the handles of one list in
  // place (keeping them ascending) or empty it.
  template <typename Fn>
  void Rewrite(Fn&& fn);
  // The merge of `pairs` into the lists, handed to `out` list by list
  // (Copy and Handle add to the list, Close ends it under its key).
  template <typename Out>
  void MergeInto(const TrigramPairs& pairs, Out* out) const;
  // Takes the arrays as the index.
  void Adopt(std::vector<uint32_t> keys, std::vector<uint32_t> ends, std::string bytes);
  // `bytes` as an end offset (fatal when it does not fit one).
  static uint32_t EndOf(size_t bytes);
  static DocHandle LastHandle(const List& list);
  static void Decode(const List& list, std::vector<DocHandle>* out);

  // The low bits of the keys, ascending; dir_ gives the top bits.
  std::vector<uint16_t> keys_;
  std::vector<uint32_t> ends_;  // ends_[i]: end of list i in bytes_
  std::string bytes_;
  std::vector<uint32_t> dir_;   // dir_[t]: first key index whose top bits are >= t
};

template <typename Keep>
void TrigramIndex::Filter(Keep&& keep) {
  Rewrite([&](std::vector<DocHandle>* handles) {
    size_t kept = 0;
    for (DocHandle h : *handles) {
      if (keep(h)) (*handles)[kept++] = h;
    }
    handles->resize(kept);
  });
}

template <typename Fn>
void TrigramIndex::Rewrite(Fn&& fn) {
  std::vector<uint32_t> keys, ends;
  keys.reserve(keys_.size());
  ends.reserve(keys_.size());
  std::string bytes;
  bytes.reserve(bytes_.size());
  std::vector<DocHandle> handles;
  char buf[kMaxVarintBytes];
  for (size_t i = 0; i < keys_.size(); ++i) {
    handles.clear();
    Decode(ListAt(i), &handles);
    fn(&handles);
    if (handles.empty()) continue;
    DocHandle last = 0;
    for (DocHandle h : handles) {
      bytes.append(buf, static_cast<size_t>(EncodeVarint(buf, h - last) - buf));
      last = h;
    }
    keys.push_back(KeyAt(i));
    ends.push_back(EndOf(bytes.size()));
  }
  keys.shrink_to_fit();
  ends.shrink_to_fit();
  bytes.shrink_to_fit();
  Adopt(std::move(keys), std::move(ends), std::move(bytes));
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_TRIGRAM_INDEX_H_
