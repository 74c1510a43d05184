// The dictionary cut: pieces, cheapest cuts, offsets and printing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "segmenter/segmenter_impl.h"
#include "test_util.h"

namespace vorl::segmenter {
namespace {

using testing_util::LoadFromText;

using testing_util::WriteFile;
using Words = std::vector<std::string>;

// "word[start,end] ..." for a cut.
std::string Show(const SegmentList& segs) {
  // Segments are joined by single spaces with no trailing one, so an empty list prints "", which
  // the cases that expect no cut compare against. Offsets are in bytes: in "中国人" each character
  // takes 3 bytes, so 中国 is [0,6] and 人 is [6,9].
  std::string out;
  for (const Segment& s : segs) {
    if (!out.empty()) out.push_back(' ');
    out += s.Token().Text() + "[" + std::to_string(s.Start()) + "," + std::to_string(s.End()) + "]";
  }
  return out;
}

// Each piece becomes a std::string here, while `lowered` is still alive. The expected lists show
// lowered ASCII letters, so the pieces hold the lowered bytes rather than the bytes of `text`.
Words PiecesOf(std::string_view text) {
  std::string lowered;
  std::vector<Text> pieces;
  splitTextToWords(text, &lowered, &pieces);
  return Words(pieces.begin(), pieces.end());
}

TEST(SplitTextToWords, PiecesAreAlnumRunsOrSingleCharacters) {
  struct Case {
    const char* name;
    std::string text;
    Words pieces;
  } cases[] = {
      {"mixed", "Hello, 世界 2019!", {"hello", ",", " ", "世", "界", " ", "2019", "!"}},
      {"only ASCII capitals are lowered", "ÄB", {"Äb"}},
      {"two-byte letters and digits join runs", "Straße٣x Привет", {"straße٣x", " ", "Привет"}},
      {"three-byte letters stand alone", "ａｂ中", {"ａ", "ｂ", "中"}},
      {"kana stand alone", "カメラ", {"カ", "メ", "ラ"}},
      {"marks are no letters", "e\xCC\x81", {"e", "\xCC\x81"}},
      {"line ends are pieces", "a\r\nb", {"a", "\r", "\n", "b"}},
      {"invalid bytes are single pieces", "a\xFF" "b\xE4\xB8", {"a", "\xFF", "b", "\xE4", "\xB8"}},
      {"an invalid byte ends a run", "ab\xC3" "cd", {"ab", "\xC3", "cd"}},
      {"empty", "", {}},
  };
  // The case name is streamed with each failure, so a failing case can be told apart from the
  // others in the same loop.
  for (const Case& c : cases) EXPECT_EQ(PiecesOf(c.text), c.pieces) << c.name;
  // toLower changes ASCII capitals only: A and C become a and c, while the two bytes of Ä stay as
  // they are, as in the "ÄB" case.
  EXPECT_EQ(toLower("AbC-Ä"), "abc-Ä");
}

// Three words, each with a frequency and a tag; 中国 holds 100 of the 108 in total, and its tag ns
// is what the printing test shows.
const char kChina[] = "中国 100 ns\n中 5 n\n国 3 n\n";

TEST(SegmentWords, CheapestCutsWithOffsets) {
  const SegmenterImpl china = LoadFromText("china.txt", kChina);
  // Equal costs: 甲+乙丙 and 甲乙+丙 cost the same; the last word that starts
  // earlier wins.
  const SegmenterImpl tie = LoadFromText("tie.txt", "甲乙 2\n乙丙 2\n甲 2\n丙 2\n");
  // 中国 has the whole frequency, so it costs 0, which counts as "no cut yet"
  // and is overwritten by the next candidate.
  const SegmenterImpl zero = LoadFromText("zero.txt", "中国 100\n");
  // `seg` points at one of the three segmenters above; `search` is passed straight to
  // internalSegment as its second argument.
  struct Case {
    const char* name;
    const SegmenterImpl* seg;
    std::string text;
    bool search;
    std::string cut;
  } cases[] = {
      {"word and piece", &china, "中国人", false, "中国[0,6] 人[6,9]"},
      {"search mode splits the whole word", &china, "中国", true, "中[0,3] 国[3,6]"},
      {"search mode keeps words shorter than the text", &china, "中国人", true, "中国[0,6] 人[6,9]"},
      {"search mode, one piece", &china, "中", true, ""},
      {"search mode, one ASCII piece", &china, "Hello", true, ""},
      {"empty", &china, "", false, ""},
      {"ASCII is lowered, offsets keep", &china, "Hello中国!", false, "hello[0,5] 中国[5,11] ![11,12]"},
      {"invalid bytes", &china, "\xFF中国\xE4", false, "\xFF[0,1] 中国[1,7] \xE4[7,8]"},
      {"line end", &china, "中国\r\n", false, "中国[0,6] \r[6,7] \n[7,8]"},
      {"tie goes to the longer last word", &tie, "甲乙丙", false, "甲[0,3] 乙丙[3,9]"},
      {"cost 0 is overwritten", &zero, "中国", false, "中[0,3] 国[3,6]"},
      {"cost 0 later in the text", &zero, "中国中国", false, "中[0,3] 国[3,6] 中国[6,12]"},
  };
  for (const Case& c : cases) {
    // Each case goes through internalSegment directly; the public calls below are then checked
    // against the same cuts.
    EXPECT_EQ(Show(c.seg->internalSegment(c.text, c.search)), c.cut) << c.name;
  }
  EXPECT_EQ(Show(china.Segment("中国人")), "中国[0,6] 人[6,9]");
  // ModeSegment with {true, false} cuts 中国 the way search mode did above, and with no options it
  // keeps the whole word, as the search=false cases do.
  EXPECT_EQ(Show(china.ModeSegment("中国", {true, false})), "中[0,3] 国[3,6]");
  EXPECT_EQ(Show(china.ModeSegment("中国")), "中国[0,6]");
}

TEST(SegmentWords, PieceTokensAndDictionaryTokens) {
  const SegmenterImpl china = LoadFromText("china2.txt", kChina);
  const SegmentList segs = china.Segment("中国人");
  ASSERT_EQ(segs.size(), 2u);
  // The dictionary word's segment refers to the dictionary's own token 0, the first line of
  // kChina, by address rather than to a separate token.
  EXPECT_EQ(&segs[0].Token(), &china.Dictionary()->TokenAt(0));
  const Token& piece = segs[1].Token();
  // A piece that is not in the dictionary gets its own token: frequency 1, distance 32, tag "x"
  // and no sub-segments.
  EXPECT_EQ(piece.frequency, 1);
  EXPECT_EQ(piece.distance, 32);
  EXPECT_EQ(piece.Pos(), "x");
  EXPECT_TRUE(piece.segments.empty());
  // Equals compares the whole text, so 人 does not match 人人.
  EXPECT_TRUE(piece.Equals("人"));
  EXPECT_FALSE(piece.Equals("人人"));
  // A one-piece dictionary word stands for its piece: no piece token.
  EXPECT_EQ(&china.Segment("中")[0].Token(), &china.Dictionary()->TokenAt(1));
}

TEST(SegmentWords, EmptyDictionaryGivesOneSegmentPerPiece) {
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  // The load writes to standard error, which is captured and dropped so that it does not reach the
  // test output.
  ASSERT_TRUE(seg.LoadDict({"en"}).ok());
  ::testing::internal::GetCapturedStderr();
  const SegmentList segs = seg.Segment("abc 中文");
  // Every piece becomes its own segment, the space included: "abc" is one run, and 中 and 文 stand
  // alone.
  EXPECT_EQ(Show(segs), "abc[0,3]  [3,4] 中[4,7] 文[7,10]");
  for (const Segment& s : segs) EXPECT_EQ(s.Token().Pos(), "x");
  // No dictionary at all: nothing.
  EXPECT_TRUE(SegmenterImpl().Segment("abc 中文").empty());
}

TEST(SegmentWords, ResultOwnsItsPiecesAfterTheTextAndAMove) {
  const SegmenterImpl china = LoadFromText("china3.txt", kChina);
  std::vector<SegmentList> kept;
  for (int i = 0; i < 4; ++i) {
    std::string text = "AB" + std::to_string(i) + "中国人";  // short: no heap for the string
    kept.push_back(china.Segment(text));
    // After each cut the caller's string is overwritten with 'z'. Later checks still print ab0 and
    // ab3, so the segments do not read the caller's bytes.
    text.assign(text.size(), 'z');
  }
  // Moving one result and then printing both the moved list and an untouched one checks that each
  // list keeps its own piece bytes.
  SegmentList moved = std::move(kept[3]);
  // "AB3" becomes the single lowered run "ab3", and offsets count the original bytes.
  EXPECT_EQ(Show(moved), "ab3[0,3] 中国[3,9] 人[9,12]");
  EXPECT_EQ(Show(kept[0]), "ab0[0,3] 中国[3,9] 人[9,12]");
}

TEST(SegmentWords, CutsGivenPiecesWithoutCopying) {
  const SegmenterImpl china = LoadFromText("china4.txt", kChina);
  const std::string bytes = "中国人";
  // Three views into `bytes`, one for each 3-byte character; segmentWords receives them as they
  // are.
  const Text pieces[] = {Text(bytes).substr(0, 3), Text(bytes).substr(3, 3), Text(bytes).substr(6)};
  const SegmentList segs = china.segmentWords(pieces, false);
  EXPECT_EQ(Show(segs), "中国[0,6] 人[6,9]");
  // The piece token's text points into `bytes` at offset 6, so `bytes` has to outlive `segs`.
  EXPECT_EQ(segs[1].Token().text[0].data(), bytes.data() + 6);
}

// Against every possible cut of short random texts: the chosen cut costs
// the least and covers the text without gaps.
TEST(SegmentWords, ChoosesACheapestCut) {
  // A fixed seed makes the dictionary and all 300 texts the same on every run.
  std::mt19937 rng(7);
  const std::string alphabet[] = {"甲", "乙", "丙", "丁"};
  std::string dict;
  // 40 words of 2 to 4 characters over a 4-character alphabet, with frequencies from 2 to 1001; a
  // word may be drawn more than once.
  for (int i = 0; i < 40; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < len; ++k) w += alphabet[rng() % 4];
    dict += w + " " + std::to_string(2 + rng() % 1000) + "\n";
  }
  dict += "甲 2\n";
  const SegmenterImpl seg = LoadFromText("random.txt", dict);
  const Dictionary& d = *seg.Dictionary();

  // Each round cuts a text of 1 to 9 characters and compares the result with an exhaustive search.
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 9);
    std::vector<std::string> chars;
    std::string text;
    for (int k = 0; k < n; ++k) {
      chars.push_back(alphabet[rng() % 4]);
      text += chars.back();
    }
    // Cheapest cost over all cuts, summed front to back like the cut does.
    std::function<float(int, float)> best = [&](int from, float sum) -> float {
      if (from == n) return sum;
      float least = std::numeric_limits<float>::infinity();
      std::string word;
      for (int to = from; to < n; ++to) {
        word += chars[to];
        auto [freq, found] = d.Find(word);
        float cost;
        // A word with a positive frequency costs its token's distance. When a word has several
        // tokens, the last one found in token order sets the cost.
        if (freq > 0) {
          cost = 0;
          for (size_t i = 0; i < d.NumTokens(); ++i) {
            if (d.TokenAt(i).Equals(word)) cost = d.TokenAt(i).distance;
          }
        } else if (to == from) {
          // A single character that has no word of its own becomes a piece token, which costs 32
          // as checked in PieceTokensAndDictionaryTokens.
          cost = 32;  // piece token
        } else {
          // A longer span that is not a word is skipped. Extending stops as soon as Find reports
          // it as not found.
          if (!found) break;
          continue;
        }
        least = std::min(least, best(to + 1, sum + cost));
      }
      return least;
    };
    const SegmentList segs = seg.Segment(text);
    float cost = 0;
    int64_t at = 0;
    for (const Segment& s : segs) {
      // Each segment starts where the previous one ended, so the cut leaves no gaps and has no
      // overlaps.
      ASSERT_EQ(s.Start(), at) << text;
      at = s.End();
      cost += s.Token().distance;
    }
    ASSERT_EQ(at, static_cast<int64_t>(text.size())) << text;
    // The costs are compared exactly, which holds only because both sides add the distances in the
    // same order.
    EXPECT_EQ(cost, best(0, 0)) << text << " cut as " << Show(segs);
  }
}

// Dictionary with nested words: 共和国 splits into 共和 + 国, 共和 into pieces.
const char kNested[] =
    "中华人民共和国 100 ns\n中华 50 nz\n人民 50 n\n共和国 40 n\n共和 30 nz\n国 3 n\n大共和国 10 n\n";

TEST(Printing, ToStringAndToSlice) {
  const SegmenterImpl china = LoadFromText("china5.txt", kChina);
  const SegmentList segs = china.Segment("中国!");
  // ToString writes "word/tag " for each segment, so the output ends with a space; an empty list
  // gives "".
  EXPECT_EQ(ToString(segs), "中国/ns !/x ");
  EXPECT_EQ(ToString(segs, {false, true}), "中国/ns !/x ");
  EXPECT_EQ(ToSlice(segs), Words({"中国", "!"}));
  EXPECT_EQ(ToString(SegmentList()), "");

  const SegmenterImpl nested = LoadFromText("nested.txt", kNested);
  const SegmentList whole = nested.Segment("中华人民共和国");
  // With default options only the top-level word is listed.
  EXPECT_EQ(ToSlice(whole), Words({"中华人民共和国"}));
  // Sub-words before the word, deepest first; 中华's own pieces are not
  // printed because none of its sub-segments qualifies.
  EXPECT_EQ(ToSlice(whole, {true}),
            Words({"中华", "人民", "共和", "国", "共和国", "中华人民共和国"}));
  EXPECT_EQ(ToString(whole, {true}), "中华/nz 人民/n 共和/nz 国/n 共和国/n 中华人民共和国/ns ");
  // Sub-segments before the first qualifying one are left out: 大 is.
  EXPECT_EQ(tokenToSlice(nested.Segment("大共和国")[0].Token()),
            Words({"共和", "国", "共和国", "大共和国"}));
  // In search mode the seven-character word is replaced by the three dictionary words that cover
  // it.
  const SegmentList search = nested.internalSegment("中华人民共和国", true);
  EXPECT_EQ(Show(search), "中华[0,6] 人民[6,12] 共和国[12,21]");
  EXPECT_EQ(ToSlice(search, {true}), Words({"中华", "人民", "共和", "国", "共和国"}));
}

TEST(Printing, JoinAndByteLength) {
  const Text pieces[] = {"ab", "中", ""};
  // Join and textSliceToBytes concatenate the views, and an empty view adds nothing. The length is
  // 5 bytes: 2 for "ab" and 3 for 中.
  EXPECT_EQ(Join(pieces), "ab中");
  EXPECT_EQ(textSliceToBytes(pieces), "ab中");
  EXPECT_EQ(textSliceByteLen(pieces), 5u);
  EXPECT_EQ(Join({}), "");
}

TEST(IsJp, FindsKanaAnywhere) {
  EXPECT_TRUE(IsJp("中ひ"));
  // An invalid byte before a kana does not stop the search; Chinese characters and ASCII alone are
  // not enough.
  EXPECT_TRUE(IsJp("\xFFカ"));
  EXPECT_FALSE(IsJp("中文abc"));
  EXPECT_FALSE(IsJp("\xFF"));
  EXPECT_FALSE(IsJp(""));
}

}  // namespace
}  // namespace vorl::segmenter
