// An engine with the store on is killed with SIGKILL at a random moment while
// it indexes and removes documents. A new engine on the same folder must
// start without error and hold exactly what the killed one had confirmed:
// every document whose Index had returned, none whose RemoveDoc had returned.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../engine_test_util.h"
#include "crash_util.h"
#include "engine/engine.h"
#include "temp_dir.h"

namespace vorl::engine {
namespace {

using store::ChildResult;
using store::TempDir;

types::EngineOpts CrashOpts(const std::string& folder, const std::string& kind) {
  types::EngineOpts o = testing_util::SmallOpts(2);
  o.NotUseZem = true;
  o.UseStore = true;
  o.StoreFolder = folder;
  o.StoreShards = 4;
  o.StoreEngine = kind;
  return o;
}

std::string ContentOf(const std::string& id) { return "text of " + id; }

// Runs only inside the child. Reports "+id" once Index(id) has returned,
// "~id" before RemoveDoc(id) and "-id" once it has returned; removed ids are
// never indexed again.
TEST(EngineCrashChild, DISABLED_Index) {
  const char* kind = getenv("VORL_CRASH_KIND");
  const char* folder = getenv("VORL_CRASH_FOLDER");
  const char* prefix = getenv("VORL_CRASH_PREFIX");
  ASSERT_NE(kind, nullptr);
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(prefix, nullptr);
  Engine e;
  e.Init(CrashOpts(folder, kind));
  for (uint64_t i = 0;; ++i) {
    const std::string id = prefix + std::to_string(i);
    e.Index(id, testing_util::Doc(ContentOf(id)));
    store::ReportId("+" + id);
    if (i % 5 == 4) {
      const std::string gone = prefix + std::to_string(i - 1);
      store::ReportId("~" + gone);
      e.RemoveDoc(gone);
      store::ReportId("-" + gone);
    }
  }
}

class EngineCrashTest : public testing::TestWithParam<std::string> {};

TEST_P(EngineCrashTest, ConfirmedDocumentsSurviveSigkill) {
  std::mt19937 rng(std::random_device{}());
  const int runs = store::CrashRuns(6);
  int confirmed = 0;
  // One folder for all runs: each child first reloads what the killed ones
  // left behind.
  TempDir dir;
  for (int run = 0; run < runs; ++run) {
    // Every third kill may fall into the child's start-up (open and reload).
    const bool in_work = run % 3 != 0;
    const int delay = std::uniform_int_distribution<int>(0, in_work ? 300 : 1000)(rng);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(delay) + " ms after " +
                 (in_work ? "the first report" : "the start"));
    const std::string prefix = "r" + std::to_string(run) + "-";
    ChildResult child = store::RunAndKill(
        "EngineCrashChild.DISABLED_Index",
        {{"VORL_CRASH_KIND", GetParam()}, {"VORL_CRASH_FOLDER", dir.path()}, {"VORL_CRASH_PREFIX", prefix}},
        std::chrono::milliseconds(delay), in_work);
    ASSERT_TRUE(child.killed) << "the child ended on its own";
    confirmed += child.reported.size();

    // A fatal open failure here ends the test program.
    Engine e;
    e.Init(CrashOpts(dir.path(), GetParam()));
    std::vector<std::string> docsId;
    std::vector<types::DocData> docsData;
    e.GetDBAllDocs(&docsId, &docsData);
    const std::set<std::string> stored(docsId.begin(), docsId.end());
    EXPECT_EQ(stored.size(), docsId.size());
    for (size_t i = 0; i < docsId.size(); ++i) {
      EXPECT_EQ(docsData[i].Content, ContentOf(docsId[i]));
    }
    // Every stored document decoded and was indexed again.
    EXPECT_EQ(e.NumDocsIndexed(), docsId.size());
    for (const std::string& r : child.reported) {
      const std::string id = r.substr(1);
      // A removal in flight at the kill may or may not have been applied.
      if (r[0] == '+' && !child.reported.count("~" + id)) {
        EXPECT_TRUE(stored.count(id)) << id << " was indexed but is not stored";
      }
      if (r[0] == '-') {
        EXPECT_FALSE(stored.count(id)) << id << " was removed but is still stored";
      }
    }
    e.Close();
  }
  std::printf("[ %s ] %d kills, %d confirmed operations checked\n", GetParam().c_str(), runs, confirmed);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, EngineCrashTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vorl::engine
