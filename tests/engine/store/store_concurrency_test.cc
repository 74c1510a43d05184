#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/store.h"
#include "temp_dir.h"
#include "testing/sanitizers.h"

namespace vorl::store {
namespace {

class StoreConcurrencyTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
#if VORL_TEST_TSAN
    // The system's RocksDB is not instrumented: the thread sanitizer does not
    // see its lock-free write groups and reports their hand-overs as races.
    if (GetParam() == "bg") GTEST_SKIP() << "uninstrumented RocksDB under the thread sanitizer";
#endif
  }
};

// Writers, deleters, readers and walkers on one store at once; afterwards
// exactly the surviving keys are there with their last values.
TEST_P(StoreConcurrencyTest, ConcurrentCallersSeeConsistentData) {
  TempDir dir;
  std::unique_ptr<Store> store;
  ASSERT_TRUE(OpenStore(dir.Sub("s"), &store, GetParam()).ok());

  constexpr int kWriters = 4;
  constexpr int kKeys = 40;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
        if (!store->Set(key, "old").ok()) ++failures;
        if (!store->Set(key, "new" + key).ok()) ++failures;
        if (i % 4 == 0 && !store->Delete(key).ok()) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      std::string last;
      Status s = store->ForEach([&](std::string_view k, std::string_view v) {
        if (std::string(k) <= last) return Status::IOError("keys out of order");
        if (v != "old" && v != "new" + std::string(k)) return Status::IOError("torn value");
        last = k;
        return Status::OK();
      });
      if (!s.ok()) ++failures;
      std::string v;
      store->Get("w0-1", &v);
      bool has;
      store->Has("w1-1", &has);
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);

  int count = 0;
  ASSERT_TRUE(store
                  ->ForEach([&](std::string_view k, std::string_view v) {
                    EXPECT_EQ(v, "new" + std::string(k));
                    ++count;
                    return Status::OK();
                  })
                  .ok());
  EXPECT_EQ(count, kWriters * (kKeys - kKeys / 4));
}

// Close racing with callers: each call either works or reports the closed
// store; none touches a released handle.
TEST_P(StoreConcurrencyTest, CloseWhileOthersCall) {
  TempDir dir;
  std::unique_ptr<Store> store;
  ASSERT_TRUE(OpenStore(dir.Sub("s"), &store, GetParam()).ok());
  std::atomic<bool> closed_seen{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100 && !closed_seen.load(); ++i) {
        std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        if (!store->Set(key, "v").ok()) closed_seen = true;
        std::string v;
        store->Get(key, &v);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(store->Close().ok());
  for (auto& t : threads) t.join();
  EXPECT_FALSE(store->Set("after", "v").ok());
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StoreConcurrencyTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vorl::store
