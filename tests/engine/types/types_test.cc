/*
 * Tests the default filling of the option records, the byte-order sort of document ids, BM25
 * scoring and the ordering of score lists. EngineOpts::Init replaces counts and capacities below
 * their minimum (shards become 8, thread counts and buffer lengths become NumCPU) and logs each
 * negative value to stderr. It also fills missing IndexerOpts and RankOpts with shared default
 * records, and writes into any records the caller supplied rather than replacing them.
 * ScoresRankBefore compares score lists position by position, and SortScored orders ids or
 * documents by it, with an option to reverse.
 */
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorl/options.h"
#include "vorl/index.h"
#include "vorl/options.h"
#include "vorl/scoring_criteria.h"
#include "vorl/search_response.h"

namespace vorl::types {
namespace {

// The console's record: everything zero.
TEST(EngineOptsInit, ZeroRecordGetsEveryDefault) {
  EngineOpts o;
  o.Init();
  // Thread counts and buffer lengths default to NumCPU, so these expectations follow the machine
  // running the test.
  const int cpus = NumCPU();
  EXPECT_GE(cpus, 1);
  EXPECT_EQ(o.NumShards, 8);
  EXPECT_EQ(o.StoreShards, 8);
  EXPECT_EQ(o.NumZemThreads, cpus);
  EXPECT_EQ(o.IndexerBufLen, cpus);
  EXPECT_EQ(o.NumIndexerThreads, cpus);
  EXPECT_EQ(o.RankerBufLen, cpus);
  EXPECT_EQ(o.NumRankerThreads, cpus);
  ASSERT_NE(o.IndexerOpts, nullptr);
  EXPECT_EQ(o.IndexerOpts->IndexType, kIndexFrequencies);
  EXPECT_EQ(o.IndexerOpts->DocCacheSize, 0);  // read as 300000 by each shard
  ASSERT_NE(o.IndexerOpts->BM25Parameters, nullptr);
  EXPECT_FLOAT_EQ(o.IndexerOpts->BM25Parameters->K1, 2.0f);
  EXPECT_FLOAT_EQ(o.IndexerOpts->BM25Parameters->B, 0.75f);
  ASSERT_NE(o.DefRankOpts, nullptr);
  // The default criterion is checked by its dynamic type, because only the type is fixed and no
  // particular object is.
  EXPECT_NE(dynamic_cast<const RankByBM25*>(o.DefRankOpts->ScoringCriteria.get()), nullptr);
  EXPECT_FALSE(o.DefRankOpts->ReverseOrder);
  EXPECT_EQ(o.DefRankOpts->OutputOffset, 0);
  EXPECT_EQ(o.DefRankOpts->MaxOutputs, 0);
  // Text fields are the engine's business, not Init's.
  EXPECT_EQ(o.ZemDict, "");
  EXPECT_EQ(o.StoreFolder, "");
}

// Counts below 1 and negative capacities would abort or hang the engine:
// they take the default, with a log line; other values stay as given.
TEST(EngineOptsInit, ValuesBelowTheirMinimumTakeTheDefault) {
  const int cpus = NumCPU();
  struct Case {
    // A pointer to member lets one loop set and read any int field of EngineOpts.
    int EngineOpts::*field;
    const char* name;
    int given;
    int want;
  };
  const Case cases[] = {
      {&EngineOpts::NumShards, "NumShards", -1, 8},
      {&EngineOpts::StoreShards, "StoreShards", -8, 8},
      {&EngineOpts::NumZemThreads, "NumZemThreads", -2, cpus},
      {&EngineOpts::NumIndexerThreads, "NumIndexerThreads", std::numeric_limits<int>::min(), cpus},
      {&EngineOpts::NumRankerThreads, "NumRankerThreads", -1, cpus},
      {&EngineOpts::IndexerBufLen, "IndexerBufLen", -1, cpus},
      {&EngineOpts::RankerBufLen, "RankerBufLen", -3, cpus},
      // At or above the minimum: kept.
      {&EngineOpts::NumShards, "NumShards", 1, 1},
      {&EngineOpts::StoreShards, "StoreShards", 3, 3},
      {&EngineOpts::RankerBufLen, "RankerBufLen", 5, 5},
  };
  for (const Case& c : cases) {
    // Every case shares the same assertions, so the trace labels a failure with its field and
    // given value.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.given));
    EngineOpts o;
    o.*c.field = c.given;
    // Stderr is captured around Init alone, so the log checked below is Init's own output.
    testing::internal::CaptureStderr();
    o.Init();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.*c.field, c.want);
    // A negative value must log a line such as "EngineOpts.StoreShards -8 is below".
    if (c.given < 0) {
      EXPECT_NE(log.find("EngineOpts." + std::string(c.name) + " " + std::to_string(c.given) +
                         " is below"),
                std::string::npos)
          << log;
    } else {
      // A value that is kept must log nothing at all.
      EXPECT_EQ(log, "");
    }
  }
}

TEST(EngineOptsInit, CallerRecordsGainDefaultsInPlace) {
  auto indexer = std::make_shared<IndexerOpts>();
  indexer->IndexType = kIndexLocations;
  auto rank = std::make_shared<RankOpts>();
  rank->MaxOutputs = 10;
  EngineOpts o;
  o.IndexerOpts = indexer;
  o.DefRankOpts = rank;
  o.Init();
  // The caller's records are kept and written into, not replaced.
  EXPECT_EQ(o.IndexerOpts, indexer);
  EXPECT_EQ(indexer->IndexType, kIndexLocations);
  // A missing BM25Parameters becomes the very object that DefaultBM25Parameters returns.
  EXPECT_EQ(indexer->BM25Parameters, DefaultBM25Parameters());
  EXPECT_EQ(o.DefRankOpts, rank);
  EXPECT_EQ(rank->MaxOutputs, 10);
  EXPECT_NE(dynamic_cast<const RankByBM25*>(rank->ScoringCriteria.get()), nullptr);
}

TEST(EngineOptsInit, CallerBm25AndCriterionAreKept) {
  auto params = std::make_shared<BM25Parameters>(BM25Parameters{1.2f, 0.5f});
  auto indexer = std::make_shared<IndexerOpts>();
  indexer->BM25Parameters = params;
  auto criterion = std::make_shared<RankByBM25>();
  auto rank = std::make_shared<RankOpts>();
  rank->ScoringCriteria = criterion;
  EngineOpts o;
  o.IndexerOpts = indexer;
  o.DefRankOpts = rank;
  o.Init();
  // Values the caller set are never overwritten by defaults.
  EXPECT_EQ(indexer->BM25Parameters, params);
  EXPECT_EQ(rank->ScoringCriteria, criterion);
}

TEST(EngineOptsInit, EnginesShareTheDefaultRecords) {
  EngineOpts a, b;
  a.Init();
  b.Init();
  // Engines built from zero records get the same default objects, so a write into one engine's
  // defaults is seen by the other.
  EXPECT_EQ(a.IndexerOpts, b.IndexerOpts);
  EXPECT_EQ(a.DefRankOpts, b.DefRankOpts);
  EXPECT_EQ(a.IndexerOpts->BM25Parameters, b.IndexerOpts->BM25Parameters);
}

TEST(IndexerOptsInit, DocCacheSizeZeroOnly) {
  IndexerOpts zero;
  zero.Init();
  // Only a zero DocCacheSize is replaced, here by 300000. IndexerOpts::Init leaves IndexType at
  // zero and BM25Parameters null.
  EXPECT_EQ(zero.DocCacheSize, 300000);
  EXPECT_EQ(zero.IndexType, 0);
  EXPECT_EQ(zero.BM25Parameters, nullptr);
  IndexerOpts set;
  set.DocCacheSize = 7;
  set.Init();
  EXPECT_EQ(set.DocCacheSize, 7);
}

TEST(DocsSort, ByUnsignedBytesPrefixFirst) {
  // "Z" (0x5A) sorts before the lowercase letters, and "a" sorts before "a\x01" because a prefix
  // comes ahead of its extensions.
  DocsId ids = {"b", "a", "ab", "\xe4\xb8\xad", "Z", "a\x01"};
  SortDocsId(&ids);
  // 0xE4 is above every ASCII byte when compared unsigned.
  EXPECT_EQ(ids, (DocsId{"Z", "a", "a\x01", "ab", "b", "\xe4\xb8\xad"}));

  DocsIndex docs;
  for (const char* id : {"b", "a", "ab"}) {
    auto d = std::make_shared<DocIndex>();
    d->DocId = id;
    docs.push_back(d);
  }
  // DocIndex records are ordered by DocId under the same byte rule.
  SortDocsIndex(&docs);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0]->DocId, "a");
  EXPECT_EQ(docs[1]->DocId, "ab");
  EXPECT_EQ(docs[2]->DocId, "b");
}

TEST(RankByBM25, ScoresTheBm25Only) {
  IndexedDoc d;
  d.BM25 = 2.5f;
  d.TokenProximity = 7;
  // The score is a one-element list holding BM25 alone; the TokenProximity of 7 has no effect on
  // it.
  EXPECT_EQ(RankByBM25().Score(d, Value()), std::vector<float>{2.5f});
}

TEST(ScoresOrder, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> a, b;
    bool a_before_b, b_before_a;
  } cases[] = {
      {{4}, {2.5}, true, false},
      {{2, 1}, {2}, true, false},  // a longer list ahead of its prefix
      {{1, 5}, {2, 0}, false, true},  // the first position decides
      {{3}, {3}, false, false},
      {{nan, 1}, {2, 0}, true, false},  // NaN positions are skipped
      {{nan}, {2}, false, false},
      {{}, {}, false, false},
      {{}, {0}, false, true},
  };
  // Each pair is checked both ways, so a case false in both directions is a tie.
  for (const auto& c : cases) {
    EXPECT_EQ(ScoresRankBefore(c.a, c.b), c.a_before_b) << ::testing::PrintToString(c.a);
    EXPECT_EQ(ScoresRankBefore(c.b, c.a), c.b_before_a) << ::testing::PrintToString(c.a);
  }
}

TEST(ScoresOrder, SortAndReverse) {
  ScoredIDs ids(3);
  ids[0].DocId = "x";
  ids[0].Scores = {2};
  ids[1].DocId = "y";
  ids[1].Scores = {2, 1};
  ids[2].DocId = "z";
  ids[2].Scores = {5};
  // y's {2,1} ranks before x's {2}: the first scores are equal, and the longer list wins.
  EXPECT_TRUE(Less(ids, 1, 0));
  // Without reverse the best comes first: z with 5, then y, then x. With reverse the order is the
  // opposite.
  SortScored(&ids, false);
  EXPECT_EQ(ids[0].DocId, "z");
  EXPECT_EQ(ids[1].DocId, "y");
  EXPECT_EQ(ids[2].DocId, "x");
  SortScored(&ids, true);
  EXPECT_EQ(ids[0].DocId, "x");
  EXPECT_EQ(ids[1].DocId, "y");
  EXPECT_EQ(ids[2].DocId, "z");

  ScoredDocs docs(2);
  docs[0].Scores = {1};
  docs[0].Content = "low";
  docs[1].Scores = {3};
  docs[1].Content = "high";
  // Content travels with its scores, so "high" with {3} comes first.
  SortScored(&docs, false);
  EXPECT_EQ(docs[0].Content, "high");
}

// Long lists are sorted through keys; the order must be the comparator's
// (up to ties), for score lists of mixed lengths with equal first scores.
TEST(ScoresOrder, LongListsFollowTheComparator) {
  // The fixed seed makes the random lists repeatable, and the sizes from 31 to 1000 cover short
  // and long lists.
  std::mt19937 rng(7);
  for (int n : {31, 32, 33, 200, 1000}) {
    for (bool reverse : {false, true}) {
      ScoredDocs docs(n);
      for (int i = 0; i < n; ++i) {
        // Lengths 0 to 3 and scores 0 to 2 make equal first scores and prefix pairs common.
        const int len = static_cast<int>(rng() % 4);
        for (int k = 0; k < len; ++k) docs[i].Scores.push_back(static_cast<float>(rng() % 3));
        docs[i].DocId = std::to_string(i);
        docs[i].Content = "text " + std::to_string(i);
      }
      SortScored(&docs, reverse);
      std::set<std::string> seen;
      for (int i = 0; i < n; ++i) {
        seen.insert(docs[i].DocId);
        // Content must still match DocId, which shows each document moved whole.
        EXPECT_EQ(docs[i].Content.get(), "text " + docs[i].DocId);
        if (i == 0) continue;
        const auto& prev = docs[i - 1].Scores;
        const auto& cur = docs[i].Scores;
        // No element may rank strictly before its predecessor; with reverse, no predecessor may
        // rank before the element after it.
        EXPECT_FALSE(reverse ? ScoresRankBefore(prev, cur) : ScoresRankBefore(cur, prev))
            << "n=" << n << " at " << i;
      }
      // n distinct ids show that no document was lost or duplicated.
      EXPECT_EQ(seen.size(), static_cast<size_t>(n));
    }
  }
}

}  // namespace
}  // namespace vorl::types
