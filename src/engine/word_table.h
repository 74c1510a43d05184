// WordTable: the distinct words of one document with their counts and, when
// asked, their starts; a flat open-addressing table whose words are spans of
// the document's lowered text, so no string is made per word.
//
// A text that grows at its end (a sheet's next version) can keep its counts:
// Extend points the table at the longer text, whose first bytes must be the
// old text, and counting goes on with the added words.
//
// Thread safety: none; each segmenter worker owns one.
#ifndef VORL_ENGINE_WORD_TABLE_H_
#define VORL_ENGINE_WORD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vorl/index.h"

namespace vorl::engine {

class WordTable {
 public:
  struct Word {
    uint32_t start = 0;  // the word's bytes in the text
    uint32_t size = 0;
    uint32_t count = 0;
    int32_t first = -1;  // head and tail of the word's chain of starts
    int32_t last = -1;
    uint32_t hash = 0;  // Hash of the word's bytes
  };

  // The hash the table files a word under (base::ShortKeyHash: words are
  // a few characters long).
  static uint32_t Hash(std::string_view word);

  // Forgets every word; words will be spans of `text`; about `expected`
  // words will be added.
  void Reset(std::string_view text, size_t expected);
  // Points the words at `text`, which begins with the text they were
  // counted in (it may live elsewhere now).
  void Extend(std::string_view text) { text_ = text; }

  // Counts one occurrence of the bytes [start, end) of the text; keeps the
  // start when asked.
  void Add(int64_t start, int64_t end, bool keepStart);
  // Counts the segments that follow each other from `start` on, one ending
  // at each of `ends` (ascending): the same as Add for each, in one pass.
  void AddRun(int64_t start, std::span<const int64_t> ends, bool keepStarts);

  const std::vector<Word>& words() const { return words_; }
  std::string_view Text(const Word& w) const { return text_.substr(w.start, w.size); }
  // The starts of `w` in the order they were added.
  types::Locations Starts(const Word& w) const;

 private:
  // A slot holds the word's hash beside its number, so a probe that meets
  // another word rarely reads the word itself.
  // All zero bytes is a free slot, so emptying the table is a memset.
  struct Slot {
    uint32_t hash = 0;
    uint32_t word = 0;  // 1 + the word's number; 0: free
  };

  size_t Find(std::string_view word, uint32_t hash) const;
  // Adds `start` to the end of w's chain of starts.
  void KeepStart(Word* w, int64_t start);
  void Grow();

  std::string_view text_;
  std::vector<Slot> slots_;
  std::vector<Word> words_;
  std::vector<std::pair<int64_t, int32_t>> starts_;  // start, next in chain
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_WORD_TABLE_H_
