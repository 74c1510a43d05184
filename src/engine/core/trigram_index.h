// TrigramIndex: one shard's lists of document handles by byte trigram, for
// substring search.
//
// A shard holds tens of thousands of trigrams, nearly half of them in one
// document only, and a per-key record would cost more than their postings.
// So a trigram gets its own list only when a merge brings it to more than
// `rareMax` documents (a frequent key); the others (rare keys) are hashed
// into buckets, one list per bucket holding every document of every rare key
// of the bucket. A bucket's list is a superset of its keys' lists: Find says
// so, and the caller checks its candidates against their texts.
//
// Frequent keys: a directory by the top 8 bits of a key gives the first key
// of each of its parts and where their lists begin; each key is then 4
// bytes, its low 16 bits beside the end of its list past that beginning.
// Buckets: the end of each one's list past the beginning of its group of
// 64, 2 bytes each. When the lists of one part or group pass 64 KiB, the
// ends move to an array of their own, 4 bytes each. A Bloom filter of the
// rare keys lets a lookup of a key that no document holds end at once.
//
// A list is one header byte, then one of four forms: a bitmap by handle
// (handle h is bit h % 8 of byte h / 8); the handles as varint distances
// (the first one as it is); Elias-Fano; or the first handle as a varint
// followed by the distances to the next one, less one, Rice-coded with
// parameter k (the quotient in unary as that many 0 bits and a 1, then the
// k low bits; bits low first, zeros pad the last byte).
//
// Elias-Fano with l low bits: the number of handles n as a varint, then the
// low l bits of each handle, packed (bits low first, zeros pad the last
// byte), then the high parts h >> l in unary: handle i sets bit
// (h >> l) + i of a bit array that ends with the list. About 2 + log2(mean
// distance) bits a posting, as Rice codes, but the high parts are read a
// word at a time, and a seek skips whole words of them by their counts of
// ones; the low bits of handle i are at bit i * l.
//
// A frequent key's list is a bitmap while that costs at most half as much
// again as the other forms (a seek in it is one step), varints while they
// cost at most a fifth more than Elias-Fano (they are read faster), else
// Elias-Fano; a bucket's list is Rice codes, a little smaller still, but
// read one code after another: a key's own lists are read and sought by
// every query that holds it, the buckets only by queries of rare trigrams. The header byte is k, kVarint, kBitmap or
// kEliasFano + l, with kSpilled set on a frequent key whose older postings
// may be in its bucket (a key rare in one merge and frequent in a later
// one): its documents are those of both lists.
//
// Every change (a merge, a purge, a renumbering) writes the arrays afresh in
// one pass, which suits a shard that merges in large batches. Both byte
// arrays end with kPadBytes zeros, so that a cursor may read 8 bytes at any
// position of a list.
//
// Thread safety: externally synchronized (the Indexer's tableLock_). Lists
// read through Find stay valid until the next change.
#ifndef VORL_ENGINE_CORE_TRIGRAM_INDEX_H_
#define VORL_ENGINE_CORE_TRIGRAM_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // One list, read in place; empty when begin == end.
  struct List {
    const char* begin = nullptr;
    const char* end = nullptr;
    size_t bytes() const { return static_cast<size_t>(end - begin); }
    // About the number of handles, for ordering lists by length.
    size_t Weight() const;
  };

  // What Find gives for a key: its documents are those of `list` and
  // `spill` (mostly empty). `exact`: they are exactly the key's documents;
  // otherwise a superset of them.
  struct Hit {
    List list;
    List spill;
    bool exact = true;
  };

  // Reads a list front to back.
  class Cursor {
   public:
    explicit Cursor(const List& list);
    bool Valid() const { return valid_; }
    DocHandle handle() const { return handle_; }
    void Next() {
      if (ef_) {
        NextHigh</*skip=*/false>(handle_ + 1);
      } else if (bitmap_) {
        NextBit(static_cast<uint64_t>(handle_) + 1);
      } else if (varint_) {
        NextVarint(handle_ + 1);
      } else {
        NextCode(handle_ + 1);
      }
    }
    // Moves to the first handle >= target at or after the current one.
    // Returns Valid().
    bool SeekGE(DocHandle target) {
      if (!valid_ || handle_ >= target) return valid_;
      if (ef_) {
        NextHigh</*skip=*/true>(target);
      } else if (bitmap_) {
        NextBit(target);
      } else if (varint_) {
        NextVarint(target);
      } else {
        NextCode(target);
      }
      return valid_;
    }

   private:
    // Reads codes until the handle reaches `target`. The state is kept in
    // locals: the list is read through a char pointer, which could alias
    // the members, so they would be stored and reloaded at every code.
    void NextCode(DocHandle target) {
      uint64_t bit = bit_;
      DocHandle h = handle_;
      const uint64_t endBit = endBit_;
      const unsigned k = k_;
      const uint64_t lowMask = (uint64_t{1} << k) - 1;
      do {
        uint64_t w;
        std::memcpy(&w, data_ + (bit >> 3), sizeof w);
        w >>= bit & 7;
        // The usual case: the whole code within the 56 bits at hand. Past
        // the list come the zeros padding its last byte, then another list
        // or the zeros closing the array: a code read there ends beyond
        // endBit, or is left to SlowCode.
        const unsigned q = static_cast<unsigned>(__builtin_ctzll(w | (uint64_t{1} << 63)));
        const unsigned used = q + 1 + k;
        if (used > 56) {
          bit_ = bit;
          handle_ = h;
          SlowCode();
          if (!valid_) return;
          bit = bit_;
          h = handle_;
          continue;
        }
        bit += used;
        if (bit > endBit) {
          valid_ = false;
          return;
        }
        h += static_cast<DocHandle>(((uint64_t{q} << k) | ((w >> (q + 1)) & lowMask)) + 1);
      } while (h < target);
      bit_ = bit;
      handle_ = h;
    }
    void NextVarint(DocHandle target) {
      const char* p = data_;
      DocHandle h = handle_;
      do {
        if (p == end_) {
          valid_ = false;
          return;
        }
        h += static_cast<DocHandle>(GetVarint(p));
      } while (h < target);
      data_ = p;
      handle_ = h;
    }
    // The bits set in w. The build targets x86-64 without popcnt, where
    // the builtin is a library call.
    static uint32_t Ones(uint64_t w) {
      w -= (w >> 1) & 0x5555555555555555u;
      w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
      w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
      return static_cast<uint32_t>((w * 0x0101010101010101u) >> 56);
    }
    // Elias-Fano: reads handles until one reaches `target`; with `skip`,
    // first passes the words of high parts that lie wholly below it.
    template <bool skip>
    void NextHigh(DocHandle target) {
      uint64_t w = word_;
      uint64_t at = bit_;  // the bit of the high parts where w begins
      uint32_t i = next_;
      const unsigned l = k_;
      const uint64_t high = target >> l;
      if (skip) {
        // A one in this word has as high a part as the zeros before it,
        // at most those before the word's end. The word holding the last
        // handle stays: the bits after it are another list's.
        for (;;) {
          const uint32_t ones = Ones(w);
          if (i + ones >= count_ || at + 64 - (i + ones) >= high) break;
          i += ones;
          at += 64;
          std::memcpy(&w, high_ + (at >> 3), sizeof w);
        }
      }
      const uint64_t lowMask = (uint64_t{1} << l) - 1;
      uint64_t h;
      for (;;) {
        if (i >= count_) {
          valid_ = false;
          return;
        }
        while (w == 0) {
          at += 64;
          std::memcpy(&w, high_ + (at >> 3), sizeof w);
        }
        const uint64_t one = at + static_cast<uint64_t>(__builtin_ctzll(w));
        w &= w - 1;
        // A high part below the target's needs no low bits.
        if (one - i < high) {
          ++i;
          continue;
        }
        const uint64_t lowBit = uint64_t{i} * l;
        uint64_t low;
        std::memcpy(&low, data_ + (lowBit >> 3), sizeof low);
        h = ((one - i) << l) | ((low >> (lowBit & 7)) & lowMask);
        ++i;
        if (h >= target) break;
      }
      word_ = w;
      bit_ = at;
      next_ = i;
      handle_ = static_cast<DocHandle>(h);
    }
    void SlowCode();
    void NextBit(uint64_t from);

    const char* data_;      // Rice codes, the bitmap, or Elias-Fano's low bits
    uint64_t bit_ = 0;      // next bit to read; Elias-Fano: where word_ begins
    uint64_t endBit_ = 0;   // bits in the list
    unsigned k_ = 0;        // Rice parameter, or Elias-Fano's low bits
    DocHandle handle_ = 0;
    bool valid_ = true;
    bool bitmap_ = false;
    bool varint_ = false;
    bool ef_ = false;
    const char* end_ = nullptr;
    // Elias-Fano: the high parts, the word at bit_ less the ones read, the
    // handles, and the number read.
    const char* high_ = nullptr;
    uint64_t word_ = 0;
    uint32_t count_ = 0;
    uint32_t next_ = 0;
  };

  // Keys in at most this many documents of a merge, and not already
  // frequent, go to the buckets.
  static constexpr size_t kRareMax = 16;

  explicit TrigramIndex(size_t rareMax = kRareMax) : rareMax_(rareMax) {}

  // The documents that may hold `key`; false when none does.
  bool Find(uint32_t key, Hit* out) const;

  // Adds postings: `pairs` are (key << 32 | handle), ascending. A handle
  // already in its key's list is kept once.
  void Merge(const TrigramPairs& pairs);

  // Keeps the handles h with keep(h); a list left empty is dropped.
  template <typename Keep>
  void Filter(Keep&& keep);
  // Replaces every handle h by remap[h]. REQUIRES: remap keeps the order of
  // every handle in the lists.
  void Renumber(const std::vector<DocHandle>& remap);

  bool empty() const { return entries_.empty() && buckets_.size() == 0; }
  // Frequent keys.
  size_t size() const { return entries_.size(); }
  size_t NumBuckets() const { return buckets_.size(); }
  // Heap bytes held.
  size_t MemoryUsage() const;
  // The key and the handles of the frequent key at position i, in key
  // order, and whether some of its documents may be in its bucket (tests,
  // tools).
  uint32_t KeyAt(size_t i) const;
  std::vector<DocHandle> Handles(size_t i) const;
  bool SpilledAt(size_t i) const;

  // Writes ascending, distinct `handles` (not empty) as one list of the
  // given form, header byte `flags` added.
  // kFast: a bitmap, varint distances or Elias-Fano, whichever reads fast
  // for its size (see above); kRice: Rice codes.
  enum class Form { kFast, kRice };
  static void Encode(const std::vector<DocHandle>& handles, uint8_t flags, Form form, std::string* out);
  // Appends the handles of `list` to *out.
  static void Decode(const List& list, std::vector<DocHandle>* out);
  // Sets *out to one list of the handles of `a` and `b`, written into
  // *scratch (which it must outlive).
  static void Union(const List& a, const List& b, std::string* scratch, List* out);
  // Encodes the handles of `list` together with the ascending, distinct
  // `fresh` onto *out, as Encode does. `old` and `both` are scratch.
  static void EncodeUnion(const List& list, const std::vector<DocHandle>& fresh, uint8_t flags, Form form,
                          std::vector<DocHandle>* old, std::vector<DocHandle>* both, std::string* out);

  static constexpr uint8_t kBitmap = 0x40;
  static constexpr uint8_t kVarint = 0x3F;
  static constexpr uint8_t kEliasFano = 0x41;  // + l (l <= 32)
  static constexpr uint8_t kSpilled = 0x80;
  static constexpr size_t kPadBytes = 8;

 private:
  static constexpr int kDirBits = 8;
  static constexpr int kLowBits = 24 - kDirBits;
  static constexpr uint32_t kLowMask = (uint32_t{1} << kLowBits) - 1;
  // Rare keys per bucket when the buckets are made, and the postings past
  // which a bucket takes no new key.
  static constexpr size_t kKeysPerBucket = 12;
  static constexpr size_t kBucketFull = 128;
  static constexpr size_t kMinBuckets = 64;
  // Ends of lists one after the other, the first beginning at 0: 2 bytes
  // each past the beginning of their group of 64, or 4 bytes each when a
  // group's lists pass 64 KiB.
  class Ends {
   public:
    size_t size() const { return n_; }
    uint32_t Begin(size_t i) const { return i == 0 ? 0 : End(i - 1); }
    uint32_t End(size_t i) const { return wide_.empty() ? bases_[i >> 6] + narrow_[i] : wide_[i]; }
    void Assign(std::vector<uint32_t> ends);
    size_t MemoryUsage() const {
      return bases_.capacity() * sizeof(uint32_t) + narrow_.capacity() * sizeof(uint16_t) +
             wide_.capacity() * sizeof(uint32_t);
    }

   private:
    size_t n_ = 0;
    std::vector<uint32_t> bases_;  // where each group's lists begin
    std::vector<uint16_t> narrow_;
    std::vector<uint32_t> wide_;
  };
  // A frequent key: its low bits, and the end of its list in bytes_ past
  // its part's base (unused when wideEnds_ holds the ends).
  struct Entry {
    uint16_t low;
    uint16_t end;
  };
  // The keys of a part are entries_[first, next part's first); their lists
  // start at bytes_[base].
  struct Part {
    uint32_t first;
    uint32_t base;
  };
  // Where Merge and Rewrite write the new arrays.
  struct Builder;

  uint32_t EndAt(size_t i, uint32_t top) const {
    return wideEnds_.empty() ? dir_[top].base + entries_[i].end : wideEnds_[i];
  }
  List ListAt(size_t i, uint32_t top) const {
    const uint32_t begin = i == dir_[top].first ? dir_[top].base : EndAt(i - 1, top);
    return List{bytes_.data() + begin, bytes_.data() + EndAt(i, top)};
  }
  List BucketList(size_t b) const { return List{rare_.data() + buckets_.Begin(b), rare_.data() + buckets_.End(b)}; }
  // The bucket of `key` among n.
  static size_t BucketOf(uint32_t key, size_t n) {
    return static_cast<size_t>((uint64_t{key * 0x9E3779B1u} * n) >> 32);
  }
  // A Bloom filter of the keys put in buckets, a word per key with three
  // bits set in it: a key the filter has not seen is in no bucket, so a
  // query for a key no document holds still ends at once, as it would
  // with a list per key. 5 bits a key, about 9% false positives.
  static constexpr size_t kFilterBitsPerKey = 5;
  static uint64_t FilterBits(uint32_t key, size_t* word, size_t words) {
    // The low bits of a product depend on the low bits of the key alone:
    // mixed down first.
    uint64_t h = key * 0xD6E8FEB86659FD93u;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93u;
    *word = static_cast<size_t>(((h >> 32) * words) >> 32);
    return (uint64_t{1} << (h & 63)) | (uint64_t{1} << ((h >> 6) & 63)) | (uint64_t{1} << ((h >> 12) & 63));
  }
  bool MayBeRare(uint32_t key) const {
    if (filter_.empty()) return false;
    size_t word;
    const uint64_t bits = FilterBits(key, &word, filter_.size());
    return (filter_[word] & bits) == bits;
  }
  // The part of key i.
  uint32_t TopOf(size_t i) const;
  // Rewrites every list: fn(handles) may change the handles of one list in
  // place (keeping them ascending) or empty it.
  template <typename Fn>
  void Rewrite(Fn&& fn);
  // Takes the frequent lists in `bytes`, that of keys[i] (ascending) ending
  // at ends[i], and the buckets' lists in `rare`, bucket b's ending at
  // rareEnds[b], as the index.
  void Adopt(const std::vector<uint32_t>& keys, std::vector<uint32_t> ends, std::string bytes,
             std::vector<uint32_t> rareEnds, std::string rare);
  // `bytes` as an end offset (fatal when it does not fit one).
  static uint32_t EndOf(size_t bytes);

  size_t rareMax_;
  std::vector<Entry> entries_;      // by key, ascending
  std::vector<Part> dir_;           // 2^kDirBits parts and one closing them; empty with no key
  std::vector<uint32_t> wideEnds_;  // the ends, when a part's lists pass 64 KiB
  std::string bytes_;               // the frequent keys' lists, then kPadBytes
  Ends buckets_;                    // the ends of the buckets' lists; none with no rare key
  std::string rare_;                // the buckets' lists, then kPadBytes
  std::vector<uint64_t> filter_;    // the keys put in buckets (MayBeRare)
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
  uint32_t top = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    while (dir_[top + 1].first <= i) ++top;
    const List list = ListAt(i, top);
    handles.clear();
    Decode(list, &handles);
    fn(&handles);
    if (handles.empty()) continue;
    Encode(handles, static_cast<uint8_t>(list.begin[0]) & kSpilled, Form::kFast, &bytes);
    keys.push_back((top << kLowBits) | entries_[i].low);
    ends.push_back(EndOf(bytes.size()));
  }
  std::vector<uint32_t> rareEnds;
  rareEnds.reserve(buckets_.size());
  std::string rare;
  rare.reserve(rare_.size());
  bool anyRare = false;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    handles.clear();
    Decode(BucketList(b), &handles);
    fn(&handles);
    if (!handles.empty()) {
      Encode(handles, 0, Form::kRice, &rare);
      anyRare = true;
    }
    rareEnds.push_back(EndOf(rare.size()));
  }
  if (!anyRare) {
    // No rare key left: the next merge sizes the buckets afresh.
    rareEnds.clear();
    rare.clear();
    std::vector<uint64_t>().swap(filter_);
  }
  Adopt(keys, std::move(ends), std::move(bytes), std::move(rareEnds), std::move(rare));
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_TRIGRAM_INDEX_H_
