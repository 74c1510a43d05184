// A write-ahead log whose end was cut off (a disk that lost its last
// sectors, a copy that stopped short): the reload says how many records it
// could not replay instead of dropping them without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../engine_test_util.h"
#include "engine/store/log_tail.h"
#include "temp_dir.h"
#include "vorl/engine.h"
#include "testing/sanitizers.h"

namespace vorl::store {
namespace {

// One physical record: checksum (not read), length, type, payload.
std::string Record(int type, size_t length) {
  std::string r(4, 'c');
  r.push_back(static_cast<char>(length & 0xff));
  r.push_back(static_cast<char>(length >> 8));
  r.push_back(static_cast<char>(type));
  r.append(length, 'p');
  return r;
}

TEST(CountCutRecords, CountsARecordCutShortAtTheEnd) {
  const std::string two = Record(1, 100) + Record(1, 100);
  EXPECT_EQ(CountCutRecords(""), 0u);
  EXPECT_EQ(CountCutRecords(two), 0u);
  for (size_t cut : {1, 7, 30, 64, 100, 106}) EXPECT_EQ(CountCutRecords(two.substr(0, two.size() - cut)), 1u) << cut;
  EXPECT_EQ(CountCutRecords(two.substr(0, two.size() - 107)), 0u);  // cut at a record boundary
  // A record in pieces across two blocks, its last piece lost whole.
  const std::string first = Record(2, 32768 - 7);
  EXPECT_EQ(CountCutRecords(first + Record(4, 50)), 0u);
  EXPECT_EQ(CountCutRecords(first), 1u);
  // Zero padding in a block's tail, and zeroes written ahead, are no record.
  std::string padded = Record(1, 32768 - 7 - 7 - 3) + std::string(3, '\0') + Record(1, 10) + std::string(20, '\0');
  EXPECT_EQ(CountCutRecords(padded), 0u);
}

std::vector<std::filesystem::path> Logs(const std::string& folder) {
  std::vector<std::filesystem::path> logs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.path().extension() == ".log" && e.file_size() > 0) logs.push_back(e.path());
  }
  return logs;
}

class CutLogTest : public testing::TestWithParam<std::string> {};

TEST_P(CutLogTest, ReloadSaysHowManyRecordsItSkipped) {
#if VORL_TEST_TSAN
  if (GetParam() == "bg") GTEST_SKIP() << "uninstrumented RocksDB under the thread sanitizer";
#endif
  for (const size_t cut : {1, 33, 64}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    TempDir dir;
    types::EngineOpts o = engine::testing_util::SmallOpts(2);
    o.NotUseZem = true;
    o.UseStore = true;
    o.StoreFolder = dir.Sub("index");
    o.StoreShards = 1;
    o.StoreEngine = GetParam();
    constexpr int kDocs = 20;
    {
      engine::Engine e;
      e.Init(o);
      for (int i = 0; i < kDocs; ++i) e.Index("d" + std::to_string(i), engine::testing_util::Doc("w " + std::string(100, 'a' + i)));
      e.Close();
    }
    std::vector<std::filesystem::path> logs = Logs(o.StoreFolder);
    ASSERT_FALSE(logs.empty());
    std::sort(logs.begin(), logs.end());
    const auto newest = logs.back();
    std::filesystem::resize_file(newest, std::filesystem::file_size(newest) - cut);

    testing::internal::CaptureStderr();
    size_t found = 0;
    {
      engine::Engine e;
      e.Init(o);
      e.Flush();
      types::SearchReq req;
      req.Text = "w";
      found = static_cast<size_t>(e.Search(req).NumDocs);
      e.Close();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, static_cast<size_t>(kDocs - 1));
    EXPECT_THAT(err, testing::HasSubstr("reloaded 19 documents, skipped 1 damaged")) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(LogKinds, CutLogTest, testing::Values("ldb", "bg"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vorl::store
