// Several threads index, re-index, remove and search at once. After each
// Flush the index must hold exactly what a simple model says, and every
// counter must balance. A watchdog bounds the run, so a deadlock fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "vorl/engine.h"
#include "engine_test_util.h"

namespace vorl::engine {
namespace {

using testing_util::Doc;
using testing_util::SmallOpts;
using testing_util::StartEngine;

constexpr int kWriters = 4;
constexpr int kDocsPerWriter = 60;
constexpr int kShards = 4;

std::string IdOf(int writer, int j) { return "t" + std::to_string(writer) + "_" + std::to_string(j); }
// Every document holds 中国; the id makes the rest differ.
std::string ContentOf(const std::string& id) { return "中国人民 " + id; }

// Aborts the process when the test runs longer than its bound.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound)
      : thread_([this, bound] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!cv_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "engine model test: no progress within its time bound (deadlock?)\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class EngineModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    types::EngineOpts o = SmallOpts(kShards);
    // A small cache makes the shards merge while documents keep arriving.
    o.IndexerOpts = std::make_shared<types::IndexerOpts>();
    o.IndexerOpts->IndexType = types::kIndexLocations;
    o.IndexerOpts->DocCacheSize = 16;
    engine_ = StartEngine(o);
  }

  // Runs `write(writer)` on every writer thread while two threads search.
  template <typename Fn>
  void RunPhase(Fn write) {
    std::atomic<bool> writing{true};
    std::vector<std::thread> searchers;
    for (int s = 0; s < 2; ++s) {
      searchers.emplace_back([&] {
        while (writing.load()) {
          types::SearchReq req;
          req.Text = "中国";
          types::SearchDoc r = engine_->SearchDoc(req);
          EXPECT_LE(r.Docs.size(), static_cast<size_t>(kWriters * kDocsPerWriter * 2));
          for (const types::ScoredDoc& d : r.Docs) EXPECT_EQ(d.Content, ContentOf(d.DocId));
        }
      });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) writers.emplace_back([&, w] { write(w); });
    for (std::thread& t : writers) t.join();
    writing = false;
    for (std::thread& t : searchers) t.join();
  }

  // After a Flush: the index holds exactly `model`, and the counters balance.
  void ExpectMatchesModel(const std::set<std::string>& model, uint64_t index_calls, uint64_t remove_calls) {
    engine_->Flush();
    for (int w = 0; w < kWriters; ++w) {
      for (int j = 0; j < kDocsPerWriter; ++j) {
        const std::string id = IdOf(w, j);
        EXPECT_EQ(engine_->HasDoc(id), model.contains(id)) << id;
      }
    }
    types::SearchReq req;
    req.Text = "中国";
    types::SearchDoc r = engine_->SearchDoc(req);
    std::set<std::string> found;
    for (const types::ScoredDoc& d : r.Docs) EXPECT_TRUE(found.insert(d.DocId).second) << "twice: " << d.DocId;
    EXPECT_EQ(found, model);
    EXPECT_EQ(r.NumDocs, static_cast<int64_t>(model.size()));

    EngineCounters c = engine_->Counters();
    EXPECT_EQ(c.numIndexingReqs, index_calls);
    EXPECT_EQ(c.numDocsIndexed, index_calls);
    EXPECT_EQ(c.numRemovingReqs, remove_calls);
    EXPECT_EQ(c.numDocsRemoved, remove_calls * kShards);
    EXPECT_EQ(c.numDocsForceUpdated, c.numForceUpdatingReqs * kShards);
  }

  std::unique_ptr<Engine> engine_;
};

TEST_F(EngineModelTest, ConcurrentIntakeAndSearchMatchTheModel) {
  Watchdog watchdog(std::chrono::seconds(240));
  std::set<std::string> model;
  uint64_t index_calls = 0, remove_calls = 0;

  // Phase 1: index everything, every third document twice (same text, so
  // the same shard), with one Flush racing the writers.
  RunPhase([&](int w) {
    for (int j = 0; j < kDocsPerWriter; ++j) {
      const std::string id = IdOf(w, j);
      engine_->Index(id, Doc(ContentOf(id)));
      if (j % 3 == 0) engine_->Index(id, Doc(ContentOf(id)));
      if (w == 0 && j == kDocsPerWriter / 2) engine_->Flush();
    }
  });
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kDocsPerWriter; ++j) {
      model.insert(IdOf(w, j));
      index_calls += j % 3 == 0 ? 2 : 1;
    }
  }
  ExpectMatchesModel(model, index_calls, remove_calls);

  // Phase 2: remove every fourth document, plus ids that were never there.
  RunPhase([&](int w) {
    for (int j = 0; j < kDocsPerWriter; j += 4) engine_->RemoveDoc(IdOf(w, j));
    engine_->RemoveDoc("never_" + std::to_string(w));
  });
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kDocsPerWriter; j += 4) {
      model.erase(IdOf(w, j));
      ++remove_calls;
    }
    ++remove_calls;
  }
  ExpectMatchesModel(model, index_calls, remove_calls);

  // Phase 3: bring back every eighth document, one of them with a flag.
  RunPhase([&](int w) {
    for (int j = 0; j < kDocsPerWriter; j += 8) {
      const std::string id = IdOf(w, j);
      engine_->Index(id, Doc(ContentOf(id)), j == 0);
    }
  });
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kDocsPerWriter; j += 8) {
      model.insert(IdOf(w, j));
      ++index_calls;
    }
  }
  ExpectMatchesModel(model, index_calls, remove_calls);
}

}  // namespace
}  // namespace vorl::engine
