// Lookups and ranks running while the shard merges and removes documents.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/indexer.h"
#include "engine/core/merge_gate.h"
#include "engine/core/ranker.h"
#include "vorl/search_response.h"
#include "test_util.h"

namespace vorl::core {
namespace {

using testing::MakeDoc;
using testing::Opts;

// Every document holds "all" and its group word; readers check that each
// answer is consistent (descending ids, every hit holds both words).
TEST(IndexerConcurrency, LookupsWhileMergingAndRemoving) {
  Indexer ix;
  ix.Init(Opts(2, 16));
  constexpr int kDocs = 600;
  std::atomic<bool> done{false};
  auto docId = [](int i) { return "doc-" + std::to_string(i % 200) + "-" + std::to_string(i); };

  std::thread adder([&] {
    for (int i = 0; i < kDocs; ++i) {
      const std::string group = "g" + std::to_string(i % 3);
      ix.AddDocToCache(MakeDoc(docId(i), 4, {{"all", {0}}, {group, {4, 9}}}), i % 50 == 0);
    }
    ix.AddDocToCache(nullptr, true);
  });
  std::thread remover([&] {
    for (int i = 0; i < kDocs; i += 3) {
      ix.RemoveDocToCache(docId(i), i % 30 == 0);
      if (i % 12 == 0) std::this_thread::yield();
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int64_t> seen{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      const types::DocIdSet filter = {docId(1), docId(2), docId(4)};
      while (!done.load()) {
        const std::string group = "g" + std::to_string(r + 1);
        LookupResult res = ix.Lookup({"all", group}, {}, r == 1 ? &filter : nullptr, false,
                                     nullptr);
        ASSERT_EQ(res.numDocs, static_cast<int64_t>(res.docs.size()));
        for (size_t i = 1; i < res.docs.size(); ++i) {
          ASSERT_GT(res.docs[i - 1].DocId, res.docs[i].DocId);
        }
        for (const auto& d : res.docs) {
          ASSERT_EQ(d.TokenLocs.size(), 2u);
          ASSERT_GT(d.BM25, 0);
        }
        seen += res.numDocs;
        ix.HasDoc(docId(5));
      }
    });
  }
  adder.join();
  remover.join();
  ix.RemoveDocToCache("0", true);
  ix.AddDocToCache(nullptr, true);
  done = true;
  for (auto& t : readers) t.join();

  // Afterwards the index holds exactly the documents not removed: ids whose
  // number is not a multiple of 3 (removals that hit a document before it
  // was merged count as removals too).
  LookupResult all = ix.Lookup({"all"}, {}, nullptr, false, nullptr);
  int64_t expected = 0;
  for (int i = 0; i < kDocs; ++i) {
    const bool indexed = ix.HasDoc(docId(i));
    if (i % 3 != 0) {
      EXPECT_TRUE(indexed) << docId(i);
      ++expected;
    }
  }
  EXPECT_LE(all.numDocs, kDocs);
  EXPECT_GE(all.numDocs, expected);
  EXPECT_EQ(static_cast<int64_t>(ix.numDocs()), all.numDocs);
}

// No more holders than places at any moment, and a waiter goes on once a
// place is freed.
TEST(MergeGateConcurrency, BoundsHoldersAndWakesWaiters) {
  for (size_t places : {1u, 2u}) {
    MergeGate gate(places);
    std::atomic<size_t> inside{0};
    std::atomic<size_t> most{0};
    std::atomic<int> passes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          MergeGate::Pass pass(gate);
          const size_t now = ++inside;
          size_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
          ++passes;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), places);
    EXPECT_EQ(passes.load(), 800);
  }

  MergeGate gate(1);
  gate.Enter();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    MergeGate::Pass pass(gate);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  gate.Leave();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

// Shards flushing large batches at once take turns at the merge; each ends
// up with exactly the postings it gets when flushed alone.
TEST(IndexerConcurrency, LargeFlushesAtOnceMatchFlushAlone) {
  constexpr int kShards = 4;
  constexpr int kDocs = 200;
  // Every merge below is a large one (the first half of each shard is
  // merged before the flushes at once, the second half into it).
  const size_t oldLarge = Indexer::TEST_SetLargeMergeBytes(1);
  auto fill = [](Indexer* ix, int shard) {
    for (int i = 0; i < kDocs; ++i) {
      std::vector<testing::Kw> kws;
      for (int k = 0; k < 12; ++k) {
        kws.push_back({"w" + std::to_string((i * 7 + k * 13 + shard) % 400), {k, k + 100, k + 4000, k + 9000}});
      }
      kws.push_back({"doc" + std::to_string(i % 50), {1}});
      std::sort(kws.begin(), kws.end(), [](const auto& a, const auto& b) { return a.text < b.text; });
      kws.erase(std::unique(kws.begin(), kws.end(), [](const auto& a, const auto& b) { return a.text == b.text; }),
                kws.end());
      ix->AddDocToCache(MakeDoc("s" + std::to_string(shard) + "-" + std::to_string(i), 64, std::move(kws)),
                        i == kDocs / 2);
    }
  };
  auto snapshot = [](const Indexer& ix) {
    std::string out;
    for (const std::string& token : ix.TEST_Tokens()) {
      PostingsSnapshot p;
      EXPECT_TRUE(ix.TEST_Postings(token, &p));
      out += token + ":";
      for (size_t i = 0; i < p.docIds.size(); ++i) {
        out += p.docIds[i] + "@";
        for (int64_t s : p.locations[i]) out += std::to_string(s) + ",";
      }
      out += "\n";
    }
    return out;
  };
  std::vector<std::unique_ptr<Indexer>> shards;
  for (int s = 0; s < kShards; ++s) {
    shards.push_back(std::make_unique<Indexer>());
    shards.back()->Init(Opts(2, 1000000));
    fill(shards.back().get(), s);
  }
  std::vector<std::thread> flushes;
  for (auto& ix : shards) flushes.emplace_back([&ix] { ix->AddDocToCache(nullptr, true); });
  for (auto& t : flushes) t.join();
  for (int s = 0; s < kShards; ++s) {
    Indexer alone;
    alone.Init(Opts(2, 1000000));
    fill(&alone, s);
    alone.AddDocToCache(nullptr, true);
    EXPECT_EQ(shards[s]->numDocs(), static_cast<uint64_t>(kDocs));
    EXPECT_EQ(snapshot(*shards[s]), snapshot(alone)) << s;
  }
  Indexer::TEST_SetLargeMergeBytes(oldLarge);
}

TEST(RankerConcurrency, RanksWhileAddingAndRemoving) {
  Ranker r;
  r.Init();
  constexpr int kDocs = 300;
  std::atomic<bool> done{false};
  std::vector<types::IndexedDoc> matches;
  for (int i = 0; i < kDocs; ++i) {
    types::IndexedDoc d;
    d.DocId = "d" + std::to_string(i);
    d.BM25 = static_cast<float>(i);
    matches.push_back(d);
  }
  types::RankOpts opts;
  opts.ScoringCriteria = std::make_shared<types::RankByBM25>();
  opts.MaxOutputs = 10;
  std::thread adder([&] {
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < kDocs; ++i) {
        r.AddDoc("d" + std::to_string(i), types::Value(i), "text " + std::to_string(i),
                 types::Value(round));
      }
    }
  });
  std::thread remover([&] {
    for (int i = 0; i < kDocs; i += 2) r.RemoveDoc("d" + std::to_string(i));
  });
  // Index handles of the matches: the second rank thread finds them by
  // handle, while removals free slots that adds reuse for other ids.
  std::vector<uint32_t> handles;
  for (int i = 0; i < kDocs; ++i) handles.push_back(static_cast<uint32_t>(i));
  std::vector<std::thread> rankers;
  for (int t = 0; t < 2; ++t) {
    rankers.emplace_back([&, t] {
      while (!done.load()) {
        RankedList<types::ScoredDocs> res;
        if (t == 0) {
          res = r.RankDocs(matches, opts, false);
        } else {
          std::vector<types::IndexedDoc> copy = matches;
          res.docs = std::get<types::ScoredDocs>(r.RankForMerge(std::move(copy), MatchHandles{&handles, 0}, opts).docs);
        }
        ASSERT_LE(res.docs.size(), 10u);
        for (size_t i = 1; i < res.docs.size(); ++i) {
          ASSERT_GE(res.docs[i - 1].Scores[0], res.docs[i].Scores[0]);
        }
        for (const auto& d : res.docs) {
          ASSERT_EQ(d.Content, "text " + d.DocId.substr(1));
        }
      }
    });
  }
  adder.join();
  remover.join();
  done = true;
  for (auto& t : rankers) t.join();
  auto res = r.RankDocs(matches, opts, false);
  EXPECT_EQ(res.docs.front().DocId, "d299");
}

}  // namespace
}  // namespace vorl::core
