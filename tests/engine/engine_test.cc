// Engine life cycle, worker topology, counters and document intake.
#include "vorl/engine.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "base/short_key.h"
#include "hash/murmur.h"
#include "vorl/search_response.h"
#include "engine/engine_impl.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"
#include "engine_test_util.h"

namespace vorl::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing_util::Doc;
using testing_util::KeywordMap;
using testing_util::SmallOpts;
using testing_util::StartEngine;
using Map = std::map<std::string, types::Locations>;

std::string WriteFile(const std::string& name, const std::string& bytes) {
  return vorl::test::ScratchFile(name, bytes);
}

// ---- Life cycle.

// Workers start in crews when their queues first get work: none for an
// engine that is only opened and flushed, the intake crew at the first
// Index, a shard's search crew at the first search handed to it; all are
// joined on destruction.
TEST(EngineTest, StartsWorkersInCrewsOnFirstUseAndJoinsThemOnDestruction) {
  const int before = testing_util::ThreadBaseline();
  types::EngineOpts o = SmallOpts(3);
  o.NumZemThreads = 2;
  o.NumIndexerThreads = 2;
  o.NumRankerThreads = 3;
  {
    auto e = StartEngine(o);
    EXPECT_EQ(e->options().NumShards, 3);
    EXPECT_EQ(e->options().StoreShards, 8);  // defaulted
    e->Flush();
    EXPECT_EQ(testing_util::ThreadCount() - before, 0);
    // 2 segmenter workers; per shard an add and a ranker add worker.
    e->Index("a", Doc("中国人民"));
    e->Flush();
    EXPECT_EQ(testing_util::ThreadCount() - before, 2 + 3 * 2);
    // A search without a deadline serves few matches on its own thread.
    types::SearchReq plain;
    plain.Text = "中国";
    EXPECT_EQ(e->Search(plain).NumDocs, 1);
    EXPECT_EQ(testing_util::ThreadCount() - before, 2 + 3 * 2);
    // With one, every shard's lookup and rank workers answer.
    types::SearchReq timed = plain;
    timed.Timeout = 60000;
    EXPECT_EQ(e->Search(timed).NumDocs, 1);
    EXPECT_EQ(testing_util::ThreadCount() - before, 2 + 3 * (2 + 2 + 3));
  }
  EXPECT_EQ(testing_util::ThreadCount(), before);
}

TEST(EngineTest, HundredEnginesLeaveNoThreadBehind) {
  const int before = testing_util::ThreadBaseline();
  for (int i = 0; i < 100; ++i) {
    types::EngineOpts o = SmallOpts(2);
    o.NotUseZem = true;
    o.NumZemThreads = 1;
    Engine e;
    e.Init(o);
    e.Index("doc" + std::to_string(i), Doc("a b"));
    if (i % 2 == 0) e.Flush();  // half of them are destroyed with work in flight
  }
  EXPECT_EQ(testing_util::ThreadCount(), before);
}

TEST(EngineTest, LogsDictionaryDefaultAndMemoryCheck) {
  ::testing::internal::CaptureStderr();
  {
    // An attached segmenter: no dictionary message, no load.
    Engine e;
    EngineAccess::Impl(e).WithZem(segmenter::SegmenterImpl());
    types::EngineOpts o = SmallOpts(1);
    o.ZemDict.clear();
    e.Init(o);
  }
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, Not(HasSubstr("Dictionary file path is empty")));
  EXPECT_THAT(out, MatchesRegex("(.|\n)*[0-9/]{10} [0-9:]{8} Check virtualMemory...\n"
                                "[0-9/]{10} [0-9:]{8} Total: [0-9]+, Free: [0-9]+, "
                                "UsedPercent: [0-9]+\\.[0-9]{6}%\n(.|\n)*"));
}

TEST(EngineTest, NotUseZemReadsNeitherDictionaryNorStopTokens) {
  types::EngineOpts o = SmallOpts(1);
  o.NotUseZem = true;
  o.ZemDict.clear();
  o.StopTokenFile = "/nonexistent/stop.txt";  // would be fatal if read
  ::testing::internal::CaptureStderr();
  auto e = StartEngine(o);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, Not(HasSubstr("Dictionary file path is empty")));
  EXPECT_THAT(e->Segment("中国人民"), IsEmpty());
}

TEST(EngineDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Engine e;
        e.Init(SmallOpts(1));
        e.Init(SmallOpts(1));
      },
      ::testing::ExitedWithCode(1), "Do not re-initialize the engine.\n$");
  EXPECT_EXIT(
      {
        Engine e;
        e.Init(SmallOpts(1));
        EngineAccess::Impl(e).WithZem(segmenter::SegmenterImpl());
      },
      ::testing::ExitedWithCode(1),
      "Do not re-initialize the engine, \n\t\t\tWithZem should call before initialize the engine.\n$");
  EXPECT_EXIT(Engine().Index("a", Doc("x")), ::testing::ExitedWithCode(1),
              "The engine must be initialized first.\n$");
  EXPECT_EXIT(Engine().IndexBatch({{"a", Doc("x")}}), ::testing::ExitedWithCode(1),
              "The engine must be initialized first.\n$");
  EXPECT_EXIT(Engine().RemoveDoc("a"), ::testing::ExitedWithCode(1), "The engine must be initialized first.\n$");
  EXPECT_EXIT(Engine().Search(types::SearchReq{}), ::testing::ExitedWithCode(1),
              "The engine must be initialized first.\n$");
  EXPECT_EXIT(
      {
        types::EngineOpts o = SmallOpts(1);
        o.StopTokenFile = "/nonexistent/stop.txt";
        Engine().Init(o);
      },
      ::testing::ExitedWithCode(1), "Open stop token file error: .*/nonexistent/stop.txt.*\n$");
}

// ---- Flush and counters.

TEST(EngineTest, FlushSendsOneForceUpdatePerCallAndWaitsForEveryShard) {
  auto e = StartEngine(SmallOpts(4));
  e->Flush();
  EngineCounters c = e->Counters();
  EXPECT_EQ(c.numForceUpdatingReqs, 1u);
  EXPECT_EQ(c.numDocsForceUpdated, 4u);
  EXPECT_EQ(c.numIndexingReqs, 0u);
  e->FlushIndex();
  c = e->Counters();
  EXPECT_EQ(c.numForceUpdatingReqs, 2u);
  EXPECT_EQ(c.numDocsForceUpdated, 8u);
}

TEST(EngineTest, ReservedIdZeroOnlyCarriesForceUpdates) {
  auto e = StartEngine(SmallOpts(3));
  e->Index("0", Doc("中国"));  // no flag: nothing at all
  e->RemoveDoc("0");           // no flag: reaches the shards, counts nothing
  e->Flush();
  EngineCounters c = e->Counters();
  EXPECT_EQ(c.numIndexingReqs, 0u);
  EXPECT_EQ(c.numDocsIndexed, 0u);
  EXPECT_EQ(c.numRemovingReqs, 0u);
  EXPECT_EQ(c.numDocsRemoved, 0u);
  EXPECT_FALSE(e->HasDoc("0"));

  e->Index("0", Doc(""), true);
  e->RemoveDoc("0", true);
  e->Flush();
  c = e->Counters();
  EXPECT_EQ(c.numForceUpdatingReqs, 4u);  // two flushes and two flagged calls
  EXPECT_EQ(c.numDocsForceUpdated, 4u * 3);
}

TEST(EngineTest, ForcedDocumentMakesEveryShardMerge) {
  auto e = StartEngine(SmallOpts(4));
  e->Index("a", Doc("中国"));
  e->Index("b", Doc("人民"));
  e->Index("c", Doc("银行"), true);
  // Wait for the forced document's confirmations without a Flush.
  for (int i = 0; i < 5000 && e->Counters().numDocsForceUpdated < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EngineCounters c = e->Counters();
  EXPECT_EQ(c.numDocsForceUpdated, 4u);  // exactly once per shard
  EXPECT_EQ(c.numForceUpdatingReqs, 1u);
  // c's own shard merged it on the flag it carried.
  EXPECT_TRUE(e->HasDoc("c"));
  e->Flush();
  EXPECT_TRUE(e->HasDoc("a"));
  EXPECT_TRUE(e->HasDoc("b"));
  c = e->Counters();
  EXPECT_EQ(c.numIndexingReqs, 3u);
  EXPECT_EQ(c.numDocsIndexed, 3u);
}

// A document goes to the shard of the hash of its id and whole text, also
// when it is a later version of the one before (a text that grows at its
// end by 0 to 6 bytes, so across the hash's 4-byte blocks) and when a
// version follows another id's. In its shard the last version routed there
// replaces the earlier ones; in other shards both stay.
TEST(EngineTest, GrowingVersionsAreRoutedByTheirWholeText) {
  constexpr int kShards = 5;
  auto e = StartEngine(SmallOpts(kShards));
  std::mt19937 rng(11);
  const std::string pieces[] = {"a", "、", "b;", "人民", "x y", "银行,"};
  std::map<std::pair<std::string, uint32_t>, std::string> want;  // (id, shard) -> text
  auto index = [&](const std::string& id, const std::string& text) {
    e->Index(id, Doc(text));
    want[{id, hash::Sum32(id, text) % kShards}] = text;
  };
  for (int i = 0; i < 150; ++i) {
    const std::string id = "sheet" + std::to_string(i % 120);  // the last 30 come back
    std::string text = "中国" + std::to_string(i);
    for (int v = 0; v < 3; ++v) {
      index(id, text);
      if (i % 10 == 0) index("other" + std::to_string(i), "中国");  // between two versions
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) text += pieces[rng() % std::size(pieces)];
    }
  }
  e->Flush();
  types::SearchReq req;
  req.Text = "中国";
  const types::SearchDoc r = e->SearchDoc(req);
  std::multiset<std::pair<std::string, std::string>> got, expected;
  for (const types::ScoredDoc& d : r.Docs) got.emplace(d.DocId, std::string(d.Content.get()));
  for (const auto& [key, text] : want) expected.emplace(key.first, text);
  EXPECT_EQ(got, expected);
  EXPECT_GT(expected.size(), 300u);  // most versions kept, in shards of their own
}

TEST(EngineTest, IndexRemoveAndCounters) {
  auto e = StartEngine(SmallOpts(3));
  e->Index("a", Doc("中国人民"));
  e->IndexDoc("b", Doc("银行"));
  e->Index("c", Doc(""));  // no keywords, still one indexed document
  e->Flush();
  EXPECT_TRUE(e->HasDoc("a"));
  EXPECT_TRUE(e->HasDoc("b"));
  EXPECT_TRUE(e->HasDoc("c"));
  EXPECT_FALSE(e->HasDoc("d"));
  EXPECT_EQ(e->NumDocsIndexed(), 3u);
  EXPECT_EQ(e->NumIndexed(), 3u);
  // a: 中国, 人民; b: 银行; c: none.
  EXPECT_EQ(e->NumTokenIndexAdded(), 3u);
  EXPECT_EQ(e->NumTokenAdded(), 3u);

  e->RemoveDoc("a");
  e->Flush();
  EXPECT_FALSE(e->HasDoc("a"));
  EXPECT_TRUE(e->HasDoc("b"));
  EngineCounters c = e->Counters();
  EXPECT_EQ(c.numRemovingReqs, 1u);
  EXPECT_EQ(e->NumDocsRemoved(), 3u);  // once per shard
  EXPECT_EQ(e->NumRemoved(), 3u);
  e->Close();
  EXPECT_EQ(e->Counters().numForceUpdatingReqs, 3u);
}

TEST(EngineTest, UsedMemAndDiskAreDifferencesSinceStart) {
  Engine e;
  int64_t mem = -1, disk = -1;
  ASSERT_TRUE(e.UsedMem(&mem).ok());
  ASSERT_TRUE(e.UsedDisk(&disk).ok());
  // Both are differences, so far below the machine's totals.
  EXPECT_LT(std::llabs(mem), int64_t{1} << 40);
  EXPECT_LT(std::llabs(disk), int64_t{1} << 40);
}

// ---- Tokens of a document.

struct UsingCase {
  const char* name;
  bool not_use_zem;
  int using_mode;
  std::string content;
  std::vector<types::TokenData> supplied;
  Map want;
  float want_len;
};

TEST(EngineTest, UsingModesBuildTheDocumentTokens) {
  const UsingCase cases[] = {
      {"split mode, characters and prefixes", false, 5, "ab", {}, {{"a", {1, 2}}, {"b", {3}}, {"ab", {4}}}, 4},
      {"split mode 6 adds runs from the next character",
       false,
       6,
       "ab",
       {},
       {{"a", {1, 2}}, {"b", {3, 4}}, {"ab", {5}}},
       5},
      {"split mode lowers fully", false, 7, "ÄB", {}, {{"ä", {1, 2}}, {"b", {3}}, {"äb", {4}}}, 4},
      {"blank split: words and running concatenations",
       false,
       4,
       "x y",
       {},
       {{"x", {1, 2}}, {"y", {3}}, {"xy", {4}}},
       4},
      {"no dictionary, mode 0 splits at blanks; two blanks give an empty item",
       true,
       0,
       "X  y",
       {{"t", {9}}},
       {{"x", {1, 2}}, {"y", {3}}, {"xy", {4}}, {"t", {9}}},
       5},
      {"dictionary cut with byte offsets, supplied token replaces a segment",
       false,
       0,
       "中国 人民中国",
       {{"人民", {42}}},
       {{"中国", {0, 13}}, {" ", {6}}, {"人民", {42}}},
       5},
      {"mode 1 ignores supplied tokens", false, 1, "中国", {{"z", {1}}}, {{"中国", {0}}}, 1},
      {"mode 2 takes supplied tokens only", false, 2, "中国", {{"z", {1, 5}}}, {{"z", {1, 5}}}, 1},
      {"mode 1 with empty text takes supplied tokens", false, 1, "", {{"z", {3}}}, {{"z", {3}}}, 1},
      {"mode 3: cut of the lowered text, then characters and prefixes replace",
       false,
       3,
       "中国",
       {},
       {{"中国", {4}}, {"中", {1, 2}}, {"国", {3}}},
       5},
      {"empty text: no keywords", false, 0, "", {}, {}, 0},
  };
  for (const UsingCase& c : cases) {
    SCOPED_TRACE(c.name);
    types::EngineOpts o = SmallOpts(1);
    o.NotUseZem = c.not_use_zem;
    o.Using = c.using_mode;
    auto e = StartEngine(o);
    types::DocData d = Doc(c.content);
    d.Tokens = c.supplied;
    auto doc = EngineAccess::Impl(*e).TEST_BuildDocIndex("id", d);
    EXPECT_EQ(doc->DocId, "id");
    EXPECT_EQ(KeywordMap(*doc), c.want);
    EXPECT_EQ(doc->TokenLen, c.want_len);
  }
}

TEST(EngineTest, LabelsAndStopTokens) {
  types::EngineOpts o = SmallOpts(1);
  o.StopTokenFile = WriteFile("engine_stop.txt", "人民\nstop\n");
  auto e = StartEngine(o);
  types::DocData d = Doc("中国人民");
  d.Labels = {"中国", "新", "stop"};
  d.Tokens = {{"stop", {7}}, {"t", {8}}};
  auto doc = EngineAccess::Impl(*e).TEST_BuildDocIndex("id", d);
  // A label already present is not added again; a new one has no starts;
  // stop tokens are left out but still counted.
  EXPECT_EQ(KeywordMap(*doc), (Map{{"中国", {0}}, {"新", {}}, {"t", {8}}}));
  EXPECT_EQ(doc->TokenLen, 4);  // two segments, two supplied tokens

  EXPECT_THAT(e->Segment("中国人民"), ElementsAre("中国"));
}

// The intake counts a segmented text's words without a string per word; its
// keywords must be those of the plain road: every segment's joined pieces,
// stop tokens left out, with all starts, and one token per segment. Random
// texts over dictionary characters, ASCII of both cases, digits, blanks,
// punctuation and bytes that are no UTF-8, in both cutting modes. Half the
// texts extend the one before, as a sheet's versions do, and go through one
// cache as in a segmenter worker, so the continued cut and count are
// checked too.
TEST(EngineTest, SegmentedKeywordsMatchTheSegmentsOnRandomTexts) {
  const std::vector<std::string> alphabet = {"中", "国", "人", "民", "银", "行", "A", "b", "Z", "x", "7", "0",
                                             " ", "  ", ",", "，", "。", "\xff", "\xe4\xb8", "\x80", "Ä", "é"};
  std::mt19937 rng(14);
  segmenter::SegmenterImpl seg;
  ASSERT_TRUE(seg.LoadDict({testing_util::TestDictionary()}).ok());
  const std::string stop_file = WriteFile("engine_random_stop.txt", "人民\n \n");
  for (const bool zem_mode : {false, true}) {
    for (const bool with_stop : {false, true}) {
      types::EngineOpts o = SmallOpts(1);
      o.ZemMode = zem_mode;
      if (with_stop) o.StopTokenFile = stop_file;
      auto e = StartEngine(o);
      CutCache cache;
      CutCache packCache;  // the packed road's worker keeps no starts
      std::string text;
      int continued = 0;
      for (int n = 0; n < 300; ++n) {
        if (rng() % 2 == 0) text.clear();
        const int len = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        if (rng() % 2 == 0) text += rng() % 2 == 0 ? "," : "、";
        // With ZemMode each word of the plain cut comes with the sub-words
        // the search-mode cut lists for it, all at the word's start.
        Map want;
        const segmenter::SegmentList segments = seg.internalSegment(text, false);
        for (const segmenter::Segment& s : segments) {
          const std::vector<std::string> words =
              zem_mode ? segmenter::tokenToSlice(s.Token()) : std::vector<std::string>{segmenter::Join(s.Token().text)};
          for (const std::string& word : words) {
            if (with_stop && (word == "人民" || word == " ")) continue;
            types::Locations& starts = want[word];
            if (starts.empty() || starts.back() != s.Start()) starts.push_back(s.Start());
          }
        }
        auto doc = EngineAccess::Impl(*e).TEST_BuildDocIndex("id", Doc(text), &cache);
        ASSERT_EQ(KeywordMap(*doc), want) << "text: " << text << " search mode " << zem_mode;
        ASSERT_EQ(doc->TokenLen, static_cast<float>(segments.size())) << text;
        // ZemMode documents go the map road; only the others are packed.
        if (zem_mode) continue;
        // The packed document: the same keywords in the same order, each
        // with its count and the hash its text is filed under.
        const core::PackedDoc packed = EngineAccess::Impl(*e).TEST_PackSegmentedDoc("id", Doc(text), &packCache);
        const types::DocIndex unpacked = packed.ToDocIndex();
        ASSERT_EQ(unpacked.DocId, "id");
        ASSERT_EQ(unpacked.TokenLen, doc->TokenLen) << text;
        ASSERT_EQ(unpacked.Keywords.size(), doc->Keywords.size()) << text;
        for (size_t k = 0; k < doc->Keywords.size(); ++k) {
          ASSERT_EQ(unpacked.Keywords[k].Text, doc->Keywords[k].Text) << text;
          ASSERT_EQ(unpacked.Keywords[k].Frequency, static_cast<float>(doc->Keywords[k].Starts.size())) << text;
          ASSERT_TRUE(unpacked.Keywords[k].Starts.empty());
          ASSERT_EQ(packed.hash(k), base::ShortKeyHash(packed.text(k))) << text;
        }
        if (cache.memo.ReusedPieces() > 0) ++continued;
      }
      if (!zem_mode) {
        EXPECT_GT(continued, 30);
      }
    }
  }
}

// The words of a query, and of a pinyin text, are the plain cut's, stop
// tokens left out, with and without the HMM (which takes the cut's own road).
TEST(EngineTest, QueryWordsAreThePlainCutsOnRandomTexts) {
  const std::vector<std::string> alphabet = {"中", "国", "人", "民", "银", "行", "A", "b", "Z", "x", "7", "0",
                                             " ", "  ", ",", "，", "。", "\xff", "\xe4\xb8", "\x80", "Ä", "é"};
  std::mt19937 rng(23);
  segmenter::SegmenterImpl seg;
  ASSERT_TRUE(seg.LoadDict({testing_util::TestDictionary()}).ok());
  const std::string stop_file = WriteFile("engine_query_stop.txt", "人民\n \n");
  for (const bool hmm : {false, true}) {
    for (const bool with_stop : {false, true}) {
      types::EngineOpts o = SmallOpts(1);
      o.Hmm = hmm;
      if (with_stop) o.StopTokenFile = stop_file;
      auto e = StartEngine(o);
      for (int n = 0; n < 300; ++n) {
        std::string text;
        const int len = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        std::vector<std::string> want;
        for (std::string& w : seg.Cut(text, {hmm})) {
          if (!(with_stop && (w == "人民" || w == " "))) want.push_back(std::move(w));
        }
        ASSERT_EQ(EngineAccess::Impl(*e).Segment(text), want) << "text: " << text << " hmm " << hmm;
      }
    }
  }
}

TEST(EngineTest, SegmenterLowersOnlyAsciiWhileQueriesLowerFully) {
  auto e = StartEngine(SmallOpts(1));
  auto doc = EngineAccess::Impl(*e).TEST_BuildDocIndex("id", Doc("Äpfel ABC"));
  Map keys = KeywordMap(*doc);
  EXPECT_TRUE(keys.contains("abc"));
  bool capital_kept = false;
  for (const auto& [k, v] : keys) capital_kept = capital_kept || k.find("Ä") != std::string::npos;
  EXPECT_TRUE(capital_kept);
  types::SearchReq req;
  req.Text = "Äpfel";
  for (const std::string& t : e->Tokens(req)) EXPECT_EQ(t.find("Ä"), std::string::npos) << t;
}

TEST(EngineTest, TokensOfARequest) {
  types::EngineOpts split = SmallOpts(1);
  split.NotUseZem = true;
  auto plain = StartEngine(split);
  auto cut = StartEngine(SmallOpts(1));

  types::SearchReq req;
  req.Tokens = {"x", "y"};
  EXPECT_THAT(plain->Tokens(req), ElementsAre("x", "y"));
  req.Text = "A B";
  EXPECT_THAT(plain->Tokens(req), ElementsAre("a", "b", "x", "y"));
  req.Text = "A  B";
  EXPECT_THAT(plain->Tokens(req), ElementsAre("a", "", "b", "x", "y"));
  req.Text = "中国人民";
  EXPECT_THAT(cut->Tokens(req), ElementsAre("中国", "人民", "x", "y"));
}

TEST(EngineTest, PinYinForms) {
  types::EngineOpts o = SmallOpts(1);
  o.NotUseZem = true;
  auto e = StartEngine(o);
  EXPECT_THAT(e->PinYin("中国"),
              ElementsAre("中", "中", "国", "中国", "zhong", "z", "zhongguo", "zg"));

  types::EngineOpts with_cut = SmallOpts(1);
  with_cut.PinYin = true;
  with_cut.Using = 2;  // only supplied tokens, so the map shows the pinyin forms
  auto p = StartEngine(with_cut);
  EXPECT_THAT(p->PinYin("中国"),
              ElementsAre("中", "中", "国", "中国", "中国", "zhong", "z", "zhongguo", "zg"));
  auto doc = EngineAccess::Impl(*p).TEST_BuildDocIndex("id", Doc("中国"));
  // The last position of a repeated form wins.
  EXPECT_EQ(KeywordMap(*doc), (Map{{"中", {1}},
                                   {"国", {2}},
                                   {"中国", {4}},
                                   {"zhong", {5}},
                                   {"z", {6}},
                                   {"zhongguo", {7}},
                                   {"zg", {8}}}));
  EXPECT_EQ(doc->TokenLen, 9);
}

}  // namespace
}  // namespace vorl::engine
