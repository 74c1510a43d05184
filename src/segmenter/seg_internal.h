// Internals of the dictionary cut shared by seg.cc, dict_util.cc and
// dict_image.cc.
#ifndef VORL_SEGMENTER_SEG_INTERNAL_H_
#define VORL_SEGMENTER_SEG_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "segmenter/dictionary.h"
#include "segmenter/token.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

// Appends `bytes` to *out with ASCII capitals lowered (the only lowering the
// dictionary and the cut apply).
inline void AppendLowered(std::string_view bytes, std::string* out) {
  const size_t from = out->size();
  out->append(bytes);
  for (size_t i = from; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

// Stands for "a piece token for the piece here" in Jumper::token, so piece
// tokens are only made for the pieces the chosen cut keeps.
constexpr int32_t kPieceMark = -1;

// Best cut found so far of the pieces up to and including one piece.
struct Jumper {
  float minDistance = 0;  // 0 = none yet
  int32_t numPieces = 0;  // pieces of the last word
  int32_t token = kPieceMark;  // position of the last word, or kPieceMark
};

// Offers jumper *j a cut ending there whose last word covers numPieces
// pieces and costs tokenDistance, after a cut of cost baseDistance.
inline void UpdateJumper(Jumper* j, float baseDistance, float tokenDistance, int32_t numPieces,
                         int32_t token) {
  const float distance = tokenDistance + baseDistance;
  // 0 means "none yet", even when a cut really costs 0. An equal cost keeps
  // the earlier candidate, whose last word starts earlier.
  if (j->minDistance == 0 || j->minDistance > distance) {
    j->minDistance = distance;
    j->numPieces = numPieces;
    j->token = token;
  }
}

// What the cut reads of a dictionary: the trie (values are word positions)
// and each word's distance.
struct CutView {
  TrieView trie;
  const float* dist = nullptr;
  int maxTokenLen = 0;

  // Dictionary::lookupHits.
  int lookupHits(std::span<const Text> words, int64_t bytes, Dictionary::Hit* out) const {
    int n = 0;
    int32_t node = TrieView::kRoot;
    int32_t pieces = 0;
    for (Text piece : words) {
      ++pieces;
      node = trie.Walk(node, piece);
      if (node == TrieView::kNoPath) break;
      const int32_t value = trie.ValueAt(node);
      if (value != TrieView::kNoValue) out[n++] = Dictionary::Hit{value, pieces};
      bytes -= static_cast<int64_t>(piece.size());
      if (trie.MinBytesToValue(node) > bytes) break;
    }
    return n;
  }
};

// Per-thread buffers reused by every cut on the thread.
struct CutScratch {
  std::vector<Jumper> jumpers;
  std::vector<Dictionary::Hit> found;
  std::vector<Text> pieces;
  std::vector<int64_t> offsets;  // byte offset of each piece, and the end
  std::vector<Text> morePieces;   // pieces of the part a continued cut adds
};
CutScratch& ThreadCutScratch();
// The cut's view of `dict`.
CutView CutViewOf(const Dictionary& dict);

// Runs the forward pass of the cheapest cut over `text` into s->jumpers and
// returns the number of segments of the cut (0 for none); sets
// *numPieceTokens to how many of them are piece tokens. Walking back from
// the last jumper gives the cut's words from last to first.
size_t CheapestCut(const CutView& dict, std::span<const Text> text, bool searchMode,
                   CutScratch* s, size_t* numPieceTokens);
// Cost and tag of a piece no one-piece dictionary word covers.
constexpr float kPieceDistance = 32;
constexpr std::string_view kPiecePos = "x";

// Makes *out the piece token of `piece` (whose bytes must outlive it).
inline void MakePieceToken(Token* out, Text piece) {
  out->text = Pieces(piece.data(), static_cast<uint32_t>(piece.size()), nullptr, 1);
  out->frequency = 1;
  out->distance = kPieceDistance;
  out->pos = kPiecePos;
  out->segments = {};
}

// One kept sub-word of a word: pieces [first, last] of the word, and the
// position of its dictionary word or kPieceMark for a piece token.
struct SubWord {
  int32_t first;
  int32_t last;
  int32_t token;
};
// The sub-words CalcToken keeps for a word of pieces `text`, first to last
// (appended to *out after clearing it): the word's cut in search mode
// without lone kana pieces or one-piece kana words.
void SubWords(const CutView& dict, std::span<const Text> text, CutScratch* s,
              std::vector<SubWord>* out);

// The cost of a word of `frequency` in a dictionary of log2(total) =
// logTotal, as CalcToken computes it.
float WordDistance(float logTotal, int64_t frequency);
float LogTotal(int64_t totalFrequency);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_SEG_INTERNAL_H_
