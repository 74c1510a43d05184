#include "segmenter/hmm/prob_trans.h"

namespace vorl::hmm {
namespace {

// Indexed by StateIndex: B, E, M, S.
constexpr std::array<double, kNumStates> kProbStart = {
    -0.26268660809250016,  // B (0.769)
    minFloat,              // E
    minFloat,              // M
    -1.4652633398537678,   // S (0.231)
};

// kProbTrans[from][to], indexed by StateIndex.
constexpr std::array<std::array<double, kNumStates>, kNumStates> kProbTrans = {{
    // to B              to E                  to M                 to S
    {minFloat, -0.51082562376599, -0.916290731874155, minFloat},               // from B
    {-0.5897149736854513, minFloat, minFloat, -0.8085250474669937},            // from E
    {minFloat, -0.33344856811948514, -1.2603623820268226, minFloat},           // from M
    {-0.7211965654669841, minFloat, minFloat, -0.6658631448798212},            // from S
}};

constexpr std::array<std::string_view, kNumStates> kPrevStatus = {
    "ES",  // B
    "BM",  // E
    "MB",  // M
    "SE",  // S
};

}  // namespace

double probStart(char state) {
  const int i = StateIndex(state);
  return i < 0 ? minFloat : kProbStart[i];
}

double probTrans(char from, char to) {
  const int f = StateIndex(from);
  const int t = StateIndex(to);
  return f < 0 || t < 0 ? minFloat : kProbTrans[f][t];
}

std::string_view prevStatus(char state) {
  const int i = StateIndex(state);
  return i < 0 ? std::string_view() : kPrevStatus[i];
}

}  // namespace vorl::hmm
