// Dictionary: the segmenter's word list. Every word has a frequency, a
// part-of-speech tag, a cost (distance) and its split into smaller words,
// and is indexed by a byte trie keyed by the word's pieces concatenated.
//
// Ownership: the dictionary owns its tokens, the bytes and pieces they view,
// and the Segment records (and their piece tokens) of the words' segments.
// Tokens never move and are never removed, so references to them stay valid
// for the dictionary's lifetime.
//
// Thread safety: addToken and the SegmenterImpl's loading methods need external
// synchronization; after loading, all const methods may run concurrently.
#ifndef VORL_SEGMENTER_DICTIONARY_H_
#define VORL_SEGMENTER_DICTIONARY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "segmenter/arena.h"
#include "segmenter/dict_tokens.h"
#include "segmenter/token.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

class DictImage;

class Dictionary {
 public:
  Dictionary();
  ~Dictionary();
  // Tokens refer to storage inside the dictionary.
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Adds a copy of `token` (its pieces, tag and frequency; distance and
  // segments are not copied) unless a word with the same key is already
  // present: the first occurrence wins and later duplicates change nothing,
  // not even totalFrequency. On a compiled dictionary this first copies
  // every word into growable storage (the words keep their costs and
  // sub-words). A word the trie has no room for (TrieCell::kMaxCells cells,
  // TrieCell::kMaxValue + 1 words) is not added and its loss logged.
  void addToken(const Token& token);

  // All dictionary words that are a prefix, in whole pieces, of `words`,
  // shortest first. Writes them to tokens[0..] and returns their number.
  // REQUIRES: `tokens` has room for words.size() entries.
  int lookupTokens(std::span<const Text> words, const Token** tokens) const;

  // (frequency, found) for the raw bytes of `word` (not cut, not lowered):
  // (frequency, true) for a word; (0, true) when `word` is a proper prefix of
  // some word but no word itself; (0, false) otherwise and for "".
  std::pair<int64_t, bool> Find(std::string_view word) const;

  int MaxTokenLen() const { return maxTokenLen; }
  size_t NumTokens() const { return num_tokens_; }
  int64_t TotalFreq() const { return totalFrequency; }

  // The word at `index`, in the order the words were added.
  const Token& TokenAt(size_t index) const {
    return compiled_ != nullptr ? compiled_->At(index) : edit_->tokens[index];
  }
  // TokenAt(index).frequency, without making the token of a compiled word.
  int64_t FrequencyAt(size_t index) const;
  TrieView GetTrie() const { return trie_; }
  // True while the words are read in place from a compiled form (a mapped
  // image or one built in memory from text); false once addToken ran.
  bool IsCompiled() const { return compiled_ != nullptr; }
  // True while the words are read from a mapped image file.
  bool IsMapped() const;

  // One word found at a place of a text: its position and its number of
  // pieces.
  struct Hit {
    int32_t index;
    int32_t numPieces;
  };
  // Each word's distance, by position (kept apart from the tokens so the
  // cut reads 4 bytes per word it finds).
  const float* Distances() const { return dist_; }

 private:
  friend class SegmenterImpl;
  friend class DictImage;

  // Growable storage, used once words are added one by one.
  struct Editable {
    Trie trie;
    std::deque<Token> tokens;  // deque: appending never moves a token
    std::vector<float> dist;   // one per token, same order
    Arena<char> bytes;         // words' bytes and tags
    Arena<uint32_t> ends;      // words' inner piece ends
    // Rebuilt by every CalcToken: the words' sub-word segments and the piece
    // tokens some of them refer to.
    Arena<Segment> segments;
    std::deque<Token> pieceTokens;
  };

  // Switches from the compiled form to growable storage.
  void MakeEditable();
  // Points the readers' view at the growable storage.
  void ViewEditable();
  // Points the readers' view at a compiled form, which the dictionary keeps.
  void ViewCompiled(std::shared_ptr<const DictImage> image);

  // What readers use, whichever storage holds the words.
  TrieView trie_;
  const float* dist_ = nullptr;
  const DictTokens* compiled_ = nullptr;  // the compiled form's tokens, or null
  size_t num_tokens_ = 0;
  int maxTokenLen = 0;
  int64_t totalFrequency = 0;

  // Kept for the dictionary's life: after MakeEditable, copied words may
  // still refer to the compiled form's piece tokens.
  std::shared_ptr<const DictImage> image_;
  std::unique_ptr<DictTokens> tokens_;
  std::unique_ptr<Editable> edit_;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICTIONARY_H_
