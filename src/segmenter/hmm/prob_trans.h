// The fixed tables of the hidden Markov model: its four states, the floor
// value, the start and transition log-probabilities and the allowed
// predecessors of each state. All values are natural logarithms.
//
// Thread safety: constant data and pure functions.
#ifndef VORL_SEGMENTER_HMM_PROB_TRANS_H_
#define VORL_SEGMENTER_HMM_PROB_TRANS_H_

#include <array>
#include <string_view>

namespace vorl::hmm {

// Log-probability of an impossible event. Adding an ordinary finite log
// probability to it gives it back unchanged in double arithmetic.
inline constexpr double minFloat = -3.14e100;

// State bytes: first, inner and last character of a word of two or more
// characters, and a one-character word.
inline constexpr char kStateB = 'B';
inline constexpr char kStateM = 'M';
inline constexpr char kStateE = 'E';
inline constexpr char kStateS = 'S';

// The order in which the cutter hands the states to Viterbi.
inline constexpr std::string_view kStates = "BMES";

// Dense index of a state byte in the model's tables (B 0, E 1, M 2, S 3);
// -1 for any other byte.
constexpr int StateIndex(char state) {
  switch (state) {
    case 'B': return 0;
    case 'E': return 1;
    case 'M': return 2;
    case 'S': return 3;
    default: return -1;
  }
}
inline constexpr int kNumStates = 4;
// State byte of a dense index.
inline constexpr std::array<char, kNumStates> kStateByIndex = {'B', 'E', 'M', 'S'};

// Start log-probability of `state`; minFloat for a byte that is no state.
double probStart(char state);

// Log-probability of moving from `from` to `to`; minFloat for every pair
// that has no entry (only eight pairs have one).
double probTrans(char from, char to);

// The states that may precede `state`, in the model's order (B <- E S,
// M <- M B, S <- S E, E <- B M); empty for a byte that is no state.
std::string_view prevStatus(char state);

}  // namespace vorl::hmm

#endif  // VORL_SEGMENTER_HMM_PROB_TRANS_H_
