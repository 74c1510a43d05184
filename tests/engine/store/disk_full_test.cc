// The store on a small file system that fills up: refused writes and
// removals are reported and not made, nothing comes back or goes missing
// after a restart with room again, and opening on a full disk fails
// cleanly, never with a signal. Needs root to mount a tmpfs.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../engine_test_util.h"
#include "temp_dir.h"
#include "vorl/engine.h"
#include "vorl/status.h"
#include "testing/sanitizers.h"

namespace vorl::engine {
namespace {

using testing_util::Find;

// A tmpfs of `megabytes` mounted on a fresh folder; unmounted and removed
// when it goes out of scope, whatever the test did.
class SmallDisk {
 public:
  explicit SmallDisk(int megabytes) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, Size(megabytes).c_str()) != 0) {
      error_ = errno;
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_ && ::umount2(dir_.path().c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "umount failed";
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  const std::string& path() const { return dir_.path(); }

  // Gives the file system `megabytes` of room, keeping its files.
  bool Resize(int megabytes) {
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT, Size(megabytes).c_str()) == 0;
  }

 private:
  static std::string Size(int megabytes) { return "size=" + std::to_string(megabytes) + "m"; }
  store::TempDir dir_;  // removed after the unmount
  bool mounted_ = false;
  int error_ = 0;
};

types::EngineOpts Opts(const std::string& folder, const std::string& kind) {
  types::EngineOpts o = testing_util::SmallOpts(2);
  o.NotUseZem = true;
  o.UseStore = true;
  o.StoreFolder = folder;
  o.StoreShards = 2;
  o.StoreEngine = kind;
  return o;
}

class DiskFullTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk cases are skipped";
#if VORL_TEST_TSAN
    if (GetParam() == "bg") GTEST_SKIP() << "uninstrumented RocksDB under the thread sanitizer";
#endif
    // Mounts made from here on vanish with this process, even if it dies.
    static const bool private_mounts =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!private_mounts) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    disk_ = std::make_unique<SmallDisk>(4);
    if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk_->error());
    folder_ = disk_->path() + "/index";
  }

  std::unique_ptr<SmallDisk> disk_;
  std::string folder_;
};

TEST_P(DiskFullTest, RefusedWritesAndRemovalsAreReportedAndSurviveNoRestart) {
  const std::string filler(16 * 1024, 'x');
  std::set<std::string> before;
  {
    std::unique_ptr<Engine> e;
    ASSERT_TRUE(Engine::Open(Opts(folder_, GetParam()), &e).ok());
    int written = 0;
    for (int i = 0; i < 1000 && e->StoreStatus().ok(); ++i) {
      e->Index("d" + std::to_string(i), testing_util::Doc("w " + filler + std::to_string(i)));
      ++written;
    }
    ASSERT_FALSE(e->StoreStatus().ok()) << "the 4 MB disk never filled";
    EXPECT_TRUE(e->StoreStatus().IsIOError()) << e->StoreStatus().ToString();
    // The other partition may still have room for a while; fill it too.
    for (int i = 0; i < 1000; ++i) e->Index("e" + std::to_string(i), testing_util::Doc("w " + filler));
    e->Flush();
    // Every document the index holds is on disk, and the count says so.
    const std::vector<std::string> found = Find(*e, "w");
    EXPECT_LT(found.size(), static_cast<size_t>(written + 1000));
    EXPECT_EQ(e->Counters().numDocsStored, found.size());
    // Removals: refused ones stay, made ones are gone.
    for (size_t k = 0; k < found.size(); k += 3) e->RemoveDoc(found[k]);
    e->Flush();
    const std::vector<std::string> left = Find(*e, "w");
    before.insert(left.begin(), left.end());
    for (const std::string& id : found) EXPECT_EQ(e->HasDoc(id), before.count(id) == 1) << id;
    e->Close();
  }
  // Still full: the open either works or fails with a Status, never a signal.
  {
    std::unique_ptr<Engine> e;
    Status s = Engine::Open(Opts(folder_, GetParam()), &e);
    if (s.ok()) {
      e->Flush();
      const std::vector<std::string> found = Find(*e, "w");
      EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), before);
      e->Close();
    }
  }
  ASSERT_TRUE(disk_->Resize(64));
  std::unique_ptr<Engine> e;
  ASSERT_TRUE(Engine::Open(Opts(folder_, GetParam()), &e).ok());
  e->Flush();
  const std::vector<std::string> after = Find(*e, "w");
  EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), before)
      << "a restart brought back a removed document or lost a stored one";
  EXPECT_TRUE(e->StoreStatus().ok());
  e->Close();
}

// The fatal road on a full disk: the specified fatal line and status 1, or a
// clean start; never a signal.
TEST_P(DiskFullTest, OpeningOnAFullDiskNeverEndsWithASignal) {
  const std::string filler(16 * 1024, 'y');
  {
    std::unique_ptr<Engine> e;
    ASSERT_TRUE(Engine::Open(Opts(folder_, GetParam()), &e).ok());
    for (int i = 0; i < 2000; ++i) e->Index("d" + std::to_string(i), testing_util::Doc("w " + filler));
    ASSERT_FALSE(e->StoreStatus().ok());
    e->Close();
  }
  // Leave not a byte free.
  const std::string pad = disk_->path() + "/pad";
  if (FILE* f = std::fopen(pad.c_str(), "w")) {
    while (std::fwrite(filler.data(), 1, filler.size(), f) == filler.size()) {
    }
    std::fclose(f);
  }
  // In a child of our own: a death test would set the test up again in its
  // child, which leaves without cleaning up.
  for (int round = 0; round < 2; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Engine e;
      e.Init(Opts(folder_, GetParam()));
      e.Close();
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "round " << round << ": signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_LE(WEXITSTATUS(status), 1) << "round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, DiskFullTest, testing::Values("ldb", "bg", "bolt"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vorl::engine
