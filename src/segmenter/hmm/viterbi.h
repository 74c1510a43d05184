// Viterbi decoding of the most likely state sequence for a run of
// characters under the hidden Markov model.
//
// Thread safety: pure functions over an immutable Model.
#ifndef VORL_SEGMENTER_HMM_VITERBI_H_
#define VORL_SEGMENTER_HMM_VITERBI_H_

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "segmenter/hmm/prob_emit.h"

namespace vorl::hmm {

// A candidate predecessor state with the score of reaching the current
// state through it.
struct probState {
  double prob = 0;
  char state = 0;

  // "(%f, %x)": the score with six decimals and the state byte in hex.
  std::string String() const;
};

// Ascending by prob, then by state byte.
bool operator<(const probState& a, const probState& b);

// The candidates of one state at one position. Every state has exactly
// two allowed predecessors.
using probStates = std::array<probState, 2>;

// Sorts `ps` in reverse order: highest prob first and, among equal probs,
// the highest state byte (S before M before E before B).
void SortReverse(probStates* ps);

// Per position, the best score of each state, indexed by StateIndex.
using ScoreTable = std::vector<std::array<double, kNumStates>>;

// The candidate predecessors of state `y` at position `t` (t >= 1): for
// each state y0 that may precede y, in prevStatus order, the score
// (probTrans(y0, y) + vtb[t-1][y0]) + emission of y for obs[t].
// REQUIRES: y is one of B, M, E, S; 1 <= t < obs.size() and vtb holds
// positions 0 .. t-1.
probStates probs(const Model& model, std::span<const char32_t> obs, const ScoreTable& vtb, char y,
                 size_t t);

struct ViterbiResult {
  double prob = 0;
  std::string tags;  // one state byte per observation
};

// The most likely tags for `obs` and their log-probability. A word is
// never left open at the end: only E and S are taken as the last tag, S
// winning a tie. `states` lists the states in the order they are scored,
// a permutation of "BMES" (any other list is taken as "BMES"). An empty
// `obs` gives probability 0 and no tags.
ViterbiResult Viterbi(const Model& model, std::span<const char32_t> obs, std::string_view states);

// Same, under the model currently loaded (see LoadModel in hmm_seg.h).
ViterbiResult Viterbi(std::span<const char32_t> obs, std::string_view states);

}  // namespace vorl::hmm

#endif  // VORL_SEGMENTER_HMM_VITERBI_H_
