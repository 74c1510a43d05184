// Compiles parsed dictionary text into a DictImage held in memory.
//
//   auto image = CompileDictImage(words, /*calc=*/true, StampOf(content), log);
//   image->WriteFile("dictionary.img");
#ifndef VORL_SEGMENTER_DICT_COMPILER_H_
#define VORL_SEGMENTER_DICT_COMPILER_H_

#include <memory>
#include <span>
#include <string>

#include "segmenter/dict_image.h"
#include "segmenter/dict_text.h"

namespace vorl::segmenter {

// Compiles `words`: drops later duplicates (the first occurrence wins),
// builds the trie from the keys sorted once, and, when `calc`, computes
// every word's distance and sub-words as CalcToken does (else distances
// are 0 and there are no sub-words). `stamp` and `log` are recorded for
// DictImage::Stamp and DictImage::LogRecords. Gives null, with the reason
// in *why (may be null), for a dictionary the format cannot hold: more
// words than a trie value names (TrieCell::kMaxValue + 1), a trie of more
// than TrieCell::kMaxCells cells, or a section of 4 GB or more.
std::shared_ptr<const DictImage> CompileDictImage(const DictWords& words, bool calc,
                                                  const DictStamp& stamp,
                                                  std::span<const DictLogRecord> log,
                                                  std::string* why = nullptr);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_COMPILER_H_
