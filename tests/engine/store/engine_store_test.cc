// The engine with its persistent store on: every indexed document is kept on
// disk and comes back when a new engine starts on the same folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vorl/engine.h"
#include "engine/store/codec.h"
#include "engine/store/store.h"
#include "engine/store_worker.h"
#include "hash/murmur.h"
#include "temp_dir.h"
#include "../engine_test_util.h"
#include "testing/sanitizers.h"

namespace vorl::engine {
namespace {

using testing_util::Find;
using store::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Number of store partitions the tests ask for; PartitionOf must use the same count so that ids
// written straight into a partition land where the engine later looks for them.
constexpr int kPartitions = 3;

// Options for a store engine on `folder` of kind `kind`, with kPartitions store partitions; an
// empty `kind` leaves the choice to the environment or the default (see
// KindComesFromOptionThenEnvironmentThenDefault).
types::EngineOpts StoreOpts(const std::string& folder, const std::string& kind) {
  types::EngineOpts o = testing_util::SmallOpts(2);
  o.NotUseZem = true;  // words split at blanks; no dictionary needed
  o.UseStore = true;
  o.StoreFolder = folder;
  o.StoreShards = kPartitions;
  o.StoreEngine = kind;
  return o;
}

types::DocData Doc(const std::string& content) { return testing_util::Doc(content); }

// The partition an id belongs to, as the tests expect the engine to place it: the 32-bit hash of
// the id modulo kPartitions.
uint32_t PartitionOf(const std::string& id) { return hash::Sum32(id) % kPartitions; }

// Ids in the order a walk of the partitions gives them: by partition, then
// by key.
std::vector<std::string> ByPartition(std::vector<std::string> ids) {
  // Compares (partition, id) pairs, so an id in partition 0 comes before any id in partition 1
  // whatever its text, and ids within one partition are in plain string order.
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(PartitionOf(a), a) < std::make_pair(PartitionOf(b), b);
  });
  return ids;
}

// Sets or unsets store::kStoreEngineEnv for the life of the object and puts back the earlier state
// when it is destroyed.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* value) {
    // Records the old value before anything changes it, so the destructor can tell "was unset"
    // from "was set to an empty string".
    if (const char* old = getenv(store::kStoreEngineEnv)) old_ = old, had_ = true;
    // A null `value` means the variable is to be unset, not set to an empty string.
    if (value == nullptr) {
      unsetenv(store::kStoreEngineEnv);
    } else {
      setenv(store::kStoreEngineEnv, value, 1);
    }
  }
  // Puts back the saved value if there was one; otherwise unsets the variable again.
  ~ScopedEnv() {
    if (had_) {
      setenv(store::kStoreEngineEnv, old_.c_str(), 1);
    } else {
      unsetenv(store::kStoreEngineEnv);
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Each test runs once per store kind, with GetParam() giving the kind's name.
class EngineStoreTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
#if VORL_TEST_TSAN
    // The system's RocksDB is not instrumented: the thread sanitizer does not
    // see its lock-free write groups and reports their hand-overs as races.
    if (GetParam() == "bg") GTEST_SKIP() << "uninstrumented RocksDB under the thread sanitizer";
#endif
  }

  // Starts a new engine on folder_ each time it is called; tests close or drop the earlier engine
  // in an inner block before starting the next one on the same folder.
  std::unique_ptr<Engine> Start() { return testing_util::StartEngine(StoreOpts(folder_, GetParam())); }

  TempDir dir_;
  // Initialised after dir_ because dir_ is declared first; the nested path makes the engine create
  // missing parent folders.
  std::string folder_ = dir_.Sub("a/b/index");
};

TEST_P(EngineStoreTest, EmptyFolderIsCreatedWithOneStorePerPartition) {
  auto e = Start();
  struct stat st;
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(dir_.Sub("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "parents get the same permission";
  for (int n = 0; n < kPartitions; ++n) {
    // Partitions are numbered 0 to kPartitions - 1; the next check proves no extra one is made.
    EXPECT_TRUE(std::filesystem::exists(StorePartitionPath(folder_, n))) << n;
  }
  EXPECT_FALSE(std::filesystem::exists(StorePartitionPath(folder_, kPartitions)));
  EXPECT_EQ(e->Counters().numDocsStored, 0u);
  EXPECT_EQ(e->NumDocsIndexed(), 0u);
  EXPECT_THAT(e->GetDBAllIds(), IsEmpty());
}

TEST_P(EngineStoreTest, DocumentsComeBackInANewEngine) {
  const std::vector<std::string> ids = {"doc-a", "doc-b", "doc-c", "doc-d"};
  {
    auto e = Start();
    e->Index("doc-a", Doc("alpha beta"));
    e->Index("doc-b", Doc("beta gamma"));
    e->Index("doc-c", Doc("gamma alpha"));
    e->Index("doc-d", Doc("delta"));
    e->Flush();
    EXPECT_EQ(e->Counters().numDocsStored, 4u);
    e->Close();
  }
  // A new engine on the same folder: everything it holds has to come from the store.
  auto e = Start();
  // Reloaded during Init: indexed again, counted as stored, not written again.
  EXPECT_EQ(e->NumDocsIndexed(), 4u);
  EXPECT_EQ(e->Counters().numDocsStored, 4u);
  e->Flush();
  EXPECT_THAT(Find(*e, "alpha"), ElementsAre("doc-a", "doc-c"));
  EXPECT_THAT(Find(*e, "gamma"), ElementsAre("doc-b", "doc-c"));
  // Both id listings walk the partitions in order, hence ByPartition rather than plain sorted
  // order.
  EXPECT_EQ(e->GetDBAllIds(), ByPartition(ids));
  EXPECT_EQ(e->GetAllDocIds(), ByPartition(ids));
  for (const std::string& id : ids) EXPECT_TRUE(e->HasDocDB(id)) << id;

  std::vector<std::string> docsId;
  std::vector<types::DocData> docsData;
  e->GetDBAllDocs(&docsId, &docsData);
  EXPECT_EQ(docsId, ByPartition(ids));
  ASSERT_EQ(docsData.size(), docsId.size());
  for (size_t i = 0; i < docsId.size(); ++i) {
    // Maps each id back to the content it was indexed with above.
    const std::string want = docsId[i] == "doc-a"   ? "alpha beta"
                             : docsId[i] == "doc-b" ? "beta gamma"
                             : docsId[i] == "doc-c" ? "gamma alpha"
                                                    : "delta";
    EXPECT_EQ(docsData[i].Content, want) << docsId[i];
  }
}

TEST_P(EngineStoreTest, EveryFieldOfTheDocumentIsKept) {
  types::DocData doc;
  doc.Content = "text";
  doc.Attri = {{"title", "T"}, {"n", 3}};
  doc.Tokens = {{"tok", {1, 5}}};
  doc.Labels = {"label"};
  doc.Fields = {1.5, "x", true};
  {
    auto e = Start();
    e->Index("id", doc);
    e->Close();
  }
  auto e = Start();
  std::vector<std::string> docsId;
  std::vector<types::DocData> docsData;
  e->GetDBAllDocs(&docsId, &docsData);
  ASSERT_THAT(docsId, ElementsAre("id"));
  const types::DocData& got = docsData[0];
  EXPECT_EQ(got.Content, doc.Content);
  EXPECT_EQ(got.Attri, doc.Attri);
  ASSERT_EQ(got.Tokens.size(), 1u);
  EXPECT_EQ(got.Tokens[0].Text, "tok");
  EXPECT_EQ(got.Tokens[0].Locations, (types::Locations{1, 5}));
  EXPECT_EQ(got.Labels, doc.Labels);
  EXPECT_EQ(got.Fields, doc.Fields);
}

// Two Index calls for one id: the store and the index must both end up with the second version
// only.
TEST_P(EngineStoreTest, SameIdTwiceKeepsTheSecond) {
  {
    auto e = Start();
    e->Index("same", Doc("first version"));
    e->Index("same", Doc("second version"));
    e->Close();
  }
  auto e = Start();
  std::vector<std::string> docsId;
  std::vector<types::DocData> docsData;
  e->GetDBAllDocs(&docsId, &docsData);
  ASSERT_THAT(docsId, ElementsAre("same"));
  EXPECT_EQ(docsData[0].Content, "second version");
  e->Flush();
  EXPECT_THAT(Find(*e, "second"), ElementsAre("same"));
  EXPECT_THAT(Find(*e, "first"), IsEmpty());
}

TEST_P(EngineStoreTest, RemovalRightAfterIndexSurvivesRestart) {
  {
    auto e = Start();
    for (int i = 0; i < 20; ++i) {
      const std::string id = "doc" + std::to_string(i);
      e->Index(id, Doc("word " + id));
      // Even i: doc0, doc2, …, doc18 are removed right after being indexed, leaving the ten odd
      // ids.
      if (i % 2 == 0) e->RemoveDoc(id);  // no flush between: order must hold
    }
    e->Close();
  }
  auto e = Start();
  e->Flush();
  std::vector<std::string> want;
  for (int i = 1; i < 20; i += 2) want.push_back("doc" + std::to_string(i));
  EXPECT_EQ(e->GetDBAllIds(), ByPartition(want));
  EXPECT_FALSE(e->HasDocDB("doc0"));
  EXPECT_TRUE(e->HasDocDB("doc1"));
  // The expected list is sorted in string order (doc1, doc11, …, doc19, doc3, …) to compare with
  // what Find returns.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Find(*e, "word"), want);
}

// The id "0" must not reach the store, whether indexed plainly, indexed with the third argument
// set to true, or removed.
TEST_P(EngineStoreTest, ReservedIdIsNeverWritten) {
  {
    auto e = Start();
    e->Index("0", Doc("not a document"));
    e->Index("0", Doc("force only"), true);
    e->RemoveDoc("0");
    e->Index("kept", Doc("kept"));
    e->Close();
    // After Close only "kept" has been counted as stored.
    EXPECT_EQ(e->Counters().numDocsStored, 1u);
  }
  auto e = Start();
  EXPECT_THAT(e->GetDBAllIds(), ElementsAre("kept"));
  EXPECT_EQ(e->NumDocsIndexed(), 1u);
}

TEST_P(EngineStoreTest, CorruptValueIsSkippedOnReload) {
  std::filesystem::create_directories(folder_);
  std::string good;
  ASSERT_TRUE(store::EncodeDocData(Doc("intact text"), &good).ok());
  {
    // One Store handle reused: each partition is closed before the next is opened, which also
    // holds when "bad" and "good" hash to the same partition.
    std::unique_ptr<store::Store> s;
    ASSERT_TRUE(store::OpenStore(StorePartitionPath(folder_, PartitionOf("bad")), &s, GetParam()).ok());
    ASSERT_TRUE(s->Set("bad", "\xff\x00 not a record").ok());
    s->Close();
    ASSERT_TRUE(store::OpenStore(StorePartitionPath(folder_, PartitionOf("good")), &s, GetParam()).ok());
    ASSERT_TRUE(s->Set("good", good).ok());
    s->Close();
  }
  auto e = Start();
  // Only "good" decodes, so only it is indexed again on reload.
  EXPECT_EQ(e->NumDocsIndexed(), 1u);
  e->Flush();
  EXPECT_THAT(Find(*e, "intact"), ElementsAre("good"));

  ::testing::internal::CaptureStderr();
  std::vector<std::string> docsId;
  std::vector<types::DocData> docsData;
  e->GetDBAllDocs(&docsId, &docsData);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(docsId, UnorderedElementsAre("bad", "good"));
  // GetDBAllDocs returns an entry for the undecodable value too, so docsId and docsData stay
  // aligned index by index.
  EXPECT_EQ(docsData.size(), 2u) << "a value that does not decode keeps its place";
  EXPECT_THAT(log, HasSubstr(" dec.decode:  decode DocData: "));
}

// Three threads index 30 documents each and remove every third (i = 0, 3, …, 27), so 20 per thread
// and 60 in all must remain after a restart.
TEST_P(EngineStoreTest, ConcurrentIndexAndRemove) {
  constexpr int kThreads = 3;
  constexpr int kDocs = 30;
  {
    auto e = Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kDocs; ++i) {
          const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
          e->Index(id, Doc("shared " + id));
          if (i % 3 == 0) e->RemoveDoc(id);
          // The result is not checked; the call only makes reads run alongside the writes and
          // removals of the other threads.
          e->HasDocDB(id);
        }
      });
    }
    for (auto& t : threads) t.join();
    e->Close();
  }
  auto e = Start();
  std::vector<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kDocs; ++i) {
      if (i % 3 != 0) want.push_back("t" + std::to_string(t) + "-" + std::to_string(i));
    }
  }
  EXPECT_EQ(e->GetDBAllIds(), ByPartition(want));
  EXPECT_EQ(e->NumDocsIndexed(), want.size());
}

// Ids the single-file kind's tree cannot take as keys (empty, longer than
// 511 bytes) used to be dropped by it while Index returned as if stored.
TEST_P(EngineStoreTest, IdsOfAnyLengthComeBackAfterARestart) {
  // Covers an empty id and lengths on both sides of 511 bytes, plus one far longer.
  const std::vector<std::string> ids = {"", std::string(511, 'a'), std::string(512, 'b'),
                                        std::string(5000, 'c'), "short"};
  {
    auto e = Start();
    ::testing::internal::CaptureStderr();
    // Each id gets a word of its own (word0, word511, word512, word5000, word5), so each Find
    // below must return exactly that id.
    for (const std::string& id : ids) e->Index(id, Doc("word" + std::to_string(id.size())));
    e->Close();
    // "not stored" in the log would mean an id was dropped at write time.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("not stored")));
  }
  auto e = Start();
  EXPECT_EQ(e->NumDocsIndexed(), ids.size());
  // The empty id sorts first within its partition.
  EXPECT_EQ(e->GetDBAllIds(), ByPartition(ids));
  for (const std::string& id : ids) EXPECT_TRUE(e->HasDocDB(id)) << id.size();
  e->Flush();
  for (const std::string& id : ids) {
    EXPECT_THAT(Find(*e, "word" + std::to_string(id.size())), ElementsAre(id)) << id.size();
  }
}

// A stored value that throws in the decoder or nests deeper than the stack
// allows used to abort every restart; it is skipped and logged, the rest
// is indexed, and GetDBAllDocs keeps going.
TEST_P(EngineStoreTest, HostileValuesAreSkippedAndLoggedOnReload) {
  std::filesystem::create_directories(folder_);
  // Written raw through the store, bypassing EncodeDocData.
  const std::string huge_array("\x9b\x80\x00\x00\x00\x00\x00\x00\x00", 9);  // 2^63 entries
  // 102401 bytes: 100 * 1024 copies of one byte followed by a zero byte.
  const std::string deep = std::string(100 * 1024, '\x81') + std::string(1, '\0');
  std::string good;
  ASSERT_TRUE(store::EncodeDocData(Doc("intact text"), &good).ok());
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"huge", huge_array}, {"deep", deep}, {"good", good}};
  // Each pair goes straight into the partition its id hashes to, closing the store before the next
  // is opened.
  for (const auto& [id, value] : pairs) {
    std::unique_ptr<store::Store> s;
    ASSERT_TRUE(store::OpenStore(StorePartitionPath(folder_, PartitionOf(id)), &s, GetParam()).ok());
    ASSERT_TRUE(s->Set(id, value).ok());
    s->Close();
  }
  ::testing::internal::CaptureStderr();
  auto e = Start();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(e->NumDocsIndexed(), 1u);
  int skipped = 0;
  // Sums the count after every " documents, skipped " in the log, since partitions can report
  // separately: for example "skipped 1" twice, or "skipped 2" once, both give 2; atoi reads only
  // the leading digits, and at + 1 moves the search past the match just read.
  for (size_t at = log.find(" documents, skipped "); at != std::string::npos;
       at = log.find(" documents, skipped ", at + 1)) {
    skipped += std::atoi(log.c_str() + at + std::strlen(" documents, skipped "));
  }
  EXPECT_EQ(skipped, 2) << log;
  // The skip message names the partition path, which starts with folder_ + "/vorl.".
  EXPECT_THAT(log, HasSubstr("Store " + folder_ + "/vorl."));
  e->Flush();
  EXPECT_THAT(Find(*e, "intact"), ElementsAre("good"));

  ::testing::internal::CaptureStderr();
  std::vector<std::string> docsId;
  std::vector<types::DocData> docsData;
  e->GetDBAllDocs(&docsId, &docsData);
  log = ::testing::internal::GetCapturedStderr();
  // As in CorruptValueIsSkippedOnReload, all three ids are listed even though only one decodes.
  EXPECT_THAT(docsId, UnorderedElementsAre("huge", "deep", "good"));
  EXPECT_EQ(docsData.size(), 3u);
  EXPECT_THAT(log, HasSubstr("nested too deep"));
  EXPECT_THAT(log, HasSubstr("length beyond the value's end"));
}

// The name generator makes the kind the suffix of each test name, e.g.
// AllKinds/EngineStoreTest.X/bolt.
INSTANTIATE_TEST_SUITE_P(AllKinds, EngineStoreTest, testing::Values("ldb", "bg", "bolt"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// What each kind leaves at a partition's path tells which kind was opened.
std::string KindOnDisk(const std::string& path) {
  // The single-file kind is a plain file; the folder kinds are told apart by their files, checking
  // OPTIONS- first since a RocksDB folder also has a CURRENT file.
  if (std::filesystem::is_regular_file(path)) return "bolt";
  for (auto& e : std::filesystem::directory_iterator(path)) {
    if (e.path().filename().string().rfind("OPTIONS-", 0) == 0) return "bg";
  }
  return std::filesystem::exists(path + "/CURRENT") ? "ldb" : "unknown";
}

TEST(EngineStore, KindComesFromOptionThenEnvironmentThenDefault) {
  struct Case {
    const char* option;
    const char* env;  // nullptr: unset
    const char* want;
  };
  // The first case falls back to the default, the second shows the option winning over the
  // environment, the last two show the environment used when the option is empty.
  const Case cases[] = {{"", nullptr, "ldb"}, {"bolt", "bg", "bolt"}, {"", "bg", "bg"}, {"", "bolt", "bolt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("option=") + c.option + " env=" + (c.env ? c.env : "(unset)"));
    // Set before the engine starts; restored at the end of each iteration when env is destroyed.
    ScopedEnv env(c.env);
    // A fresh folder per case so no earlier kind is found on disk.
    TempDir dir;
    auto e = testing_util::StartEngine(StoreOpts(dir.Sub("idx"), c.option));
    for (int n = 0; n < kPartitions; ++n) EXPECT_EQ(KindOnDisk(StorePartitionPath(dir.Sub("idx"), n)), c.want);
  }
}

TEST(EngineStore, WithoutStoresTheQueriesAnswerEmpty) {
  types::EngineOpts o = testing_util::SmallOpts(2);
  o.NotUseZem = true;
  auto e = testing_util::StartEngine(o);
  e->Index("a", Doc("text"));
  e->Flush();
  EXPECT_FALSE(e->HasDocDB("a"));
  EXPECT_THAT(e->GetDBAllIds(), IsEmpty());
  EXPECT_THAT(e->GetAllDocIds(), IsEmpty());
  // Filled with stale entries to show the call clears its outputs rather than appending.
  std::vector<std::string> docsId = {"stale"};
  std::vector<types::DocData> docsData(1);
  e->GetDBAllDocs(&docsId, &docsData);
  EXPECT_THAT(docsId, IsEmpty());
  EXPECT_THAT(docsData, IsEmpty());
}

TEST(EngineStore, MissingKeyOfTheBgKindIsLogged) {
  TempDir dir;
  auto e = testing_util::StartEngine(StoreOpts(dir.Sub("idx"), "bg"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(e->HasDocDB("missing"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The "bg" kind logs a failed lookup of a missing key; this checks the exact message.
  EXPECT_THAT(log, HasSubstr(" engine.dbs[shard].Has(b[0:length]):  Key not found\n"));
}

// Negative counts and capacities used to abort at start or hang Index and
// Search; they take their defaults now and the engine works.
TEST(EngineStore, NegativeCountsAndCapacitiesStillGiveAWorkingEngine) {
  TempDir dir;
  // Every count and capacity below is negative; the engine must replace each with its default.
  types::EngineOpts o = StoreOpts(dir.Sub("idx"), "ldb");
  o.NumShards = -1;
  o.StoreShards = -1;
  o.NumZemThreads = -1;
  o.IndexerBufLen = -1;
  o.NumIndexerThreads = -1;
  o.RankerBufLen = -1;
  o.NumRankerThreads = -1;
  ::testing::internal::CaptureStderr();
  {
    auto e = testing_util::StartEngine(o);
    e->Index("a", Doc("hello world"));
    e->Flush();
    EXPECT_THAT(Find(*e, "hello"), ElementsAre("a"));
    e->Close();
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("EngineOpts.NumShards -1 is below 1; using 8"));
  EXPECT_THAT(log, HasSubstr("EngineOpts.StoreShards -1 is below 1; using 8"));
  // Eight partitions on disk confirm that StoreShards took its default of 8.
  for (int n = 0; n < 8; ++n) EXPECT_TRUE(std::filesystem::exists(StorePartitionPath(dir.Sub("idx"), n))) << n;
}

// The whole content of `path`.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the file byte for byte; an unreadable path gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream truncates the file, writes the bytes and is closed when the statement
  // ends.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Engines on one partition (so every document lands in the damaged file).
types::EngineOpts OnePartition(const std::string& folder, const std::string& kind) {
  types::EngineOpts o = StoreOpts(folder, kind);
  // With one partition every document sits in partition 0, the one the tests damage.
  o.StoreShards = 1;
  return o;
}

// The word "number<i>" differs from document to document, so a content mix-up is caught.
std::string Content(int i) { return "text number" + std::to_string(i) + " of the document"; }

// Writes `n` documents "d<i>" into one partition and closes the engine.
void WriteDocs(const std::string& folder, const std::string& kind, int n) {
  auto e = testing_util::StartEngine(OnePartition(folder, kind));
  for (int i = 0; i < n; ++i) e->Index("d" + std::to_string(i), Doc(Content(i)));
  e->Close();
}

// Starts an engine on `folder` and checks what came back: only documents
// that were written, each with its own content. Returns how many came back
// and, in *log, what the engine logged while starting.
size_t ReloadAndCheck(const std::string& folder, const std::string& kind, std::string* log) {
  ::testing::internal::CaptureStderr();
  // Starting the engine reloads the store, so the captured log holds the reload's messages.
  auto e = testing_util::StartEngine(OnePartition(folder, kind));
  *log = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> docsId;
  std::vector<types::DocData> docsData;
  ::testing::internal::CaptureStderr();
  // Its decode messages are captured and thrown away; only the return values matter here.
  e->GetDBAllDocs(&docsId, &docsData);
  ::testing::internal::GetCapturedStderr();
  size_t good = 0;
  for (size_t i = 0; i < docsId.size(); ++i) {
    const std::string& id = docsId[i];
    // "d12" gives 12; an id not starting with 'd', or just "d", gives -1, and the next line also
    // rejects ids such as "d12x" that atoi would read as 12.
    const int n = id.size() > 1 && id[0] == 'd' ? std::atoi(id.c_str() + 1) : -1;
    EXPECT_TRUE(n >= 0 && "d" + std::to_string(n) == id) << "a document never written: " << id;
    // For n = -1 the expected content cannot match, so an unknown id is never counted as intact.
    if (docsData[i].Content == Content(n)) ++good;
  }
  // Every document the engine indexed on reload must be one of the intact ones counted here.
  EXPECT_EQ(e->NumDocsIndexed(), good) << "every reloaded document is intact";
  return good;
}

// A damaged log in a folder kind: what is intact comes back and the log
// says that records were skipped (it used to bring back fewer documents in
// silence).
TEST(EngineStore, DamagedLogOfAFolderKindIsReported) {
  for (const char* kind : {"ldb", "bg"}) {
    SCOPED_TRACE(kind);
#if VORL_TEST_TSAN
    if (std::string(kind) == "bg") continue;  // uninstrumented RocksDB
#endif
    TempDir dir;
    const std::string folder = dir.Sub("idx");
    constexpr int kDocs = 300;
    WriteDocs(folder, kind, kDocs);
    std::string log_file;
    // Picks a write-ahead log file larger than 4096 bytes, the one that still holds the 300
    // documents.
    for (auto& f : std::filesystem::directory_iterator(StorePartitionPath(folder, 0))) {
      if (f.path().extension() == ".log" && std::filesystem::file_size(f.path()) > 4096) log_file = f.path();
    }
    ASSERT_FALSE(log_file.empty()) << "the documents are still in the write-ahead log";
    std::string bytes = ReadFile(log_file);
    // Overwrites 64 bytes a third of the way in, so records before that point survive and some
    // after it are lost.
    bytes.replace(bytes.size() / 3, 64, std::string(64, '\x5a'));
    WriteFile(log_file, bytes);

    std::string log;
    const size_t back = ReloadAndCheck(folder, kind, &log);
    // Some documents are lost and some come back, which the log must report.
    EXPECT_LT(back, static_cast<size_t>(kDocs));
    EXPECT_GT(back, 0u);
    EXPECT_THAT(log, HasSubstr("Store " + StorePartitionPath(folder, 0) + ": damage found while opening: "));
  }
}

// A single-file partition with bytes overwritten, at many places in turn:
// never a signal, never a document that was not written, and whenever
// documents are missing the log says what was skipped; where the damage is
// in the tree itself, the open fails (the engine then stops with the fatal
// open message, see the next test).
TEST(EngineStore, OverwrittenBytesInTheSingleFileKind) {
  TempDir dir;
  const std::string clean = dir.Sub("clean");
  constexpr int kDocs = 60;
  WriteDocs(clean, "bolt", kDocs);
  // The undamaged file; each offset below works on its own copy in its own folder.
  const std::string original = ReadFile(StorePartitionPath(clean, 0));
  int intact = 0, reported = 0, refused = 0;
  // Starts 8192 bytes in and steps 448 bytes at a time (8192, 8640, 9088, …) while a full 64-byte
  // block still fits.
  for (size_t at = 2 * 4096; at + 64 <= original.size(); at += 448) {
    SCOPED_TRACE("64 bytes overwritten at " + std::to_string(at));
    const std::string folder = dir.Sub("at" + std::to_string(at));
    std::filesystem::create_directories(folder);
    std::string bytes = original;
    bytes.replace(at, 64, std::string(64, '\xa7'));
    WriteFile(StorePartitionPath(folder, 0), bytes);
    {
      std::unique_ptr<store::Store> s;
      // Opening the copy directly first: a copy the store refuses would make the engine exit, so
      // it is counted and skipped.
      if (!store::OpenStore(StorePartitionPath(folder, 0), &s, "bolt").ok()) {
        ++refused;
        continue;
      }
    }
    std::string log;
    const size_t back = ReloadAndCheck(folder, "bolt", &log);
    // Anything short of all 60 documents must be reported in the reload log with the number that
    // came back.
    if (back == kDocs) {
      ++intact;
    } else {
      EXPECT_THAT(log, HasSubstr("Store " + StorePartitionPath(folder, 0) + ": reloaded " +
                                 std::to_string(back) + " documents, skipped "));
      ++reported;
    }
  }
  // The sweep reaches free pages, values and the tree itself.
  EXPECT_GT(intact, 0);
  EXPECT_GT(reported, 0);
  EXPECT_GT(refused, 0);
}

// A single-file partition cut short used to die of SIGBUS in the reload.
TEST(EngineStoreDeathTest, SingleFilePartitionCutShortIsFatalNotASignal) {
  TempDir dir;
  const std::string folder = dir.Sub("idx");
  WriteDocs(folder, "bolt", 200);
  const std::string path = StorePartitionPath(folder, 0);
  // Halving the file leaves its header and first pages but cuts off the rest.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  // The engine starts in a child process; it must exit with code 1 and the fatal open message, not
  // die of a signal.
  EXPECT_EXIT(testing_util::StartEngine(OnePartition(folder, "bolt")), testing::ExitedWithCode(1),
              "Unable to open database " + path + ": open " + path + ": file is cut short");
}

TEST(EngineStoreDeathTest, UnknownKindIsFatal) {
  TempDir dir;
  // An empty kind option defers to the environment, which names a kind that does not exist.
  ScopedEnv env("xyz");
  const std::string folder = dir.Sub("idx");
  // The expected message is a regular expression, hence the escaped dot in the partition path.
  EXPECT_EXIT(testing_util::StartEngine(StoreOpts(folder, "")), testing::ExitedWithCode(1),
              "Unable to open database " + folder + "/vorl\\.0: unsupported store engine: xyz\n");
}

TEST(EngineStoreDeathTest, FolderThatCannotBeMadeIsFatal) {
  TempDir dir;
  const std::string file = dir.Sub("plain");
  // A plain file where a parent folder would have to be, so the engine's folder cannot be created.
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EXIT(testing_util::StartEngine(StoreOpts(file + "/idx", "ldb")), testing::ExitedWithCode(1),
              "Can not create directory: " + file + "/idx ; mkdir " + file + ": Not a directory\n");
}

}  // namespace
}  // namespace vorl::engine
