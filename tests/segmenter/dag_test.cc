// The route cut: word graph, best route, the buffer handed to the HMM
// cutter, the all-words and search cuts, and their wrappers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "segmenter/hmm/hmm_seg.h"
#include "segmenter/segmenter_impl.h"

namespace vorl::segmenter {
namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::string>;

// A segmenter whose dictionary holds exactly `words` (frequencies as given,
// tag "n"), costs computed.
SegmenterImpl WithWords(const std::vector<std::pair<std::string, int64_t>>& words) {
  SegmenterImpl seg;
  EXPECT_TRUE(seg.LoadDict({"en"}).ok());
  for (const auto& [w, f] : words) seg.AddToken(w, f, {"n"});
  seg.CalcToken();
  return seg;
}

// An HMM model under which 甲乙 is one word; restored after each test.
class RouteCutWithModel : public ::testing::Test {
 protected:
  void SetUp() override {
    SegmenterImpl::LoadModel({{{U'甲', -0.1}}, {{U'乙', -0.1}}, {}, {}});
  }
  void TearDown() override { SegmenterImpl::LoadModel(); }
};

TEST(RouteCut, HmmOffIsTheDictionaryCut) {
  const SegmenterImpl seg = WithWords({{"中国", 100}, {"中", 2}, {"国", 2}});
  EXPECT_THAT(seg.Cut("中国人"), ElementsAre("中国", "人"));
  EXPECT_THAT(seg.Cut("中国人", {false}), ElementsAre("中国", "人"));
  EXPECT_EQ(seg.Cut("Hello 中国"), seg.Slice("Hello 中国"));
  EXPECT_THAT(seg.Cut("Hello 中国"), ElementsAre("hello", " ", "中国"));
  EXPECT_EQ(seg.CutSearch("中国人"), seg.Slice("中国人", {true}));
  // Only the first flag counts.
  EXPECT_THAT(seg.Cut("中国人", {false, true}), ElementsAre("中国", "人"));
}

TEST(RouteCut, RouteTakesTheMostProbableWords) {
  const SegmenterImpl seg = WithWords({{"中国", 100}, {"中", 2}, {"国", 2}});
  const std::u32string text = U"中国人";
  const std::vector<Route> route = seg.calc(std::vector<char32_t>(text.begin(), text.end()));
  ASSERT_EQ(route.size(), 4u);
  const double logT = std::log(104.0);
  EXPECT_EQ(route[0].index, 1);
  EXPECT_DOUBLE_EQ(route[0].frequency, std::log(100.0) - 2 * logT);
  // The split 中 | 国 scores 2 ln 2 - 3 ln 104, far less.
  EXPECT_GT(route[0].frequency, 2 * std::log(2.0) - 3 * logT);
  EXPECT_DOUBLE_EQ(route[2].frequency, -logT);  // 人: no word, ln 1 = 0
  EXPECT_EQ(route[3].frequency, 0);
  EXPECT_THAT(seg.Cut("中国人", {true}), ElementsAre("中国", "人"));
}

TEST(RouteCut, EqualScoresPreferTheLongerFirstWord) {
  // 甲乙 scores ln 1 - ln 16; 甲 then 乙 scores 2 (ln 4 - ln 16): the same.
  const SegmenterImpl seg = WithWords({{"甲乙", 1}, {"甲", 4}, {"乙", 4}, {"丙丁", 7}});
  const std::u32string text = U"甲乙";
  const std::vector<Route> route = seg.calc(std::vector<char32_t>(text.begin(), text.end()));
  const double split = (std::log(4.0) - std::log(16.0)) + route[1].frequency;
  ASSERT_EQ(route[0].frequency, split) << "the two routes must tie exactly";
  EXPECT_EQ(route[0].index, 1);
  EXPECT_THAT(seg.Cut("甲乙", {true}), ElementsAre("甲乙"));
}

TEST(RouteCut, WordGraphListsWordEndsOrTheCharacterItself) {
  const SegmenterImpl seg = WithWords({{"中国", 100}, {"国人", 5}, {"中", 2}});
  const std::u32string text = U"中国人x";
  const auto dag = seg.getDag(std::vector<char32_t>(text.begin(), text.end()));
  // 国 only begins 国人; 人 and x are in no word.
  EXPECT_THAT(dag, ElementsAre(ElementsAre(0, 1), ElementsAre(2), ElementsAre(2), ElementsAre(3)));
  // A character that only begins words scores like an unknown one.
  const std::u32string guo = U"国";
  const auto route = seg.calc(std::vector<char32_t>(guo.begin(), guo.end()));
  EXPECT_DOUBLE_EQ(route[0].frequency, -std::log(107.0));
}

TEST_F(RouteCutWithModel, SingleCharacterRunsGoToTheModelUnlessTheyFormAWord) {
  struct Case {
    std::vector<std::pair<std::string, int64_t>> dict;
    std::string text;
    Words want;
  };
  const std::vector<Case> cases = {
      // 甲 and 乙 are left single: the run 甲乙 is cut by the model.
      {{{"中国", 100}}, "中国甲乙", {"中国", "甲乙"}},
      {{{"中国", 100}}, "甲乙中国甲乙", {"甲乙", "中国", "甲乙"}},
      // ASCII runs are handed over as well and come back whole.
      {{{"中国", 100}}, "中国abc", {"中国", "abc"}},
      // One buffered character is appended as it is.
      {{{"中国", 100}}, "中国人", {"中国", "人"}},
      // 甲乙 is a word, but 甲 and 乙 score better apart: the route's
      // split stands and the model is not asked.
      {{{"甲", 100}, {"乙", 100}, {"甲乙", 2}}, "甲乙", {"甲", "乙"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithWords(c.dict).Cut(c.text, {true}), c.want) << c.text;
  }
}

TEST_F(RouteCutWithModel, EmptyOrMissingDictionaryHandsTheWholeTextToTheModel) {
  const SegmenterImpl empty = WithWords({});
  EXPECT_THAT(empty.Cut("甲乙", {true}), ElementsAre("甲乙"));
  EXPECT_THAT(empty.Cut("甲乙 x1", {true}), ElementsAre("甲乙", " ", "x1"));
  EXPECT_THAT(empty.CutAll("甲乙x"), ElementsAre("甲", "乙", "x"));
  // Never loaded: behaves as empty instead of failing.
  const SegmenterImpl none;
  EXPECT_THAT(none.Cut("甲乙", {true}), ElementsAre("甲乙"));
  EXPECT_THAT(none.CutAll("甲乙"), ElementsAre("甲", "乙"));
  EXPECT_THAT(none.CutSearch("甲乙", {true}), ElementsAre("甲乙"));
}

TEST(RouteCut, CutAllListsEveryWord) {
  struct Case {
    std::vector<std::pair<std::string, int64_t>> dict;
    std::string text;
    Words want;
  };
  const std::vector<Case> cases = {
      // 人 is reached over; 中 is not listed since 中国 starts there too.
      {{{"中国", 100}, {"国人", 5}, {"中", 2}}, "中国人", {"中国", "国人"}},
      {{{"中国", 100}}, "我中国人", {"我", "中国", "人"}},
      // A single character is listed when it lies after the end of the
      // word listed last, even inside a longer word listed before.
      {{{"甲乙丙丁", 10}, {"乙丙", 10}}, "甲乙丙丁", {"甲乙丙丁", "乙丙", "丁"}},
      {{{"甲乙", 10}, {"甲乙丙", 10}}, "甲乙丙丁", {"甲乙", "甲乙丙", "丁"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WithWords(c.dict).CutAll(c.text), c.want) << c.text;
}

TEST(RouteCut, CutSearchListsShortDictionaryWordsBeforeEachWord) {
  const SegmenterImpl seg = WithWords({{"中华人民共和国", 1000},
                                   {"中华", 50},
                                   {"华人", 30},
                                   {"人民", 80},
                                   {"共和", 40},
                                   {"共和国", 60},
                                   {"人民共", 1},
                                   {"国家", 20}});
  EXPECT_THAT(seg.Cut("中华人民共和国", {true}), ElementsAre("中华人民共和国"));
  EXPECT_THAT(seg.CutSearch("中华人民共和国", {true}),
              ElementsAre("中华", "华人", "人民", "共和", "人民共", "共和国", "中华人民共和国"));
  // A word of two characters gets no sub-words; a word of three only its
  // two-character ones.
  EXPECT_THAT(seg.CutSearch("国家", {true}), ElementsAre("国家"));
  EXPECT_THAT(seg.CutSearch("共和国", {true}), ElementsAre("共和", "共和国"));
}

TEST(RouteCut, InvalidUtf8BecomesReplacementCharacter) {
  const SegmenterImpl seg = WithWords({{"中国", 100}, {"国家", 20}});
  EXPECT_THAT(seg.Cut("中国\xff", {true}), ElementsAre("中国", "\xEF\xBF\xBD"));
  EXPECT_THAT(seg.Cut("ab\xff" "cd", {true}), ElementsAre("ab", "\xEF\xBF\xBD", "cd"));
  EXPECT_THAT(seg.CutAll("\xff中国"), ElementsAre("\xEF\xBF\xBD", "中国"));
  EXPECT_THAT(seg.CutSearch("\xe4\xb8中国", {true}),
              ElementsAre("\xEF\xBF\xBD\xEF\xBF\xBD", "中国"));
  // The dictionary cut keeps the bytes.
  EXPECT_THAT(seg.Cut("中国\xff"), ElementsAre("中国", "\xff"));
}

TEST(RouteCut, EmptyTextGivesNoWords) {
  const SegmenterImpl seg = WithWords({{"中国", 100}});
  EXPECT_TRUE(seg.Cut("").empty());
  EXPECT_TRUE(seg.Cut("", {true}).empty());
  EXPECT_TRUE(seg.CutSearch("").empty());
  EXPECT_TRUE(seg.CutSearch("", {true}).empty());
  EXPECT_TRUE(seg.CutAll("").empty());
  EXPECT_TRUE(seg.Slice("").empty());
  EXPECT_EQ(seg.String(""), "");
  EXPECT_TRUE(seg.getDag({}).empty());
  EXPECT_EQ(seg.calc({}).size(), 1u);
}

TEST(RouteCut, SliceAndStringWrapTheDictionaryCut) {
  SegmenterImpl seg = WithWords({{"中国", 100}, {"中", 2}, {"国", 2}});
  EXPECT_EQ(seg.String("中国!"), "中国/n !/x ");
  EXPECT_THAT(seg.Slice("中国!"), ElementsAre("中国", "!"));
  // The search flag is passed on: the whole text is not its own word.
  EXPECT_THAT(seg.Slice("中国", {true}), ElementsAre("中", "国"));
  EXPECT_EQ(seg.String("中国", {true}), "中/n 国/n ");
}

TEST_F(RouteCutWithModel, HmmCutModLoadsTablesThenCuts) {
  const SegmenterImpl seg;
  EXPECT_THAT(seg.HMMCut("甲乙"), ElementsAre("甲乙"));
  // Tables that make 甲 and 乙 single words.
  EXPECT_THAT(SegmenterImpl::HMMCutMod("甲乙", {{}, {}, {}, {{U'甲', -0.1}, {U'乙', -0.1}}}),
              ElementsAre("甲", "乙"));
  EXPECT_THAT(seg.HMMCut("甲乙"), ElementsAre("甲", "乙"));
  // Without tables: back to the built-in model.
  const Words restored = SegmenterImpl::HMMCutMod("南京市长江大桥");
  EXPECT_EQ(restored, hmm::Cut("南京市长江大桥"));
  EXPECT_EQ(hmm::CurrentModel()->emit[0].size(), hmm::DefaultEmitEntries()[0].size());
}

}  // namespace
}  // namespace vorl::segmenter
