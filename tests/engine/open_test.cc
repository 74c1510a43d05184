// Engine::Open: what goes wrong at start comes back as a Status, the engine
// pointer stays untouched and the process lives on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine_test_util.h"
#include "testing/capture_log.h"
#include "testing/temp_dir.h"
#include "vorl/engine.h"
#include "vorl/log.h"

namespace vorl::engine {
namespace {

using testing_util::Doc;
using testing_util::SmallOpts;

// Each case names one start failure. `change` breaks the small engine's options, and `expected`
// accepts only the Status kind that failure should give.
struct OpenCase {
  const char* name;
  // Changes the small engine's options; `dir` is a fresh folder.
  std::function<void(types::EngineOpts*, const vorl::test::TempDir& dir)> change;
  std::function<bool(const Status&)> expected;
};

// Every case gets a fresh folder and fresh SmallOpts, so no case sees another's files. Open must
// return the expected kind with a non-empty message and leave the engine pointer null.
TEST(EngineOpen, StartFailuresComeBackAsStatus) {
  const OpenCase cases[] = {
      {"missing dictionary", [](types::EngineOpts* o, const auto& dir) { o->ZemDict = dir.Path("none.txt"); },
       [](const Status& s) { return s.IsNotFound(); }},
      {"dictionary is a folder", [](types::EngineOpts* o, const auto& dir) { o->ZemDict = dir.path(); },
       [](const Status& s) { return s.IsIOError(); }},
      {"missing stop-token file",
       [](types::EngineOpts* o, const auto& dir) { o->StopTokenFile = dir.Path("stop.txt"); },
       [](const Status& s) { return s.IsNotFound(); }},
      {"negative shard count", [](types::EngineOpts* o, const auto&) { o->NumShards = -1; },
       [](const Status& s) { return s.IsInvalidArgument(); }},
      {"negative queue length", [](types::EngineOpts* o, const auto&) { o->IndexerBufLen = -3; },
       [](const Status& s) { return s.IsInvalidArgument(); }},
      {"unknown store kind",
       [](types::EngineOpts* o, const auto& dir) {
         // A store kind the engine does not know must be reported as NotSupported, not as an I/O
         // error.
         o->UseStore = true;
         o->StoreFolder = dir.Path("store");
         o->StoreEngine = "xyz";
       },
       [](const Status& s) { return s.IsNotSupported(); }},
      {"store folder below a file",
       [](types::EngineOpts* o, const auto& dir) {
         // The plain file "file" makes "file/store" a path below a file, so the store folder
         // cannot be made and Open reports IOError.
         dir.Write("file", "x");
         o->UseStore = true;
         o->StoreFolder = dir.Path("file/store");
       },
       [](const Status& s) { return s.IsIOError(); }},
      {"damaged single-file store",
       [](types::EngineOpts* o, const auto& dir) {
         // Fills store/vorl.0 with 5000 bytes of 0x7f before Open. With the bolt kind and one
         // store shard, Open must report this as Corruption.
         dir.MakeDir("store");
         dir.Write("store/vorl.0", std::string(5000, '\x7f'));
         o->UseStore = true;
         o->StoreFolder = dir.Path("store");
         o->StoreEngine = "bolt";
         o->StoreShards = 1;
       },
       [](const Status& s) { return s.IsCorruption(); }},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    vorl::test::TempDir dir;
    types::EngineOpts options = SmallOpts();
    c.change(&options, dir);
    std::unique_ptr<Engine> engine;
    Status s;
    vorl::test::CaptureLog log;  // expected complaints stay out of the test output
    s = Engine::Open(options, &engine);
    EXPECT_TRUE(c.expected(s)) << s.ToString();
    EXPECT_FALSE(s.message().empty());
    // Even when Open fails, the caller's pointer is left as it was.
    EXPECT_EQ(engine, nullptr);
  }
}

// This is the success path: Open returns ok and an engine that works at once. Flush makes the
// indexed document visible before the search for the dictionary word "银行".
TEST(EngineOpen, OpensAWorkingEngine) {
  std::unique_ptr<Engine> engine;
  Status s = Engine::Open(SmallOpts(), &engine);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_NE(engine, nullptr);
  engine->Index("a", Doc("中国人民银行"));
  engine->Flush();
  types::SearchReq req;
  req.Text = "银行";
  const types::SearchDoc hits = engine->SearchDoc(req);
  ASSERT_EQ(hits.Docs.size(), 1u);
  EXPECT_EQ(hits.Docs[0].DocId, "a");
}

TEST(EngineOpen, ADamagedStorePartitionIsReportedNotFatal) {
  // The same folder opened twice by the folder kinds: the second open finds
  // it locked, which Init would end the process for.
  for (const char* kind : {"ldb", "bg"}) {
    SCOPED_TRACE(kind);
    vorl::test::TempDir dir;
    types::EngineOpts options = SmallOpts();
    options.UseStore = true;
    options.StoreFolder = dir.Path("store");
    options.StoreEngine = kind;
    options.StoreShards = 2;
    // `first` lives until the end of each loop pass and keeps holding the folder while `second`
    // opens. It is destroyed before the next kind gets its own folder.
    std::unique_ptr<Engine> first, second;
    ASSERT_TRUE(Engine::Open(options, &first).ok());
    // The capture starts after the first Open, so only the failing second Open's complaints are
    // kept out of the test output.
    vorl::test::CaptureLog log;
    Status s = Engine::Open(options, &second);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(second, nullptr);
  }
}

}  // namespace
}  // namespace vorl::engine
