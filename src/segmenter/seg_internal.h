// Internals of the dictionary cut shared by seg.cc and dict_util.cc.
#ifndef VORL_SEGMENTER_SEG_INTERNAL_H_
#define VORL_SEGMENTER_SEG_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "segmenter/dictionary.h"
#include "segmenter/token.h"

namespace vorl::segmenter {

// Best cut found so far of the pieces up to and including one piece.
struct Jumper {
  float minDistance = 0;  // 0 = none yet
  int32_t numPieces = 0;  // == token->text.size(), read without touching the token
  const Token* token = nullptr;  // last word of that cut
};

// Per-thread buffers reused by every cut on the thread.
struct CutScratch {
  std::vector<Jumper> jumpers;
  std::vector<const Dictionary::TokenRef*> found;
  std::vector<Text> pieces;
  std::vector<int64_t> offsets;  // byte offset of each piece, and the end
};
CutScratch& ThreadCutScratch();

// Runs the forward pass of the cheapest cut over `text` into s->jumpers and
// returns the number of segments of the cut (0 for none); sets
// *numPieceTokens to how many of them are piece tokens. Walking back from
// the last jumper, a jumper whose token IsPieceMark stands for a piece token
// of its one piece.
size_t CheapestCut(const Dictionary& dict, std::span<const Text> text, bool searchMode,
                   CutScratch* s, size_t* numPieceTokens);
bool IsPieceMark(const Token* token);
// Makes *out the piece token of *piece (which must outlive it).
void MakePieceToken(Token* out, const Text* piece);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_SEG_INTERNAL_H_
