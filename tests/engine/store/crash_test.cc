// Kill a writer with SIGKILL at a random moment; every write it reported as
// done must be there afterwards, and the store must open cleanly.
//
// The writer is this test program itself, started again with a filter that
// runs only the disabled child test, so it starts with fresh library state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/store/codec.h"
#include "engine/store/store.h"
#include "crash_util.h"
#include "temp_dir.h"

namespace vorl::store {
namespace {

constexpr int kPartitions = 4;

std::string PartitionPath(const std::string& folder, int n) {
  return folder + "/vorl." + std::to_string(n);
}

std::string ContentOf(const std::string& id) { return "text of " + id + std::string(300, 'x'); }

// Runs only inside the child: writes documents until killed, reporting each
// id on the pipe once its Set has returned.
TEST(CrashChild, DISABLED_Write) {
  const char* kind = getenv("VORL_CRASH_KIND");
  const char* folder = getenv("VORL_CRASH_FOLDER");
  ASSERT_NE(kind, nullptr);
  ASSERT_NE(folder, nullptr);
  std::vector<std::unique_ptr<Store>> stores(kPartitions);
  for (int n = 0; n < kPartitions; ++n) {
    Status s = OpenStore(PartitionPath(folder, n), &stores[n], kind);
    if (!s.ok()) _exit(2);
  }
  for (uint64_t i = 0;; ++i) {
    const std::string id = "doc" + std::to_string(i);
    types::DocData doc;
    doc.Content = ContentOf(id);
    std::string bytes;
    EncodeDocData(doc, &bytes);
    if (!stores[i % kPartitions]->Set(id, bytes).ok()) _exit(3);
    ReportId(id);
  }
}

class StoreCrashTest : public testing::TestWithParam<std::string> {};

TEST_P(StoreCrashTest, ReportedWritesSurviveSigkill) {
  std::mt19937 rng(std::random_device{}());
  int reported_total = 0;
  for (int run = 0; run < CrashRuns(8); ++run) {
    TempDir dir;
    // Every third kill may fall into the start-up (the opens).
    const bool in_work = run % 3 != 0;
    const int delay = std::uniform_int_distribution<int>(0, 400)(rng);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(delay) + " ms after " +
                 (in_work ? "the first report" : "the start"));
    ChildResult child = RunAndKill("CrashChild.DISABLED_Write",
                                   {{"VORL_CRASH_KIND", GetParam()}, {"VORL_CRASH_FOLDER", dir.path()}},
                                   std::chrono::milliseconds(delay), in_work);
    ASSERT_TRUE(child.killed) << "the child ended on its own";
    reported_total += child.reported.size();

    std::set<std::string> found;
    for (int n = 0; n < kPartitions; ++n) {
      const std::string path = PartitionPath(dir.path(), n);
      std::unique_ptr<Store> store;
      Status s = OpenStore(path, &store, GetParam());
      ASSERT_TRUE(s.ok()) << path << ": " << s.message();
      s = store->ForEach([&](std::string_view k, std::string_view v) {
        types::DocData doc;
        Status d = DecodeDocData(v, &doc);
        if (!d.ok()) return d;
        if (doc.Content != ContentOf(std::string(k))) return Status::IOError("wrong content");
        found.emplace(k);
        return Status::OK();
      });
      ASSERT_TRUE(s.ok()) << path << ": " << s.message();
    }
    for (const std::string& id : child.reported) {
      EXPECT_TRUE(found.count(id)) << id << " was reported but is not in the store";
    }
  }
  std::printf("[ %s ] %d runs, %d reported writes checked\n", GetParam().c_str(), CrashRuns(8), reported_total);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StoreCrashTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vorl::store
