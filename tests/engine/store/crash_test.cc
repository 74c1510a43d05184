// Kill a writer with SIGKILL at a random moment; every write it reported as
// done must be there afterwards, and the store must open cleanly.
//
// The writer is this test program itself, started again with a filter that
// runs only the disabled child test, so it starts with fresh library state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/codec.h"
#include "engine/store/store.h"
#include "temp_dir.h"

extern char** environ;

namespace vorl::store {
namespace {

constexpr int kPartitions = 4;
constexpr int kReportFd = 3;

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
    const std::string line = id + "\n";
    if (write(kReportFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }
}

struct ChildResult {
  std::set<std::string> reported;
  bool killed = false;
};

ChildResult RunAndKill(const std::string& kind, const std::string& folder, std::chrono::milliseconds delay) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  setenv("VORL_CRASH_KIND", kind.c_str(), 1);
  setenv("VORL_CRASH_FOLDER", folder.c_str(), 1);
  std::string exe = "/proc/self/exe";
  char arg0[] = "crash_child";
  char arg1[] = "--gtest_filter=CrashChild.DISABLED_Write";
  char arg2[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);

  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);

  ChildResult result;
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) data.append(buf, n);
  close(fds[0]);
  size_t start = 0;
  for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
    result.reported.insert(data.substr(start, nl - start));
  }
  return result;
}

int Runs() {
  const char* env = getenv("VORL_CRASH_RUNS");
  return env != nullptr ? std::atoi(env) : 8;
}

class StoreCrashTest : public testing::TestWithParam<std::string> {};

TEST_P(StoreCrashTest, ReportedWritesSurviveSigkill) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 400);
  int reported_total = 0;
  for (int run = 0; run < Runs(); ++run) {
    TempDir dir;
    const int delay = delay_ms(rng);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay) + " ms");
    ChildResult child = RunAndKill(GetParam(), dir.path(), std::chrono::milliseconds(delay));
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
        if (doc.Content != ContentOf(std::string(k))) return Status::Error("wrong content");
        found.emplace(k);
        return Status::OK();
      });
      ASSERT_TRUE(s.ok()) << path << ": " << s.message();
    }
    for (const std::string& id : child.reported) {
      EXPECT_TRUE(found.count(id)) << id << " was reported but is not in the store";
    }
  }
  std::printf("[ %s ] %d runs, %d reported writes checked\n", GetParam().c_str(), Runs(), reported_total);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StoreCrashTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vorl::store
