// Many threads cutting with one segmenter (and copies of it) at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "segmenter/segmenter_impl.h"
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

}  // namespace
}  // namespace vorl::segmenter
