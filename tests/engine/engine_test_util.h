// Helpers shared by the engine tests: a tiny dictionary, small engines and a
// thread count.
#ifndef VORL_TESTS_ENGINE_ENGINE_TEST_UTIL_H_
#define VORL_TESTS_ENGINE_ENGINE_TEST_UTIL_H_

#include <unistd.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "vorl/engine.h"
#include "vorl/options.h"
#include "vorl/index.h"
#include "vorl/search_response.h"

namespace vorl::engine::testing_util {

// A dictionary of a few words, written once per process.
inline const std::string& TestDictionary() {
  static const std::string path = [] {
    return vorl::test::ScratchFile("engine_test_dictionary.txt",
                                      "中国 1000 ns\n人民 800 n\n中国人 300 n\n银行 500 n\n人 2000 n\n民 300 n\n"
                                      "国 1000 n\n中 1000 n\n银 100 n\n行 800 n\n");
  }();
  return path;
}

// Options of a small, quick engine: few shards and threads.
inline types::EngineOpts SmallOpts(int shards = 3) {
  types::EngineOpts o;
  o.ZemDict = TestDictionary();
  o.NumShards = shards;
  o.NumZemThreads = 2;
  o.IndexerBufLen = 2;
  o.NumIndexerThreads = 1;
  o.RankerBufLen = 2;
  o.NumRankerThreads = 1;
  return o;
}

inline std::unique_ptr<Engine> StartEngine(types::EngineOpts opts) {
  auto e = std::make_unique<Engine>();
  e->Init(std::move(opts));
  return e;
}

// Number of threads of this process.
inline int ThreadCount();

// ThreadCount() once the runtime's own helper threads are up (a sanitizer
// starts one at the first thread creation).
inline int ThreadBaseline() {
  std::thread([] {}).join();
  return ThreadCount();
}

inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

inline types::DocData Doc(std::string content) {
  types::DocData d;
  d.Content = std::move(content);
  return d;
}

// Keywords of a DocIndex as text -> starts.
inline std::map<std::string, types::Locations> KeywordMap(const types::DocIndex& doc) {
  std::map<std::string, types::Locations> out;
  for (const types::KeywordIndex& k : doc.Keywords) {
    EXPECT_EQ(k.Frequency, static_cast<float>(k.Starts.size())) << k.Text;
    EXPECT_TRUE(out.emplace(k.Text, k.Starts).second) << "duplicate keyword " << k.Text;
  }
  return out;
}

// Ids of a ScoredDocs / ScoredIDs list, in order.
template <typename List>
std::vector<std::string> Ids(const List& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.DocId);
  return out;
}

// A search request for `text`, ranked with `opts` (none: the engine's own).
inline types::SearchReq Query(std::string text, std::shared_ptr<const types::RankOpts> opts = nullptr) {
  types::SearchReq r;
  r.Text = std::move(text);
  r.RankOpts = std::move(opts);
  return r;
}

// Ids whose documents a search for `text` finds, sorted.
inline std::vector<std::string> Find(Engine& e, const std::string& text) {
  std::vector<std::string> ids = Ids(e.SearchDoc(Query(text)).Docs);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vorl::engine::testing_util

#endif  // VORL_TESTS_ENGINE_ENGINE_TEST_UTIL_H_
