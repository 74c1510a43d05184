// An engine with the store on is killed with SIGKILL at a random moment while
// it indexes and removes documents. A new engine on the same folder must
// start without error and hold exactly what the killed one had confirmed:
// every document whose Index had returned, none whose RemoveDoc had returned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../engine_test_util.h"
#include "crash_util.h"
#include "vorl/engine.h"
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

// A power loss, or a copy of the store taken while it is being written: the
// partition folder is copied mid-write and a new engine starts on the copy.
// It may refuse to open it (the fatal open message), but never dies of a
// signal and never brings back a document that was not written; when it
// says nothing about damage, every document confirmed before the copy
// began is there.
TEST_P(EngineCrashTest, CopyTakenMidWriteOpensOrFailsCleanly) {
  std::mt19937 rng(std::random_device{}());
  const int runs = store::CrashRuns(3);
  for (int run = 0; run < runs; ++run) {
    TempDir dir;
    const std::string live = dir.Sub("live");
    const std::string copy = dir.Sub("copy");
    const int delay = std::uniform_int_distribution<int>(0, 300)(rng);
    SCOPED_TRACE("run " + std::to_string(run) + ", copied " + std::to_string(delay) + " ms after the first report");
    std::set<std::string> before;
    ChildResult child = store::RunCopyAndKill(
        "EngineCrashChild.DISABLED_Index",
        {{"VORL_CRASH_KIND", GetParam()}, {"VORL_CRASH_FOLDER", live}, {"VORL_CRASH_PREFIX", "c-"}},
        std::chrono::milliseconds(delay),
        [&] {
          std::error_code ec;
          std::filesystem::copy(live, copy, std::filesystem::copy_options::recursive, ec);
          // A file may vanish while it is copied (a compaction): what is there is the copy.
          std::filesystem::remove(copy + "/LOCK", ec);
        },
        &before);
    ASSERT_TRUE(child.killed) << "the child ended on its own";
    std::set<std::string> wanted;
    for (const std::string& r : before) {
      if (r[0] == '+' && !child.reported.count("~" + r.substr(1))) wanted.insert(r.substr(1));
    }
    EXPECT_EXIT(
        {
          // The engine's log goes to a file (the death test holds stderr).
          const std::string log_path = copy + ".log";
          const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(log_fd, 2);
          Engine e;
          e.Init(CrashOpts(copy, GetParam()));
          std::ifstream log_in(log_path);
          const std::string log((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
          std::vector<std::string> docsId;
          std::vector<types::DocData> docsData;
          e.GetDBAllDocs(&docsId, &docsData);
          const std::set<std::string> stored(docsId.begin(), docsId.end());
          int bad = 0;
          for (size_t i = 0; i < docsId.size(); ++i) {
            if (docsId[i].rfind("c-", 0) != 0 || docsData[i].Content != ContentOf(docsId[i])) {
              std::fprintf(stderr, "never written: %s\n", docsId[i].c_str());
              ++bad;
            }
          }
          const bool said = log.find("skipped") != std::string::npos || log.find("damage") != std::string::npos;
          for (const std::string& id : wanted) {
            if (!said && !stored.count(id)) {
              std::fprintf(stderr, "confirmed, lost in silence: %s\n", id.c_str());
              ++bad;
            }
          }
          std::fflush(stderr);
          std::_Exit(bad == 0 ? 0 : 3);
        },
        [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1); },
        "");
    std::printf("[ %s ] copy after %d ms: %zu confirmed before the copy\n", GetParam().c_str(), delay,
                wanted.size());
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, EngineCrashTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vorl::engine
