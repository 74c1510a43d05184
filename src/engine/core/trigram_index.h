// TrigramIndex: one shard's lists of document handles by byte trigram, for
// substring search.
//
// A shard holds tens of thousands of trigrams, nearly half of them in one
// document only, so a per-key record would cost more than the postings.
// The lists, one after the other in one buffer, are the handles as varint
// distances (the first one as it is). A directory by the top 10 bits of a
// key (a bucket) gives the bucket's first key and where its lists begin;
// each key is then 4 bytes: its low 14 bits beside the end of its list
// past that beginning, so that a lookup reads one directory entry and the
// few keys of one bucket, and no other array. A shard with a bucket whose
// lists pass 64 KiB keeps the ends in a second array, 4 bytes each. Every
// change (a merge, a purge, a renumbering) writes the arrays afresh in one
// pass, which suits a shard that merges in large batches.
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

  size_t size() const { return entries_.size(); }
  // Heap bytes held.
  size_t MemoryUsage() const;
  // The key and the handles of the list at position i, in key order
  // (tests, tools).
  uint32_t KeyAt(size_t i) const;
  std::vector<DocHandle> Handles(size_t i) const;

 private:
  static constexpr int kDirBits = 10;
  static constexpr int kLowBits = 24 - kDirBits;
  static constexpr uint32_t kLowMask = (uint32_t{1} << kLowBits) - 1;
  // A key: its low bits, and the end of its list in bytes_ past its
  // bucket's base (unused when wideEnds_ holds the ends).
  struct Entry {
    uint16_t low;
    uint16_t end;
  };
  // The keys of a bucket are entries_[first, next bucket's first); their
  // lists start at bytes_[base].
  struct Bucket {
    uint32_t first;
    uint32_t base;
  };
  // The end in bytes_ of list i, of bucket `top`.
  uint32_t EndAt(size_t i, uint32_t top) const {
    return wideEnds_.empty() ? dir_[top].base + entries_[i].end : wideEnds_[i];
  }
  // List i, of bucket `top`.
  List ListAt(size_t i, uint32_t top) const {
    const uint32_t begin = i == dir_[top].first ? dir_[top].base : EndAt(i - 1, top);
    return List{bytes_.data() + begin, bytes_.data() + EndAt(i, top)};
  }
  // The bucket of key i.
  uint32_t TopOf(size_t i) const;
  // Rewrites every list: fn(handles) may change the handles of one list in
  // place (keeping them ascending) or empty it.
  template <typename Fn>
  void Rewrite(Fn&& fn);
  // The merge of `pairs` into the lists, handed to `out` list by list
  // (Copy and Handle add to the list, Close ends it under its key).
  template <typename Out>
  void MergeInto(const TrigramPairs& pairs, Out* out) const;
  // Takes the lists in `bytes`, that of keys[i] (ascending) ending at
  // ends[i], as the index.
  void Adopt(const std::vector<uint32_t>& keys, std::vector<uint32_t> ends, std::string bytes);
  // `bytes` as an end offset (fatal when it does not fit one).
  static uint32_t EndOf(size_t bytes);
  static DocHandle LastHandle(const List& list);
  static void Decode(const List& list, std::vector<DocHandle>* out);

  std::vector<Entry> entries_;      // by key, ascending
  std::vector<Bucket> dir_;         // 2^kDirBits buckets and one closing them; empty with no key
  std::vector<uint32_t> wideEnds_;  // the ends, when a bucket's lists pass 64 KiB
  std::string bytes_;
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
  keys.reserve(entries_.size());
  ends.reserve(entries_.size());
  std::string bytes;
  bytes.reserve(bytes_.size());
  std::vector<DocHandle> handles;
  char buf[kMaxVarintBytes];
  uint32_t top = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    while (dir_[top + 1].first <= i) ++top;
    handles.clear();
    Decode(ListAt(i, top), &handles);
    fn(&handles);
    if (handles.empty()) continue;
    DocHandle last = 0;
    for (DocHandle h : handles) {
      bytes.append(buf, static_cast<size_t>(EncodeVarint(buf, h - last) - buf));
      last = h;
    }
    keys.push_back((top << kLowBits) | entries_[i].low);
    ends.push_back(EndOf(bytes.size()));
  }
  bytes.shrink_to_fit();
  Adopt(keys, std::move(ends), std::move(bytes));
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_TRIGRAM_INDEX_H_
