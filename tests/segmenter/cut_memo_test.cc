// Continuing a cut over added text: the same ends as cutting the whole text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "segmenter/segmenter_impl.h"
#include "test_util.h"

namespace vorl::segmenter {
namespace {

using testing_util::LoadFromText;

using Ends = std::vector<int64_t>;

Ends WholeCut(const SegmenterImpl& seg, const std::string& text, bool search) {
  Ends out;
  for (const Segment& s : seg.internalSegment(text, search)) out.push_back(s.End());
  return out;
}

Ends Cut(const SegmenterImpl& seg, const std::string& text, bool search, CutMemo* memo) {
  const std::span<const int64_t> ends = seg.CutEnds(text, search, memo);
  return Ends(ends.begin(), ends.end());
}

// Words across a separator (乙、丙, x,y) make the memo unusable right after
// that separator; 丁、 ends in one, which does no harm.
const char kDict[] =
    "甲乙 20\n乙丙 20\n甲 5\n乙 4\n丙 5\n甲乙丙 3\n丁戊 8\n丁 2\n"
    "乙、丙 50\n丁、 9\nx,y 50\nab 7\nstraße 6\n";

TEST(CutEnds, GoesOnOnlyWhereNoWordSpansTheEnd) {
  const SegmenterImpl seg = LoadFromText("memo.txt", kDict);
  const SegmenterImpl other = LoadFromText("memo_other.txt", kDict);
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    const SegmenterImpl* second_seg;
    size_t reused;  // pieces of the first cut the second takes over
  } cases[] = {
      {"after a comma", "甲乙,", "甲乙,丙丁戊", &seg, 3},
      {"after a blank and ideographic comma", "丙 丁、", "丙 丁、乙丙;", &seg, 4},
      {"a word holds the separator", "甲乙、", "甲乙、丙丁", &seg, 0},
      {"an ASCII word holds the separator", "x,", "x,y", &seg, 0},
      {"a run of letters goes on", "甲ab", "甲abc", &seg, 0},
      {"a two-byte letter goes on", "甲stra", "甲straße", &seg, 0},
      {"a character is completed", "甲\xE4\xB8", "甲\xE4\xB8\xAD", &seg, 0},
      {"an invalid byte at the end", "甲\xFF", "甲\xFF乙", &seg, 0},
      {"not an extension", "甲乙,", "甲丙,丁", &seg, 0},
      {"the same text", "甲乙丙,丁", "甲乙丙,丁", &seg, 5},
      {"another dictionary", "甲乙,", "甲乙,丙", &other, 0},
  };
  for (const Case& c : cases) {
    CutMemo memo;
    EXPECT_EQ(Cut(seg, c.first, false, &memo), WholeCut(seg, c.first, false)) << c.name;
    EXPECT_EQ(Cut(*c.second_seg, c.second, false, &memo), WholeCut(*c.second_seg, c.second, false)) << c.name;
    EXPECT_EQ(memo.ReusedPieces(), c.reused) << c.name;
    EXPECT_EQ(memo.Lowered(), toLower(c.second)) << c.name;
  }
  // Search mode always cuts the whole text.
  CutMemo memo;
  Cut(seg, "甲乙丙,", true, &memo);
  EXPECT_EQ(Cut(seg, "甲乙丙,甲乙丙", true, &memo), WholeCut(seg, "甲乙丙,甲乙丙", true));
  EXPECT_EQ(memo.ReusedPieces(), 0u);
  // Without a dictionary there are no segments.
  SegmenterImpl none;
  EXPECT_TRUE(Cut(none, "甲乙", false, &memo).empty());
}

// Chains of texts, each extending the one before as a sheet's versions do,
// with texts that start afresh in between; every cut must equal the whole
// cut of its text, and many must have gone on from the memo.
TEST(CutEnds, RandomChainsMatchWholeCuts) {
  const SegmenterImpl seg = LoadFromText("memo_random.txt", kDict);
  const SegmenterImpl empty = LoadFromText("memo_empty.txt", "");
  const std::vector<std::string> parts = {
      "甲", "乙", "丙", "丁", "戊", "中", "、", "、", ",", ";", " ", "a", "B", "x", "y", "ß",
      "Straße", "19", "\xFF", "\xE4\xB8", "\xAD", "。", "\r\n"};
  const std::vector<std::string> separators = {"、", ",", ";"};
  std::mt19937 rng(14);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  for (const SegmenterImpl* s : {&seg, &empty}) {
    CutMemo memo;
    size_t calls = 0, continued = 0;
    for (int chain = 0; chain < 600; ++chain) {
      const bool search = rng() % 8 == 0;
      std::string text;
      const int versions = 1 + static_cast<int>(rng() % 4);
      for (int v = 0; v < versions; ++v) {
        const int added = static_cast<int>(rng() % 12);
        for (int i = 0; i < added; ++i) text += pick(parts);
        if (rng() % 4 != 0) text += pick(separators);
        ASSERT_EQ(Cut(*s, text, search, &memo), WholeCut(*s, text, search))
            << "text " << text << " search " << search;
        ASSERT_EQ(memo.Lowered(), toLower(text));
        ++calls;
        if (memo.ReusedPieces() > 0) ++continued;
      }
    }
    EXPECT_GT(continued * 4, calls);
  }
}

}  // namespace
}  // namespace vorl::segmenter
