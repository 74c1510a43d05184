// Dictionary: the segmenter's word list. Every word has a frequency, a
// part-of-speech tag, a cost (distance) and its split into smaller words,
// and is indexed by a byte trie keyed by the word's pieces concatenated.
//
// Ownership: the dictionary owns its tokens, the bytes and pieces they view,
// and the Segment records (and their piece tokens) of the words' segments.
// Tokens never move and are never removed, so references to them stay valid
// for the dictionary's lifetime.
//
// Thread safety: addToken and the Segmenter's loading methods need external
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

#include "segmenter/token.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

// Stable storage: elements handed out never move; freed all at once.
template <typename T>
class Arena {
 public:
  // n contiguous value-initialized elements.
  T* Allocate(size_t n) {
    if (n == 0) return nullptr;
    if (blocks_.empty() || used_ + n > cap_) {
      cap_ = std::max(n, kBlock);
      blocks_.push_back(std::make_unique<T[]>(cap_));
      used_ = 0;
    }
    T* p = blocks_.back().get() + used_;
    used_ += n;
    return p;
  }
  void Clear() {
    blocks_.clear();
    used_ = cap_ = 0;
  }

 private:
  static constexpr size_t kBlock = 1 << 14;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = 0;
  size_t cap_ = 0;
};

class Dictionary {
 public:
  Dictionary() = default;
  // Tokens refer to storage inside the dictionary.
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Adds a copy of `token` (its pieces, tag and frequency; distance and
  // segments are not copied) unless a word with the same key is already
  // present: the first occurrence wins and later duplicates change nothing,
  // not even totalFrequency.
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
  size_t NumTokens() const { return tokens.size(); }
  int64_t TotalFreq() const { return totalFrequency; }

  // The word at `index`, in the order the words were added.
  const Token& TokenAt(size_t index) const { return tokens[index]; }
  const Trie& GetTrie() const { return trie; }

  // What the cut reads of a word, kept in one flat array so that finding
  // words touches neither the token storage nor the deque's map.
  struct TokenRef {
    const Token* token;
    float distance;  // == token->distance
    int32_t numPieces;  // == token->text.size()
  };
  // lookupTokens, giving TokenRefs; `bytes` is the pieces' total length.
  // REQUIRES: `out` has room for words.size() entries.
  int lookupRefs(std::span<const Text> words, int64_t bytes, const TokenRef** out) const {
    int n = 0;
    int32_t node = Trie::kRoot;
    for (Text piece : words) {
      node = trie.Walk(node, piece);
      if (node == Trie::kNoPath) break;
      const int32_t value = trie.ValueAt(node);
      if (value != Trie::kNoValue) out[n++] = &refs_[static_cast<size_t>(value)];
      // No longer word can end within the rest of the text.
      bytes -= static_cast<int64_t>(piece.size());
      if (trie.MinBytesToValue(node) > bytes) break;
    }
    return n;
  }

 private:
  friend class Segmenter;

  Trie trie;
  int maxTokenLen = 0;
  std::deque<Token> tokens;  // deque: appending never moves a token
  std::vector<TokenRef> refs_;  // one per token, same order
  int64_t totalFrequency = 0;

  Arena<char> bytes_;   // words' bytes and tags
  Arena<Text> texts_;   // words' pieces
  // Rebuilt by every CalcToken: the words' sub-word segments and the piece
  // tokens some of them refer to.
  Arena<Segment> segments_;
  std::deque<Token> pieceTokens_;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICTIONARY_H_
