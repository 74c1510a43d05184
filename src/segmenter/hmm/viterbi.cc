#include "segmenter/hmm/viterbi.h"

#include <algorithm>
#include <cassert>

#include "base/log.h"
#include "segmenter/hmm/hmm_seg.h"

namespace vorl::hmm {

std::string probState::String() const {
  return base::StrFormat("(%f, %x)", prob, static_cast<unsigned>(static_cast<unsigned char>(state)));
}

bool operator<(const probState& a, const probState& b) {
  if (a.prob != b.prob) return a.prob < b.prob;
  return static_cast<unsigned char>(a.state) < static_cast<unsigned char>(b.state);
}

void SortReverse(probStates* ps) {
  std::sort(ps->begin(), ps->end(), [](const probState& a, const probState& b) { return b < a; });
}

probStates probs(const Model& model, std::span<const char32_t> obs, const ScoreTable& vtb, char y,
                 size_t t) {
  const double emission = model.Emit(StateIndex(y), obs[t]);
  const std::string_view prev = prevStatus(y);
  assert(prev.size() == 2);
  probStates out;
  for (size_t i = 0; i < out.size(); ++i) {
    const char y0 = prev[i];
    out[i] = {(probTrans(y0, y) + vtb[t - 1][StateIndex(y0)]) + emission, y0};
  }
  return out;
}

ViterbiResult Viterbi(const Model& model, std::span<const char32_t> obs, std::string_view states) {
  ViterbiResult result;
  const size_t n = obs.size();
  if (n == 0) return result;
  // The order of the states does not change the outcome; a list that is
  // not the four states falls back to them rather than read out of bounds.
  std::string sorted(states);
  std::sort(sorted.begin(), sorted.end());
  if (sorted != "BEMS") states = kStates;
  ScoreTable vtb(n);
  // back[t][y] = the state at t-1 on the best path that is in y at t. The
  // path of each state is read back from these links at the end, which
  // gives the same path as copying it forward at every position.
  std::vector<std::array<char, kNumStates>> back(n);
  for (char y : states) {
    const int yi = StateIndex(y);
    vtb[0][yi] = model.Emit(yi, obs[0]) + probStart(y);
    back[0][yi] = 0;
  }
  for (size_t t = 1; t < n; ++t) {
    for (char y : states) {
      probStates ps = probs(model, obs, vtb, y, t);
      SortReverse(&ps);
      vtb[t][StateIndex(y)] = ps[0].prob;
      back[t][StateIndex(y)] = ps[0].state;
    }
  }
  probStates last = {probState{vtb[n - 1][StateIndex(kStateE)], kStateE},
                     probState{vtb[n - 1][StateIndex(kStateS)], kStateS}};
  SortReverse(&last);
  result.prob = last[0].prob;
  result.tags.resize(n);
  char state = last[0].state;
  for (size_t t = n; t-- > 0;) {
    result.tags[t] = state;
    state = back[t][StateIndex(state)];
  }
  return result;
}

ViterbiResult Viterbi(std::span<const char32_t> obs, std::string_view states) {
  const std::shared_ptr<const Model> model = CurrentModel();
  return Viterbi(*model, obs, states);
}

}  // namespace vorl::hmm
