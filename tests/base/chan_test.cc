#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorl::base {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(ch.RecvUntil(std::chrono::steady_clock::now() + 5ms, &v), Chan<int>::RecvStatus::kTimeout);
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (!ch.Recv()) ++woke;
    });
  }
  std::thread handoff_sender([&] {
    Chan<int> h(0);
    EXPECT_FALSE(([&] { h.Close(); return h.Send(1); })());
  });
  std::this_thread::sleep_for(10ms);
  ch.Close();
  for (auto& t : waiters) t.join();
  handoff_sender.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_FALSE(ch.Send(1));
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
  ch.Close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
}

}  // namespace
}  // namespace vorl::base
