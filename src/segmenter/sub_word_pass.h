// SubWordPass: the sub-words of every word of a dictionary being compiled,
// found for all words in one pass over the keys in ascending order. Gives
// exactly what SubWords (seg_internal.h) gives one word at a time.
//
// Thread safety: one object per thread; the trie and costs it reads must
// not change while it runs.
#ifndef VORL_SEGMENTER_SUB_WORD_PASS_H_
#define VORL_SEGMENTER_SUB_WORD_PASS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "segmenter/seg_internal.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

class SubWordPass {
 public:
  SubWordPass(TrieView trie, const float* dist) : trie_(trie), dist_(dist), three_(1 << 16) {}

  // One word: its key, its `n` pieces ending at inner[0..n-2] and at
  // key.size(), and its position.
  struct Word {
    std::string_view key;
    const uint32_t* inner;
    uint32_t n;
    int32_t token;
  };

  // Finds the sub-words of word(0..count-1), given in strictly ascending key
  // order, and calls emit(k, subs) for each word with two pieces or more
  // (subs first to last).
  template <typename GetWord, typename Emit>
  void Run(size_t count, GetWord word, Emit emit) {
    for (size_t from = 0; from < count; from += kBatch) {
      const size_t to = std::min(count, from + kBatch);
      batch_.clear();
      for (size_t k = from; k < to; ++k) batch_.push_back(word(k));
      Walk();
      for (size_t b = 0; b < batch_.size(); ++b) {
        Next(b);
        if (batch_[b].n >= 2) emit(from + b, subs_);
      }
    }
  }

 private:
  static constexpr size_t kBatch = 64;
  struct Prefix {
    uint32_t len;
    int32_t token;
    float dist;
  };
  // What a single piece leads to from the root (node kUnknown until asked),
  // the word it is (value) and that word's cost.
  struct PieceInfo {
    int32_t node = kUnknown;
    int32_t value = TrieView::kNoValue;
    float dist = 0;
    bool jp = false;
  };
  static constexpr int32_t kUnknown = -2;
  // A dictionary word found by a walk: its last piece and position, and
  // the next word the same walk found (kNone for none).
  struct Found {
    uint32_t last;
    int32_t token;
    uint32_t next;
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  // A walk from piece `start` of word `word` onwards, one piece in.
  struct WalkState {
    uint32_t word, start, last;  // piece being walked
    uint32_t pos, end;           // byte being walked, end of piece `last`
    int32_t node, next;          // node reached, cell asked for
  };

  const PieceInfo& Piece(std::string_view piece);

  // Offsets of word b's pieces: off[0] = 0, ..., off[n] = key.size().
  const uint32_t* Offsets(size_t b) const { return offsets_.data() + offsetAt_[b]; }

  // Walks every word of the batch from each position between its first and
  // last piece, beyond the first piece, and records the words found (in
  // found_, a list per walk in ascending length from foundFirst_).
  void Walk();

  // Word b of the batch, the next in key order: keeps the prefix stack and
  // puts its sub-words in subs_.
  void Next(size_t b);

  void Cut(size_t b);

  TrieView trie_;
  const float* dist_;
  std::vector<Prefix> prefixes_;  // keys that are prefixes of prev_, shortest first
  std::string_view prev_;
  PieceInfo one_[256];
  std::vector<PieceInfo> three_;  // three-byte sequences by their 16 payload bits
  PieceInfo other_;
  // The batch of words, their piece offsets, walks and what they found.
  std::vector<Word> batch_;
  std::vector<uint32_t> offsets_, offsetAt_;
  std::vector<WalkState> walks_;
  std::vector<uint32_t> walkAt_;  // first walk of each word; one more at the end
  std::vector<uint32_t> active_;
  std::vector<Found> found_;
  std::vector<uint32_t> foundFirst_, foundLast_;
  std::vector<Jumper> jumpers_;
  std::vector<SubWord> subs_;
};


}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_SUB_WORD_PASS_H_
