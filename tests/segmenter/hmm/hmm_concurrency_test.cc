// Swapping the model while other threads cut: every cut must see one whole
// model, never the tables of two.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "segmenter/hmm/hmm_seg.h"

namespace vorl::hmm {
namespace {

using Words = std::vector<std::string>;

TEST(HmmConcurrency, CutSeesOneWholeModelWhileModelsSwap) {
  // Under `joining` 甲乙 is one word (B, E); under `splitting` two (S, S).
  const std::vector<ProbMap> joining = {{{U'甲', -0.1}}, {{U'乙', -0.1}}, {}, {}};
  const std::vector<ProbMap> splitting = {{}, {}, {}, {{U'甲', -0.1}, {U'乙', -0.1}}};
  const Words joined = {"甲乙", " ", "甲乙", " ", "甲乙"};
  const Words split = {"甲", "乙", " ", "甲", "乙", " ", "甲", "乙"};
  LoadModel(joining);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> seen_joined{0};
  std::atomic<int> seen_split{0};
  std::vector<std::thread> cutters;
  for (int i = 0; i < 4; ++i) {
    cutters.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const Words w = Cut("甲乙 甲乙 甲乙");
        if (w == joined) {
          seen_joined.fetch_add(1);
        } else if (w == split) {
          seen_split.fetch_add(1);
        } else {
          bad.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 300; ++i) LoadModel(i % 2 == 0 ? splitting : joining);
  // Keep swapping until both models have been seen, so the check is not
  // vacuous on a slow machine.
  for (int i = 0; i < 100000 && (seen_joined.load() == 0 || seen_split.load() == 0); ++i) {
    LoadModel(i % 2 == 0 ? splitting : joining);
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : cutters) t.join();
  LoadModel();

  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(seen_joined.load(), 0);
  EXPECT_GT(seen_split.load(), 0);
}

}  // namespace
}  // namespace vorl::hmm
