// Many threads cutting with one segmenter (and copies of it) at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"
#include "test_util.h"

namespace vorl::segmenter {
namespace {

std::vector<std::string> Flatten(const SegmentList& segs) {
  std::vector<std::string> out;
  for (const Segment& s : segs) {
    out.push_back(s.Token().Text() + "@" + std::to_string(s.Start()));
  }
  return out;
}

TEST(SegmenterConcurrency, ParallelCutsMatchSerialCuts) {
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(seg.LoadDict({testing_util::WriteFile(
                  "conc.txt", "中华人民共和国 100\n中华 50\n人民 50\n共和国 40\n共和 30\n国 3\n")})
                  .ok());
  ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> texts = {
      "中华人民共和国成立了", "Hello 人民, 共和国 2024!", "\xFF共和\xE4国", "", "大共和国人民"};
  std::vector<std::vector<std::string>> serial[2];
  for (bool search : {false, true}) {
    for (const std::string& t : texts) serial[search].push_back(Flatten(seg.internalSegment(t, search)));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      const SegmenterImpl copy = seg;  // copies share the dictionary
      for (int round = 0; round < 200; ++round) {
        for (size_t k = 0; k < texts.size(); ++k) {
          const bool search = (round + i) % 2 == 1;
          const SegmenterImpl& s = round % 3 == 0 ? copy : seg;
          if (Flatten(s.internalSegment(texts[k], search)) != serial[search][k]) ++mismatches[i];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A compiled dictionary makes each word's Token the first time any thread
// asks for it. Threads racing to ask first, each for the words in its own
// order (and through cuts and sub-words), see exactly what a dictionary
// whose words were all made beforehand on one thread gives.
TEST(SegmenterConcurrency, TokensMadeOnFirstUseByRacingThreads) {
  const char* const kUnits[] = {"中", "国", "人", "民", "共", "和", "华", "大", "学", "生", "カ", "メ", "a", "1"};
  std::mt19937 rng(7);
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    const int units = 1 + static_cast<int>(rng() % 6);
    for (int u = 0; u < units; ++u) content += kUnits[rng() % std::size(kUnits)];
    content += " " + std::to_string(2 + rng() % 50) + (i % 5 == 0 ? " n" : "") + "\n";
  }
  const std::string path = testing_util::WriteFile("conc_made.txt", content);
  SegmenterImpl racing;
  SegmenterImpl reference;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(racing.LoadDict({path}).ok());
  ASSERT_TRUE(reference.LoadDict({path}).ok());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(racing.Dictionary()->IsCompiled());
  const Dictionary& ref = *reference.Dictionary();
  const size_t n = ref.NumTokens();
  std::vector<std::string> expect(n);
  for (size_t i = 0; i < n; ++i) {
    expect[i] = tokenToString(ref.TokenAt(i)) + "|" + std::to_string(ref.TokenAt(i).frequency);
  }
  const std::string text = "中华人民共和国大学生カメラ a1 共和国人民";
  const std::vector<std::string> expectCut = Flatten(reference.internalSegment(text, true));

  std::vector<std::thread> threads;
  std::vector<int> mismatches(6, 0);
  const Dictionary& d = *racing.Dictionary();
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::vector<size_t> order(n);
      for (size_t i = 0; i < n; ++i) order[i] = i;
      // One order for all: a thread is often right behind another.
      std::shuffle(order.begin(), order.end(), std::mt19937(7));
      for (size_t k = 0; k < n; ++k) {
        if (k % 500 == 0 && Flatten(racing.internalSegment(text, true)) != expectCut) ++mismatches[t];
        const Token& tok = d.TokenAt(order[k]);
        if (tokenToString(tok) + "|" + std::to_string(tok.frequency) != expect[order[k]]) ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vorl::segmenter
