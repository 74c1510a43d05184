#include "segmenter/hmm/hmm_seg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <string>
#include <vector>

#include "segmenter/hmm/prob_trans.h"

namespace vorl::hmm {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Words = std::vector<std::string>;

std::string Concat(const Words& words) {
  std::string s;
  for (const auto& w : words) s += w;
  return s;
}

// Tables that tag 甲 as B and 乙 as E, and nothing else: 甲乙 is one word.
std::vector<ProbMap> JoiningTables() { return {{{U'甲', -0.1}}, {{U'乙', -0.1}}, {}, {}}; }

// Restores the built-in model after a test that swapped it.
class HmmCutTest : public ::testing::Test {
 protected:
  void TearDown() override { LoadModel(); }
};

TEST(HmmCut, SplitsMixedTextIntoRuns) {
  struct Case {
    std::string in;
    Words want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"abc 3.14 x", {"abc", " ", "3.14", " ", "x"}},
      // The letter run stops at the point; 2 alone is no decimal number.
      {"a1.2", {"a1", ".", "2"}},
      {"12.x", {"12", ".", "x"}},
      {"v1.0.2", {"v1", ".", "0.2"}},
      {"-- !?", {"-- !?"}},
      {"ab, cd", {"ab", ", ", "cd"}},
      // 㐀 and 㐁 are Han but in no emission table: one word each.
      {"abc㐀㐁xyz", {"abc", "㐀", "㐁", "xyz"}},
      {"中", {"中"}},
      {"x中", {"x", "中"}},
      {"中。", {"中", "。"}},
      // Other scripts are gap text.
      {"Ωμέγα", {"Ωμέγα"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Cut(c.in), c.want) << c.in;
}

TEST(HmmCut, KeepsAsciiRunsWholeAroundModelWords) {
  const Words words = Cut("Hello中华人民共和国World2024");
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words.front(), "Hello");
  EXPECT_EQ(words.back(), "World2024");
  const Words inner(words.begin() + 1, words.end() - 1);
  EXPECT_EQ(inner, internalCut("中华人民共和国"));
  EXPECT_EQ(Concat(inner), "中华人民共和国");
}

TEST(HmmCut, WordsAlwaysConcatenateToInput) {
  const std::vector<std::string> inputs = {
      "我们在2024年3.5月去了北京, 看了\xff长城!", "\xe4\xb8", "中\xe4\xb8国", "  a  ", "㐀㐁㐂",
      "今天天气很好，我们一起去公园散步吧。",
  };
  for (const std::string& in : inputs) {
    const Words words = Cut(in);
    EXPECT_EQ(Concat(words), in);
    for (const auto& w : words) EXPECT_FALSE(w.empty()) << in;
  }
  // An invalid byte between runs stays a gap word of its own.
  EXPECT_THAT(Cut("ab\xff" "cd"), ElementsAre("ab", "\xff", "cd"));
}

TEST(HmmCut, InternalCutReadsWordsOffTags) {
  // B E S B E on five characters.
  const auto model =
      ModelFromMaps({{U'甲', -0.1}, {U'丙', -0.1}}, {{U'乙', -0.1}, {U'丁', -0.1}}, {}, {{U'戊', -0.1}});
  Words out;
  internalCut(*model, "甲乙戊丙丁", &out);
  EXPECT_THAT(out, ElementsAre("甲乙", "戊", "丙丁"));
}

TEST_F(HmmCutTest, LoadModelTakesTablesInOrderBEMS) {
  LoadModel(JoiningTables());
  EXPECT_THAT(Cut("甲乙"), ElementsAre("甲乙"));
  // Tables beyond the fourth are ignored.
  std::vector<ProbMap> five = JoiningTables();
  five.push_back({{U'甲', 0.0}});
  LoadModel(five);
  EXPECT_THAT(Cut("甲乙"), ElementsAre("甲乙"));
  // The second table is E and the third M: 甲乙丙 tags B M E. Read in the
  // order B, M, E, S the same tables would give 甲乙 and 丙.
  LoadModel({{{U'甲', -0.1}}, {{U'丙', -0.1}}, {{U'乙', -0.1}}, {}});
  EXPECT_THAT(Cut("甲乙丙"), ElementsAre("甲乙丙"));
}

TEST_F(HmmCutTest, LoadModelWithFewerThanFourTablesRestoresBuiltIn) {
  const Words builtin = Cut("南京市长江大桥");
  LoadModel(JoiningTables());
  EXPECT_THAT(Cut("南京市长江大桥"), ::testing::Each(::testing::SizeIs(3)));  // one char each
  std::vector<ProbMap> three = JoiningTables();
  three.pop_back();
  LoadModel(three);
  EXPECT_EQ(Cut("南京市长江大桥"), builtin);
  EXPECT_EQ(CurrentModel()->emit[StateIndex('S')].size(), DefaultEmitEntries()[3].size());
}

TEST(HmmRegex, PatternsAreLeftmostFirst) {
  re2::StringPiece m;
  ASSERT_TRUE(regSkip().Match("x 3.14", 0, 6, re2::RE2::UNANCHORED, &m, 1));
  EXPECT_EQ(m, "x");
  ASSERT_TRUE(regSkip().Match("3.14x", 0, 5, re2::RE2::UNANCHORED, &m, 1));
  EXPECT_EQ(m, "3.14");
  ASSERT_TRUE(regHan().Match("ab中文cd", 0, 10, re2::RE2::UNANCHORED, &m, 1));
  EXPECT_EQ(m, "中文");
}

// The built-in tables come from a generated blob: check its shape.
TEST(BuiltInTables, KeysSortedInRangeAndNormalised) {
  const auto tables = DefaultEmitEntries();
  for (int s = 0; s < kNumStates; ++s) {
    const char state = kStateByIndex[s];
    const auto& t = tables[s];
    ASSERT_GT(t.size(), 1000u) << state;
    double sum = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const uint32_t c = t[i].first;
      const double v = t[i].second;
      if (i > 0) {
        EXPECT_LT(static_cast<uint32_t>(t[i - 1].first), c) << state;
      }
      const bool han = c >= 0x4E00 && c <= (state == 'S' ? 0x9FA2 : 0x9F9F);
      EXPECT_TRUE(han || (state == 'S' && c == 0x2236)) << state << " U+" << std::hex << c;
      EXPECT_LT(v, 0) << state;
      EXPECT_GT(v, -30) << state;
      sum += std::exp(v);
    }
    EXPECT_NEAR(sum, 1.0, 1e-9) << state;
  }
  // Loading keeps every entry: the model read at start answers every code
  // point of the tables' range (and one past each end) as a table built
  // from the listed entries does.
  const auto model = CurrentModel();
  for (int s = 0; s < kNumStates; ++s) {
    EXPECT_EQ(model->emit[s].size(), tables[s].size());
    const EmitTable listed(tables[s]);
    for (char32_t c = tables[s].front().first - 1; c <= tables[s].back().first + 1; ++c) {
      ASSERT_EQ(model->Emit(s, c), listed.Get(c)) << kStateByIndex[s] << " U+" << std::hex << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(model->Emit(s, 0x3400), minFloat);
  }
}

TEST(EmitTable, DenseAndSparseLookups) {
  const EmitTable dense(ProbMap{{0x4E00, -1.0}, {0x4E05, -2.0}});
  EXPECT_EQ(dense.Get(0x4E00), -1.0);
  EXPECT_EQ(dense.Get(0x4E05), -2.0);
  EXPECT_EQ(dense.Get(0x4E01), minFloat);
  EXPECT_EQ(dense.Get(0x4DFF), minFloat);
  EXPECT_EQ(dense.Get(0x4E06), minFloat);
  EXPECT_EQ(dense.size(), 2u);
  const EmitTable sparse(ProbMap{{0x41, -1.0}, {0x10FFFF, -3.0}});
  EXPECT_EQ(sparse.Get(0x41), -1.0);
  EXPECT_EQ(sparse.Get(0x10FFFF), -3.0);
  EXPECT_EQ(sparse.Get(0x42), minFloat);
  EXPECT_EQ(sparse.size(), 2u);
  EXPECT_EQ(EmitTable().Get(0), minFloat);
}

// A copy or a moved table reads its own values once the source is gone.
TEST(EmitTable, CopiesAndMovesOutliveTheirSource) {
  EmitTable copy;
  {
    const EmitTable source(ProbMap{{0x4E00, -1.0}, {0x4E02, -2.0}});
    copy = source;
    const EmitTable constructed(source);
    EXPECT_EQ(constructed.Get(0x4E02), -2.0);
  }
  EXPECT_EQ(copy.Get(0x4E00), -1.0);
  EXPECT_EQ(copy.Get(0x4E02), -2.0);
  EmitTable moved(std::move(copy));
  EXPECT_EQ(moved.Get(0x4E02), -2.0);
  EXPECT_EQ(moved.size(), 2u);
  // The built-in model's tables too.
  const auto model = CurrentModel();
  const EmitTable builtin = model->emit[0];
  EXPECT_EQ(builtin.size(), model->emit[0].size());
  EXPECT_EQ(builtin.Get(0x4E00), model->emit[0].Get(0x4E00));
}

}  // namespace
}  // namespace vorl::hmm
