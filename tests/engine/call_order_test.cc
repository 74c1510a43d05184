// Operations on one id apply in the order of the calls, Flush waits only
// for the calls made before it, and RouteById keeps one version per id.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "store/temp_dir.h"
#include "vorl/engine.h"

namespace vorl::engine {
namespace {

using testing_util::Query;
using testing_util::Doc;
using testing_util::SmallOpts;
using testing_util::StartEngine;

// The ids a search for `word` finds, each with the text it shows.
std::multiset<std::string> Hits(Engine& e, const std::string& word) {
  std::multiset<std::string> out;
  types::SearchResp r = e.Search(Query(word));
  if (const auto* docs = std::get_if<types::ScoredDocs>(&r.Docs)) {
    for (const types::ScoredDoc& d : *docs) out.insert(d.DocId + "=" + std::string(d.Content));
  }
  return out;
}

struct OrderCase {
  const char* name;
  int docCacheSize;  // 0: the default, so nothing merges before Flush
  int indexType;
};

class CallOrderTest : public ::testing::TestWithParam<OrderCase> {
 protected:
  types::EngineOpts Opts() const {
    types::EngineOpts o = SmallOpts(4);
    o.IndexerOpts = std::make_shared<types::IndexerOpts>();
    o.IndexerOpts->DocCacheSize = GetParam().docCacheSize;
    o.IndexerOpts->IndexType = GetParam().indexType;
    return o;
  }
};

// In one thread, with no Flush between them: an Index then a RemoveDoc of
// the same id leaves it removed; a third call, an Index again, brings back
// that last text.
TEST_P(CallOrderTest, RemoveRightAfterIndexTakesEffect) {
  auto e = StartEngine(Opts());
  constexpr int kPairs = 2000;
  for (int i = 0; i < kPairs; ++i) {
    const std::string id = "p" + std::to_string(i);
    e->Index(id, Doc("中国人民 " + std::to_string(i)));
    e->RemoveDoc(id);
    if (i % 10 == 0) e->Index(id, Doc("银行 " + std::to_string(i)));
  }
  e->Flush();
  EXPECT_EQ(Hits(*e, "中国").size(), 0u);
  int present = 0;
  for (int i = 0; i < kPairs; ++i) {
    const std::string id = "p" + std::to_string(i);
    const bool again = i % 10 == 0;
    ASSERT_EQ(e->HasDoc(id), again) << id;
    present += again;
  }
  const std::multiset<std::string> banks = Hits(*e, "银行");
  ASSERT_EQ(banks.size(), static_cast<size_t>(present));
  for (int i = 0; i < kPairs; i += 10) {
    EXPECT_EQ(banks.count("p" + std::to_string(i) + "=银行 " + std::to_string(i)), 1u) << i;
  }
  // Removal of an indexed id right before a new version: the new one stays.
  e->RemoveDoc("p0");
  e->Index("p0", Doc("人民 again"));
  e->Flush();
  EXPECT_TRUE(e->HasDoc("p0"));
  EXPECT_EQ(Hits(*e, "人民"), std::multiset<std::string>{"p0=人民 again"});
  EXPECT_EQ(Hits(*e, "银行").count("p0=银行 0"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Caches, CallOrderTest,
                         ::testing::Values(OrderCase{"DefaultCache", 0, types::kIndexFrequencies},
                                           OrderCase{"SmallCache", 7, types::kIndexFrequencies},
                                           OrderCase{"Locations", 5, types::kIndexLocations}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three threads index without pause. A Flush must return while they go on,
// and still cover what was indexed before it.
TEST(FlushUnderLoadTest, ReturnsWhileOtherThreadsKeepIndexing) {
  auto e = StartEngine(SmallOpts(3));
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      for (uint64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        e->Index("w" + std::to_string(t) + "_" + std::to_string(i % 5000), Doc("银行 人民"));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool all_returned = true;
  for (int round = 0; round < 3 && all_returned; ++round) {
    const std::string id = "mine" + std::to_string(round);
    e->Index(id, Doc("中国"));
    std::future<void> flushed = std::async(std::launch::async, [&] { e->Flush(); });
    all_returned = flushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(all_returned) << "Flush " << round << " still waiting under load";
    if (all_returned) {
      EXPECT_TRUE(e->HasDoc(id)) << id;
    }
  }
  stop.store(true);
  for (std::thread& w : writers) w.join();
}

// Six versions of one id: without RouteById each may sit in its own shard;
// with it the last one replaces the others.
TEST(RouteByIdTest, OneLiveVersionPerId) {
  for (const bool by_id : {false, true}) {
    SCOPED_TRACE(by_id ? "RouteById" : "by id and text");
    types::EngineOpts o = SmallOpts(8);
    o.RouteById = by_id;
    auto e = StartEngine(o);
    for (int v = 0; v < 6; ++v) e->Index("x", Doc("银行 v" + std::to_string(v) + std::string(v, '.')));
    e->Flush();
    const std::multiset<std::string> hits = Hits(*e, "银行");
    if (by_id) {
      EXPECT_EQ(hits, std::multiset<std::string>{"x=银行 v5....."});
    } else {
      EXPECT_GT(hits.size(), 1u);  // the specified default keeps versions apart
    }
    e->RemoveDoc("x");
    e->Flush();
    EXPECT_TRUE(Hits(*e, "银行").empty());
  }
}

// With the store on, a restart reloads the last version of each id; with
// RouteById the answers before and after the restart are the same.
TEST(RouteByIdTest, ReloadAnswersAsBeforeTheRestart) {
  for (const std::string kind : {"ldb", "bolt"}) {
    SCOPED_TRACE(kind);
    store::TempDir dir;
    types::EngineOpts o = SmallOpts(8);
    o.RouteById = true;
    o.UseStore = true;
    o.StoreFolder = dir.Sub("index");
    o.StoreShards = 2;
    o.StoreEngine = kind;
    std::multiset<std::string> before;
    {
      auto e = StartEngine(o);
      for (int id = 0; id < 20; ++id) {
        for (int v = 0; v < 6; ++v) {
          e->Index("x" + std::to_string(id), Doc("银行 v" + std::to_string(v) + std::string(v + id, '.')));
        }
      }
      e->RemoveDoc("x3");
      e->Flush();
      before = Hits(*e, "银行");
      EXPECT_EQ(before.size(), 19u);
      e->Close();
    }
    auto e = StartEngine(o);
    e->Flush();
    EXPECT_EQ(Hits(*e, "银行"), before);
    e->Close();
  }
}

}  // namespace
}  // namespace vorl::engine
