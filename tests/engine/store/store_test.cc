/*
 * Tests the Store interface through OpenStore for the three kinds "ldb", "bg" and "bolt". A
 * parameterized fixture opens a store at one temp path, and its helpers wrap Set, Get, Has and
 * ForEach so each case reads as plain assertions. Reopen closes and reopens that same path, so
 * cases can check what persists. Standalone tests cover how the kind is resolved from the argument
 * and the environment, the files each kind leaves, lock conflicts, and RocksDB being loaded only
 * by a bg open, checked in a spawned child process. The rest cover the bolt kind's handling of
 * damaged files, built with LMDB calls and byte edits.
 */
#include "engine/store/store.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/store/bolt_store.h"
#include "temp_dir.h"

namespace vorl::store {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The same cases run over every kind.
class StoreTest : public testing::TestWithParam<std::string> {
 protected:
  // Every case starts with an open store. A fatal failure inside Open during SetUp keeps gtest
  // from running the test body.
  void SetUp() override { Open(); }

  void Open() {
    // path_ is the same on every call, so a store opened again by Reopen sees the data written
    // before.
    Status s = OpenStore(path_, &store_, GetParam());
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_NE(store_, nullptr);
  }

  // Reopen closes the store and destroys the object before opening again. The folder kinds refuse
  // a second open of a path that is still open, as FolderKindsFailOnAnOpenStore shows.
  void Reopen() {
    ASSERT_TRUE(store_->Close().ok());
    store_.reset();
    Open();
  }

  void Set(const std::string& k, const std::string& v) {
    Status s = store_->Set(k, v);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // The value, or "NOT_FOUND" when Get fails.
  std::string Get(const std::string& k) {
    std::string v;
    // Any failed status maps to "NOT_FOUND", so an error on a closed store and a missing key look
    // the same through this helper.
    Status s = store_->Get(k, &v);
    return s.ok() ? v : "NOT_FOUND";
  }

  bool Has(const std::string& k) {
    // has starts as true, so a Has call that never writes it reads as present. The status is
    // ignored here; HasPerKind checks how each kind reports missing keys.
    bool has = true;
    store_->Has(k, &has);
    return has;
  }

  Pairs All() {
    Pairs out;
    Status s = store_->ForEach([&](std::string_view k, std::string_view v) {
      // Each key and value is copied into an owned string before the callback returns.
      out.emplace_back(std::string(k), std::string(v));
      return Status::OK();
    });
    EXPECT_TRUE(s.ok()) << s.message();
    return out;
  }

  TempDir dir_;
  // This initializer uses dir_, so dir_ must stay declared above path_.
  std::string path_ = dir_.Sub("vorl.0");
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, SetGetHasDelete) {
  EXPECT_EQ(Get("a"), "NOT_FOUND");
  EXPECT_FALSE(Has("a"));

  Set("a", "first");
  EXPECT_EQ(Get("a"), "first");
  EXPECT_TRUE(Has("a"));

  Set("a", "second");  // a later write replaces the value
  EXPECT_EQ(Get("a"), "second");
  EXPECT_EQ(All().size(), 1u);

  ASSERT_TRUE(store_->Delete("a").ok());
  EXPECT_EQ(Get("a"), "NOT_FOUND");
  EXPECT_FALSE(Has("a"));
  // Delete is idempotent: removing a key that is already gone still returns OK.
  EXPECT_TRUE(store_->Delete("a").ok()) << "deleting a missing key is not an error";
  EXPECT_TRUE(All().empty());
}

TEST_P(StoreTest, KeysAndValuesAreRawBytes) {
  // The length-taking constructor keeps the embedded NUL; a C string would stop at it.
  const std::string key("k\0ey\xff", 5);
  const std::string value("\0\x01\x80\xff" "text", 8);
  Set(key, value);
  EXPECT_EQ(Get(key), value);
  // The one-byte prefix "k" of the stored key must not match it.
  EXPECT_EQ(Get(std::string("k", 1)), "NOT_FOUND") << "no prefix match";
  EXPECT_EQ(All(), (Pairs{{key, value}}));
}

TEST_P(StoreTest, ForEachWalksInUnsignedByteOrder) {
  // The keys arrive out of order and one of them is two bytes of UTF-8 starting with 0xc3.
  for (const char* k : {"b", "\xc3\xa4", "ab", "a", "\x01", "B"}) Set(k, std::string("v") + k);
  Pairs all = All();
  std::vector<std::string> keys;
  for (auto& [k, v] : all) {
    EXPECT_EQ(v, "v" + k);
    keys.push_back(k);
  }
  // The walk compares bytes as unsigned: 0x01 < 'B' (0x42) < 'a' (0x61) < "ab" < 'b' < 0xc3. Under
  // signed chars, 0xc3 would sort first instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"\x01", "B", "a", "ab", "b", "\xc3\xa4"}));
}

TEST_P(StoreTest, ForEachStopsAtTheFirstErrorAndReturnsIt) {
  for (const char* k : {"a", "b", "c", "d"}) Set(k, "x");
  std::vector<std::string> seen;
  Status s = store_->ForEach([&](std::string_view k, std::string_view) {
    seen.emplace_back(k);
    // Returning an error at "b" must end the walk, so "c" and "d" are never seen, and ForEach
    // returns that same status.
    return k == "b" ? Status::IOError("stop here") : Status::OK();
  });
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "stop here");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_P(StoreTest, ForEachCallbackMayReadTheSameStore) {
  Set("a", "1");
  Set("b", "2");
  std::string joined;
  ASSERT_TRUE(store_->ForEach([&](std::string_view k, std::string_view) {
                      // This is a nested Get on the same store while ForEach is still running, and
                      // the walk must finish.
                      joined += Get(std::string(k));
                      return Status::OK();
                    })
                  .ok());
  EXPECT_EQ(joined, "12");
}

TEST_P(StoreTest, PairsSurviveReopen) {
  Set("kept", "value");
  Set("gone", "value");
  ASSERT_TRUE(store_->Delete("gone").ok());
  // At 200000 bytes, the value crosses several pages or blocks in each kind.
  const std::string big(200000, 'z');  // larger than a page or a block
  Set("big", big);
  Reopen();
  EXPECT_EQ(All(), (Pairs{{"big", big}, {"kept", "value"}}));
}

TEST_P(StoreTest, ManyWritesGrowTheStore) {
  // Well past the initial size of the single-file kind's map.
  const std::string value(1 << 20, 'v');
  // Eighty 1 MiB values put about 80 MiB into the store.
  for (int i = 0; i < 80; ++i) Set("key" + std::to_string(i), value);
  Reopen();
  EXPECT_EQ(All().size(), 80u);
  EXPECT_EQ(Get("key79"), value);
}

TEST_P(StoreTest, ClosedStoreRefusesEveryOperation) {
  Set("a", "1");
  ASSERT_TRUE(store_->Close().ok());
  // Closing twice must succeed; every later call must then fail.
  EXPECT_TRUE(store_->Close().ok()) << "second close is harmless";
  std::string v;
  bool has = true;
  EXPECT_FALSE(store_->Get("a", &v).ok());
  EXPECT_FALSE(store_->Has("a", &has).ok());
  // Has clears has even when it fails on a closed store.
  EXPECT_FALSE(has);
  EXPECT_FALSE(store_->Set("b", "2").ok());
  EXPECT_FALSE(store_->Delete("a").ok());
  EXPECT_FALSE(store_->ForEach([](std::string_view, std::string_view) { return Status::OK(); }).ok());
}

// Every kind keeps every key a caller can give, the single-file kind
// included (its tree takes 1 to 511 bytes; others go under a digest), and
// walks them in key order.
TEST_P(StoreTest, EveryKeyIsKeptWhateverItsLength) {
  // A byte 0xff followed by 32 bytes, stored as an ordinary key; it must stay distinct from any
  // long key kept under a digest.
  const std::string digest_shaped = "\xff" + std::string(32, 'd');  // the shape of a digest slot
  // The keys include the empty key and the boundary pair 511/512. The empty key is the smallest,
  // and the 700 bytes of 0xff sort last because they run longer than digest_shaped.
  const std::vector<std::string> keys = {
      "", std::string(511, 'k'), std::string(512, 'k'), std::string(100000, 'a'), "m",
      std::string(600, 'z'), digest_shaped, std::string(700, '\xff'),
  };
  for (const std::string& k : keys) Set(k, "v" + std::to_string(k.size()));
  Reopen();
  for (const std::string& k : keys) {
    EXPECT_EQ(Get(k), "v" + std::to_string(k.size())) << k.size();
    EXPECT_TRUE(Has(k)) << k.size();
  }
  std::vector<std::string> sorted = keys;
  // std::string compares through char_traits<char>, which orders bytes as unsigned char, the same
  // order the walk uses.
  std::sort(sorted.begin(), sorted.end());
  Pairs want;
  for (const std::string& k : sorted) want.emplace_back(k, "v" + std::to_string(k.size()));
  EXPECT_EQ(All(), want);

  // Deleting the 512-byte key and the empty key must leave the 511-byte neighbour intact. That
  // leaves 8 - 2 = 6 pairs.
  ASSERT_TRUE(store_->Delete(std::string(512, 'k')).ok());
  ASSERT_TRUE(store_->Delete("").ok());
  EXPECT_EQ(Get(std::string(512, 'k')), "NOT_FOUND");
  EXPECT_EQ(Get(""), "NOT_FOUND");
  EXPECT_EQ(Get(std::string(511, 'k')), "v511");
  EXPECT_EQ(All().size(), keys.size() - 2);
}

// The name generator makes each instance's suffix the kind string itself, for example
// AllKinds/StoreTest.SetGetHasDelete/bolt.
INSTANTIATE_TEST_SUITE_P(AllKinds, StoreTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// What Has reports differs per kind for empty values and missing keys.
TEST(StoreKinds, HasPerKind) {
  struct Case {
    const char* kind;
    bool empty_value_has;
    bool missing_is_error;
  };
  // ldb and bg count a key with an empty value as present; bolt does not. Only bg returns an error
  // status for a missing key.
  for (const Case& c : {Case{"ldb", true, false}, Case{"bg", true, true}, Case{"bolt", false, false}}) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    std::unique_ptr<Store> store;
    ASSERT_TRUE(OpenStore(dir.Sub("s"), &store, c.kind).ok());
    ASSERT_TRUE(store->Set("empty", "").ok());
    // has starts as the opposite of the expected answer, so the check proves that Has wrote it.
    bool has = !c.empty_value_has;
    EXPECT_TRUE(store->Has("empty", &has).ok());
    EXPECT_EQ(has, c.empty_value_has);

    has = true;
    Status s = store->Has("missing", &has);
    EXPECT_FALSE(has);
    EXPECT_EQ(!s.ok(), c.missing_is_error) << s.message();
    if (c.missing_is_error) {
      EXPECT_EQ(s.message(), "Key not found");
    }
  }
}

// Sets or unsets kStoreEngineEnv for one scope and restores the earlier state when it is
// destroyed.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* value) {
    // The old value is copied because a later setenv may overwrite the string getenv returned.
    if (const char* old = getenv(kStoreEngineEnv)) old_ = old, had_ = true;
    if (value == nullptr) {
      unsetenv(kStoreEngineEnv);
    } else {
      setenv(kStoreEngineEnv, value, 1);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(kStoreEngineEnv, old_.c_str(), 1);
    } else {
      unsetenv(kStoreEngineEnv);
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(OpenStore, KindComesFromArgumentThenEnvironmentThenDefault) {
  struct Case {
    const char* arg;
    const char* env;  // nullptr: unset
    const char* want;
  };
  // An empty argument falls through to the environment, and an empty or unset variable falls
  // through to "ldb". An explicit argument wins over the variable. "xyz" is passed through
  // unchecked, so resolution does not validate kinds.
  const Case cases[] = {
      {"", nullptr, "ldb"},   {"", "", "ldb"},         {"", "bg", "bg"},
      {"bolt", "bg", "bolt"}, {"ldb", "bolt", "ldb"},  {"", "xyz", "xyz"},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(ResolveStoreEngine(c.arg), c.want)
        << "arg=" << c.arg << " env=" << (c.env ? c.env : "(unset)");
  }
}

TEST(OpenStore, EachKindLeavesItsOwnFilesAtThePath) {
  ScopedEnv env(nullptr);
  TempDir dir;
  std::unique_ptr<Store> store;

  // With the variable unset and no argument, OpenStore opens the default kind, which leaves a
  // CURRENT file in its folder.
  ASSERT_TRUE(OpenStore(dir.Sub("default"), &store).ok());
  EXPECT_EQ(store->WALName(), "");
  EXPECT_TRUE(std::filesystem::exists(dir.Sub("default") + "/CURRENT"));
  store->Close();

  ASSERT_TRUE(OpenStore(dir.Sub("bg"), &store, "bg").ok());
  EXPECT_EQ(store->WALName(), "");
  bool has_options_file = false;
  for (auto& e : std::filesystem::directory_iterator(dir.Sub("bg"))) {
    has_options_file |= e.path().filename().string().rfind("OPTIONS-", 0) == 0;
  }
  EXPECT_TRUE(has_options_file);
  store->Close();

  ASSERT_TRUE(OpenStore(dir.Sub("bolt"), &store, "bolt").ok());
  // Only bolt reports a WAL name, and it is the store path itself; the folder kinds report an
  // empty string.
  EXPECT_EQ(store->WALName(), dir.Sub("bolt"));
  struct stat st;
  ASSERT_EQ(stat(dir.Sub("bolt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The single file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  store->Close();
}

TEST(OpenStore, UnknownKindIsAnError) {
  for (const char* env : {static_cast<const char*>(nullptr), "xyz"}) {
    ScopedEnv scoped(env);
    TempDir dir;
    std::unique_ptr<Store> store;
    // With the variable unset, the argument "LDB" is tried and rejected, so kind names are
    // case-sensitive. With "xyz" in the variable and an empty argument, the variable is used. In
    // both cases nothing is created at the path.
    Status s = OpenStore(dir.Sub("s"), &store, env ? "" : "LDB");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), env ? "unsupported store engine: xyz" : "unsupported store engine: LDB");
    EXPECT_EQ(store, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("s")));
  }
}

TEST(OpenStore, FolderKindsFailOnAnOpenStore) {
  TempDir dir;
  std::unique_ptr<Store> first, second;
  ASSERT_TRUE(OpenStore(dir.Sub("s"), &first, "ldb").ok());
  EXPECT_FALSE(OpenStore(dir.Sub("s"), &second, "ldb").ok()) << "the folder is locked";
  EXPECT_EQ(second, nullptr);
}

TEST(BgStore, FailedOpenIsAnError) {
  TempDir dir;
  const std::string file = dir.Sub("plain-file");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::unique_ptr<Store> store;
  Status s = OpenStore(file, &store, "bg");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(store, nullptr);
}

bool RocksDbMapped() {
  // Scans this process's own memory mappings, a Linux /proc interface, for a mapped RocksDB
  // library.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("librocksdb") != std::string::npos) return true;
  }
  return false;
}

// Run alone by the test below, in a fresh process of this program.
TEST(BgStoreChild, DISABLED_LoadsRocksDbOnFirstOpen) {
  // The parent test sets this variable to its temp folder before spawning.
  const char* folder = getenv("VORL_BG_FOLDER");
  ASSERT_NE(folder, nullptr);
  EXPECT_FALSE(RocksDbMapped()) << "RocksDB is loaded before any bg store is opened";
  std::unique_ptr<Store> store;
  ASSERT_TRUE(OpenStore(std::string(folder) + "/s", &store, "ldb").ok());
  EXPECT_FALSE(RocksDbMapped()) << "an ldb store loaded RocksDB";
  store.reset();
  ASSERT_TRUE(OpenStore(std::string(folder) + "/b", &store, "bg").ok());
  ASSERT_TRUE(store->Set("k", "v").ok());
  EXPECT_TRUE(RocksDbMapped());
  // On failure the child exits at once with status 1, which the parent reads through waitpid.
  if (::testing::Test::HasFailure()) _exit(1);
}

// Only a process that opens a bg store pays for loading RocksDB.
TEST(BgStore, RocksDbIsLoadedByTheFirstBgOpenOnly) {
  TempDir dir;
  // The filter selects only the disabled child test, and --gtest_also_run_disabled_tests lets it
  // run.
  const std::string filter = "--gtest_filter=BgStoreChild.DISABLED_LoadsRocksDbOnFirstOpen";
  const std::string env_folder = "VORL_BG_FOLDER=" + dir.path();
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                  const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
  std::vector<char*> envp;
  // The child inherits the whole environment plus VORL_BG_FOLDER.
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env_folder.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // /proc/self/exe runs this same test binary again as a fresh process, with no RocksDB loaded
  // yet.
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
}

TEST(BoltStore, SecondOpenWaitsForTheFileLock) {
  TempDir dir;
  std::unique_ptr<Store> first, second;
  ASSERT_TRUE(OpenBoltStore(dir.Sub("b"), &first).ok());
  ASSERT_TRUE(first->Set("k", "v").ok());

  // The first store still holds the file lock, so this open gives up after 100 ms with "lock
  // <path>: timeout".
  Status s = OpenBoltStore(dir.Sub("b"), &second, std::chrono::milliseconds(100));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "lock " + dir.Sub("b") + ": timeout");

  ASSERT_TRUE(first->Close().ok());
  // Once the first store is closed, the same 100 ms wait is enough and the data written earlier is
  // visible.
  ASSERT_TRUE(OpenBoltStore(dir.Sub("b"), &second, std::chrono::milliseconds(100)).ok());
  std::string v;
  EXPECT_TRUE(second->Get("k", &v).ok());
  EXPECT_EQ(v, "v");
}

// Old files hold unframed values: they read back as they are.
TEST(BoltStore, ValuesWrittenWithoutAChecksumAreStillRead) {
  TempDir dir;
  const std::string path = dir.Sub("b");
  {
    // A file as the kind wrote it before values carried a checksum.
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), MDB_SUCCESS);
    // One named database is allowed, so "gdocs" can be created below. MDB_NOSUBDIR makes the path
    // a single file rather than a folder.
    mdb_env_set_maxdbs(env, 1);
    ASSERT_EQ(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0600), MDB_SUCCESS);
    MDB_txn* txn = nullptr;
    MDB_dbi dbi;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), MDB_SUCCESS);
    ASSERT_EQ(mdb_dbi_open(txn, "gdocs", MDB_CREATE, &dbi), MDB_SUCCESS);
    // The value is written raw, with no framing, and must come back byte for byte.
    MDB_val k{3, const_cast<char*>("old")}, v{6, const_cast<char*>("\xa5value")};
    ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), MDB_SUCCESS);
    ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
    mdb_env_close(env);
  }
  std::unique_ptr<Store> store;
  ASSERT_TRUE(OpenBoltStore(path, &store).ok());
  ASSERT_TRUE(store->Set("new", "fresh").ok());
  std::string v;
  ASSERT_TRUE(store->Get("old", &v).ok());
  EXPECT_EQ(v, "\xa5value");
  Pairs all;
  // damaged starts at 9, so the check below proves ForEach resets it to 0.
  uint64_t damaged = 9;
  ASSERT_TRUE(store->ForEach([&](std::string_view k, std::string_view v) {
                      all.emplace_back(k, v);
                      return Status::OK();
                    }, &damaged).ok());
  EXPECT_EQ(all, (Pairs{{"new", "fresh"}, {"old", "\xa5value"}}));
  EXPECT_EQ(damaged, 0u);
}

// A file cut short (a crash during a copy, a full disk) used to kill the
// process with SIGBUS on the first read; now the open fails.
TEST(BoltStore, FileCutShortFailsToOpen) {
  TempDir dir;
  const std::string path = dir.Sub("b");
  {
    std::unique_ptr<Store> store;
    ASSERT_TRUE(OpenBoltStore(path, &store).ok());
    // 200 values of 3000 bytes spread over many pages, so halving the file drops pages still in
    // use.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store->Set("key" + std::to_string(i), std::string(3000, 'v')).ok());
  }
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size / 2);
  std::unique_ptr<Store> store;
  Status s = OpenBoltStore(path, &store);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("open " + path + ": file is cut short"), std::string::npos) << s.message();
  EXPECT_EQ(store, nullptr);
}

// Damaged header pages used to kill the process inside the library's own
// open (a page size of 0 divides by zero; headers that disagree on the page
// size, or a last page that wraps around, send it past the file). Each now
// fails to open.
TEST(BoltStore, DamagedHeadersFailToOpen) {
  TempDir dir;
  const std::string clean = dir.Sub("clean");
  {
    std::unique_ptr<Store> store;
    ASSERT_TRUE(OpenBoltStore(clean, &store).ok());
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(store->Set("key" + std::to_string(i), "value").ok());
  }
  std::string original;
  {
    std::ifstream in(clean, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The cases assume 4096-byte pages with the two header pages at offsets 0 and 4096.
  const size_t page = 4096;
  ASSERT_GE(original.size(), 2 * page);
  // Offsets in a header page: the page size (in the free-page tree record)
  // at 40, the last page in use at 136.
  auto put32 = [](std::string* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); };
  auto put64 = [](std::string* b, size_t at, uint64_t v) { std::memcpy(b->data() + at, &v, 8); };
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
  };
  const Case cases[] = {
      {"page size 0 in both headers", [&](std::string* b) { put32(b, 40, 0), put32(b, page + 40, 0); }},
      {"second header's page size differs", [&](std::string* b) { put32(b, page + 40, 65536); }},
      {"last page wraps around", [&](std::string* b) { put64(b, 136, ~uint64_t{0}), put64(b, page + 136, ~uint64_t{0}); }},
      {"last page past the end", [&](std::string* b) { put64(b, 136, 1000), put64(b, page + 136, 1000); }},
      {"only the header pages", [&](std::string* b) { b->resize(2 * page); }},
      {"half a header", [&](std::string* b) { b->resize(100); }},
      // The headers' bodies swapped, each page keeping its number: the later
      // transaction's header sits on the page a writer does not read.
      {"headers swapped", [&](std::string* b) {
         // Bytes 16 to 151 of each header page are exchanged, while the first 16 bytes of each
         // page stay in place.
         std::swap_ranges(b->begin() + 16, b->begin() + 152, b->begin() + page + 16);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // &c - cases is the case's index, so the cases write to case0 through case6.
    const std::string path = dir.Sub(std::string("case") + std::to_string(&c - cases));
    std::string bytes = original;
    c.damage(&bytes);
    // The temporary stream writes the damaged bytes and closes at the end of the statement, before
    // the open below.
    std::ofstream(path, std::ios::binary) << bytes;
    std::unique_ptr<Store> store;
    Status s = OpenBoltStore(path, &store);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("open " + path + ": "), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("damaged"), std::string::npos) << s.message();
  }
}

// Bytes overwritten inside a value: the value is not passed off as stored;
// Get fails and ForEach skips and counts it, the other pairs read fine.
TEST(BoltStore, DamagedValueIsSkippedAndCounted) {
  TempDir dir;
  const std::string path = dir.Sub("b");
  // 2000 bytes of 'm' give a run that can be found in the raw file.
  const std::string marked = std::string(2000, 'm');
  {
    std::unique_ptr<Store> store;
    ASSERT_TRUE(OpenBoltStore(path, &store).ok());
    ASSERT_TRUE(store->Set("a", "first").ok());
    ASSERT_TRUE(store->Set("b", marked).ok());
    ASSERT_TRUE(store->Set("c", "third").ok());
  }
  {
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Copy-on-write leaves older copies of the page behind: damage them all.
    size_t copies = 0;
    for (size_t at = bytes.find(marked); at != std::string::npos; at = bytes.find(marked, at + 1)) {
      // Each copy has 64 bytes overwritten, starting 100 bytes into the value.
      bytes.replace(at + 100, 64, std::string(64, 'X'));
      ++copies;
    }
    ASSERT_GT(copies, 0u);
    // trunc matters only if the length changes; replace keeps the size, so the whole file is
    // rewritten in place.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::unique_ptr<Store> store;
  ASSERT_TRUE(OpenBoltStore(path, &store).ok());
  std::string v;
  EXPECT_FALSE(store->Get("b", &v).ok());
  EXPECT_TRUE(store->Get("a", &v).ok());
  Pairs all;
  uint64_t damaged = 0;
  Status s = store->ForEach([&](std::string_view k, std::string_view v) {
    all.emplace_back(k, v);
    return Status::OK();
  }, &damaged);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(all, (Pairs{{"a", "first"}, {"c", "third"}}));
  // Several copies were damaged, but only one live pair is skipped, so the count is 1.
  EXPECT_EQ(damaged, 1u);
}

}  // namespace
}  // namespace vorl::store
