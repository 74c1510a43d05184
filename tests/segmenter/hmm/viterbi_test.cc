#include "segmenter/hmm/viterbi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "segmenter/hmm/hmm_seg.h"
#include "segmenter/hmm/prob_trans.h"

namespace vorl::hmm {
namespace {

// The fixed tables are probabilities in disguise: the start values and the
// transitions out of each state must each add up to one, and a state's
// allowed predecessors must be exactly the states with a transition into it.
TEST(ProbTrans, TablesAreConsistentDistributions) {
  double start = 0;
  for (char y : kStates) start += std::exp(probStart(y));
  EXPECT_NEAR(start, 1.0, 1e-12);

  for (char from : kStates) {
    double out = 0;
    for (char to : kStates) out += std::exp(probTrans(from, to));
    EXPECT_NEAR(out, 1.0, 1e-12) << "from " << from;
  }
  const std::vector<std::pair<char, std::string>> want = {
      {'B', "ES"}, {'M', "MB"}, {'S', "SE"}, {'E', "BM"}};
  for (const auto& [y, prev] : want) {
    EXPECT_EQ(prevStatus(y), prev) << y;
    for (char y0 : kStates) {
      const bool listed = prev.find(y0) != std::string::npos;
      EXPECT_EQ(listed, probTrans(y0, y) > minFloat) << y0 << "->" << y;
    }
  }
  EXPECT_EQ(probStart('E'), minFloat);
  EXPECT_EQ(probTrans('B', 'S'), minFloat);
  EXPECT_EQ(probTrans('x', 'B'), minFloat);
  EXPECT_EQ(prevStatus('x'), "");
}

TEST(ProbState, PrintsScoreAndStateByte) {
  EXPECT_EQ((probState{-0.5, 'B'}).String(), "(-0.500000, 42)");
  EXPECT_EQ((probState{1.25, 'S'}).String(), "(1.250000, 53)");
}

TEST(ProbState, ReverseOrderPutsHigherStateFirstOnTies) {
  struct Case {
    probStates in;
    char first;
  };
  const std::vector<Case> cases = {
      {{{{-2, 'S'}, {-1, 'E'}}}, 'E'},  // higher score wins
      {{{{-1, 'E'}, {-2, 'S'}}}, 'E'},
      {{{{-1, 'E'}, {-1, 'S'}}}, 'S'},  // tie: higher state byte
      {{{{-1, 'M'}, {-1, 'B'}}}, 'M'},
  };
  for (const Case& c : cases) {
    probStates ps = c.in;
    SortReverse(&ps);
    EXPECT_EQ(ps[0].state, c.first) << c.in[0].String() << c.in[1].String();
  }
}

// Characters outside every table: all emissions are the floor.
TEST(Viterbi, WorkedCheckWithoutEmissionData) {
  const Model empty;
  const std::vector<char32_t> obs = {0x3400, 0x3401};
  ScoreTable vtb(1);
  for (char y : kStates) vtb[0][StateIndex(y)] = empty.Emit(StateIndex(y), obs[0]) + probStart(y);
  EXPECT_EQ(vtb[0][StateIndex('B')], -3.14e100);
  EXPECT_EQ(vtb[0][StateIndex('S')], -3.14e100);
  EXPECT_EQ(vtb[0][StateIndex('M')], -6.28e100);
  EXPECT_EQ(vtb[0][StateIndex('E')], -6.28e100);

  probStates b = probs(empty, obs, vtb, 'B', 1);
  EXPECT_EQ(b[0].state, 'E');
  EXPECT_EQ(b[0].prob, -9.42e100);
  EXPECT_EQ(b[1].state, 'S');
  EXPECT_EQ(b[1].prob, -6.28e100);
  SortReverse(&b);
  EXPECT_EQ(b[0].state, 'S');
  const std::vector<std::pair<char, char>> best = {{'M', 'B'}, {'E', 'B'}, {'S', 'S'}};
  for (const auto& [y, y0] : best) {
    probStates ps = probs(empty, obs, vtb, y, 1);
    SortReverse(&ps);
    EXPECT_EQ(ps[0].state, y0) << y;
    EXPECT_EQ(ps[0].prob, -6.28e100) << y;
  }

  const ViterbiResult r = Viterbi(empty, obs, kStates);
  EXPECT_EQ(r.prob, -6.28e100);
  EXPECT_EQ(r.tags, "SS");
  // The built-in tables hold no entries there either.
  EXPECT_EQ(Viterbi(obs, kStates).tags, "SS");
  EXPECT_EQ(Viterbi(empty, std::vector<char32_t>(5, 0x3400), kStates).tags, "SSSSS");
}

// A model whose emissions pin every character to one state: the decoded
// tags must follow them through B, M and E, and the score is the sum of
// the start, transition and emission terms along that path.
TEST(Viterbi, FollowsEmissionsAcrossWords) {
  constexpr double kHit = -0.1;
  // 甲 begins, 乙 is inside, 丙 ends a word; 丁 stands alone.
  const auto model = ModelFromMaps({{U'甲', kHit}}, {{U'丙', kHit}}, {{U'乙', kHit}}, {{U'丁', kHit}});
  struct Case {
    std::u32string obs;
    std::string tags;
  };
  const std::vector<Case> cases = {
      {U"甲丙", "BE"},
      {U"甲乙乙丙", "BMME"},
      {U"丁甲丙丁", "SBES"},
      {U"丁", "S"},
  };
  for (const Case& c : cases) {
    const std::vector<char32_t> obs(c.obs.begin(), c.obs.end());
    EXPECT_EQ(Viterbi(*model, obs, kStates).tags, c.tags) << c.tags;
    // The order in which states are scored does not matter.
    EXPECT_EQ(Viterbi(*model, obs, "SEMB").tags, c.tags) << c.tags;
  }
  EXPECT_EQ(Viterbi(*model, {}, kStates).tags, "");
  const std::vector<char32_t> obs = {U'甲', U'乙', U'丙'};
  const double want = (probStart('B') + kHit) + (probTrans('B', 'M') + kHit) + (probTrans('M', 'E') + kHit);
  EXPECT_NEAR(Viterbi(*model, obs, kStates).prob, want, 1e-12);
}

}  // namespace
}  // namespace vorl::hmm
