// WordNumbers: numbers for the words one segmenter worker meets, dense from
// 0 in order of first sight, under a numbering id that no other WordNumbers
// of the process uses, ever.
//
// The worker sends each keyword of a packed document with its number (see
// core::PackedDoc), and a shard remembers which parked token a number stands
// for: a word is looked up once per worker, shard and add cache instead of
// once per document and shard. The table is bounded: when it would pass
// kMaxNumbers it starts over under a new numbering id, so what the shards
// remember stays small too.
//
// Thread safety: none; each segmenter worker owns one.
#ifndef VORL_ENGINE_WORD_NUMBERS_H_
#define VORL_ENGINE_WORD_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::engine {

class WordNumbers {
 public:
  // Numbers a numbering hands out before it starts over.
  static constexpr size_t kMaxNumbers = size_t{1} << 18;

  WordNumbers();

  // The id of the current numbering; never 0.
  uint64_t numbering() const { return numbering_; }
  // Words numbered in the current numbering.
  size_t size() const { return offsets_.size() - 1; }

  // Starts over under a new numbering id when fewer than `words` numbers
  // are left; true when it did.
  bool MakeRoom(size_t words);
  // The number of `word`, given at its first sight. REQUIRES: hash ==
  // base::ShortKeyHash(word); size() < kMaxNumbers, or the word was seen.
  uint32_t Number(std::string_view word, uint32_t hash);

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t number = 0;  // 1 + the word's number; 0: free
  };
  std::string_view Text(uint32_t number) const {
    return std::string_view(texts_.data() + offsets_[number], offsets_[number + 1] - offsets_[number]);
  }
  void Grow();

  uint64_t numbering_;
  std::string texts_;
  std::vector<uint32_t> offsets_ = {0};  // word n is texts_[offsets_[n], offsets_[n + 1])
  std::vector<Slot> slots_;
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_WORD_NUMBERS_H_
