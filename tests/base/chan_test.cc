/*
 * Checks Chan and BatchChan under threads: blocking, hand-off, timeouts, Close, and that items are
 * neither lost nor reordered. A short sleep gives a call that should block time to return if it
 * wrongly did, and an atomic flag then shows that it has not. BatchChan tests trace how sent items
 * fill batches and check that batch numbers are dense.
 */
#include "base/chan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <atomic>
#include <thread>
#include <vector>

namespace vorl::base {
namespace {

using namespace std::chrono_literals;

// With capacity 0, Send returns only once a Recv has taken the value.
TEST(Chan, HandOffReturnsOnlyAfterReceiverTookTheValue) {
  Chan<int> ch(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, BoundedSendWaitsWhileFull) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  std::atomic<bool> third{false};
  std::thread sender([&] {
    // The third Send needs a free slot, which only the first Recv makes; the values then arrive
    // first in, first out.
    ch.Send(3);
    third = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(third.load());
  EXPECT_EQ(ch.Recv(), 1);
  sender.join();
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), 3);
}

TEST(Chan, RecvUntilTimesOutAndCloseWakesEveryone) {
  Chan<int> ch(1);
  int v = 0;
  // An empty open channel waits until the deadline and reports kTimeout.
  EXPECT_EQ(ch.RecvUntil(std::chrono::steady_clock::now() + 5ms, &v), Chan<int>::RecvStatus::kTimeout);
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // A waiter counts only when Recv returns no value, which here only Close causes.
      if (!ch.Recv()) ++woke;
    });
  }
  std::thread handoff_sender([&] {
    Chan<int> h(0);
    // Closing a hand-off channel before Send makes Send return false instead of waiting for a
    // receiver.
    EXPECT_FALSE(([&] { h.Close(); return h.Send(1); })());
  });
  std::this_thread::sleep_for(10ms);
  ch.Close();
  for (auto& t : waiters) t.join();
  handoff_sender.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_FALSE(ch.Send(1));
  // After Close, Send fails and RecvUntil reports kClosed at once instead of waiting a second.
  EXPECT_EQ(ch.RecvUntil(std::chrono::steady_clock::now() + 1s, &v), Chan<int>::RecvStatus::kClosed);
}

TEST(Chan, ManyProducersAndConsumersLoseNothing) {
  Chan<int> ch(4);
  constexpr int kPerProducer = 2000;
  std::atomic<long> sum{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&] {
      for (int i = 1; i <= kPerProducer; ++i) ch.Send(i);
    });
  }
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&] {
      while (auto v = ch.Recv()) sum += *v;
    });
  }
  for (auto& t : threads) t.join();
  // Closed only after every producer is done, so consumers drain everything before their Recv
  // returns empty.
  ch.Close();
  for (auto& t : consumers) t.join();
  // Each producer sends 1..2000, summing to 2001000, so three give 6003000.
  EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(BatchChan, SendsJoinTheNewestBatchUntilItIsFullOrTaken) {
  // Up to 2 batches of up to 3 items; five sends fill [1 2 3] and start [4 5].
  BatchChan<int> ch(2, 3);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(ch.Send(i));
  EXPECT_EQ(ch.size(), 2u);  // [1 2 3] [4 5]
  auto a = ch.Recv();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->seq, 0u);
  EXPECT_EQ(a->items, (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(ch.Send(6));  // joins [4 5]
  // The [4 5 6] batch is full, so both items go to a new one.
  ASSERT_TRUE(ch.SendAll({7, 8}));  // [7 8] starts a new batch
  auto b = ch.Recv();
  EXPECT_EQ(b->seq, 1u);
  EXPECT_EQ(b->items, (std::vector<int>{4, 5, 6}));
  auto c = ch.Recv();
  EXPECT_EQ(c->seq, 2u);
  EXPECT_EQ(c->items, (std::vector<int>{7, 8}));
}

TEST(BatchChan, SendWaitsWhileEveryBatchIsFullAndCloseReleasesIt) {
  // One batch of two items, already full after SendAll.
  BatchChan<int> ch(1, 2);
  ASSERT_TRUE(ch.SendAll({1, 2}));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(3));
    sent = true;
    EXPECT_FALSE(ch.SendAll({4, 5, 6}));  // the third item finds no room
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Recv()->items, (std::vector<int>{1, 2}));
  while (!sent.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  ch.Close();
  sender.join();
  // What was queued before the close is still delivered, then nothing.
  EXPECT_EQ(ch.Recv()->items, (std::vector<int>{3, 4}));
  EXPECT_FALSE(ch.Recv());
}

TEST(BatchChan, ManyProducersKeepTheirOrderAndLoseNothing) {
  BatchChan<std::pair<int, int>> ch(2, 16);
  constexpr int kPerProducer = 3000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ch.Send({p, i});
    });
  }
  std::mutex mu;
  std::map<uint64_t, std::vector<std::pair<int, int>>> batches;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&] {
      while (auto b = ch.Recv()) {
        std::lock_guard<std::mutex> lock(mu);
        // A batch number seen twice makes emplace fail.
        EXPECT_TRUE(batches.emplace(b->seq, std::move(b->items)).second);
      }
    });
  }
  for (auto& t : producers) t.join();
  ch.Close();
  for (auto& t : consumers) t.join();
  // Batch numbers are dense, and in their order each producer's items
  // come in the order they were sent.
  int next[3] = {0, 0, 0};
  uint64_t want_seq = 0;
  for (const auto& [seq, items] : batches) {
    ASSERT_EQ(seq, want_seq++);
    // Each producer's numbers must rise by exactly one across batches in seq order.
    for (const auto& [p, i] : items) ASSERT_EQ(i, next[p]++);
  }
  EXPECT_THAT(next, ::testing::Each(kPerProducer));
}

}  // namespace
}  // namespace vorl::base
