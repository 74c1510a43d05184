// ZemMode: a query that is one dictionary word finds the documents holding
// that word, whole or inside a longer word whose sub-words the search-mode
// cut lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_impl.h"
#include "vorl/engine.h"
#include "engine_test_util.h"

namespace vorl::engine {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing_util::Doc;
using testing_util::Ids;
using testing_util::SmallOpts;
using testing_util::StartEngine;

// A dictionary file that lives as long as the test.
class KitchenDictionary {
 public:
  KitchenDictionary() : path_(::testing::TempDir() + std::to_string(::getpid()) + "_zem_mode_dictionary.txt") {
    std::ofstream out(path_, std::ios::binary);
    out << "厨房 500 n\n厨 50 n\n房 300 n\n装修 400 v\n装 100 v\n修 100 v\n油烟机 200 n\n"
           "油烟 100 n\n油 300 n\n烟 200 n\n机 400 n\n抽油烟机 150 n\n抽 100 v\n清洗 300 v\n";
  }
  ~KitchenDictionary() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> Find(Engine* e, const std::string& text) {
  types::SearchReq r;
  r.Text = text;
  return Ids(e->SearchDoc(r).Docs);
}

TEST(ZemModeTest, OneWordQueriesFindTheirDocuments) {
  KitchenDictionary dict;
  types::EngineOpts o = SmallOpts();
  o.ZemDict = dict.path();
  o.ZemMode = true;
  auto e = StartEngine(o);
  e->Index("kitchen", Doc("厨房"));            // the whole text is the word
  e->Index("renovation", Doc("厨房装修"));
  e->Index("hood", Doc("油烟机"));
  e->Index("cleaning", Doc("清洗抽油烟机"));   // inside a longer word
  e->Index("other", Doc("装修房"));
  e->Flush();
  EXPECT_THAT(Find(e.get(), "厨房"), UnorderedElementsAre("kitchen", "renovation"));
  EXPECT_THAT(Find(e.get(), "油烟机"), UnorderedElementsAre("hood", "cleaning"));
  EXPECT_THAT(Find(e.get(), "油烟"), UnorderedElementsAre("hood", "cleaning"));
  EXPECT_THAT(Find(e.get(), "装修"), UnorderedElementsAre("renovation", "other"));
  EXPECT_THAT(Find(e.get(), "抽油烟机"), UnorderedElementsAre("cleaning"));
  EXPECT_THAT(Find(e.get(), "厨房装修"), UnorderedElementsAre("renovation"));
  EXPECT_THAT(Find(e.get(), "卧室"), IsEmpty());
  // The document keeps its word and gains the listed sub-words at its start.
  const auto doc = EngineAccess::Impl(*e).TEST_BuildDocIndex("x", Doc("清洗抽油烟机"));
  const auto keywords = testing_util::KeywordMap(*doc);
  EXPECT_EQ(keywords.at("抽油烟机"), types::Locations{6});
  EXPECT_EQ(keywords.at("油烟机"), types::Locations{6});
  EXPECT_EQ(keywords.at("油烟"), types::Locations{6});
  EXPECT_EQ(doc->TokenLen, 2);  // the words of the cut, not the sub-words
}

// Without ZemMode the cut and the answers are as before.
TEST(ZemModeTest, OffKeepsWholeWordsOnly) {
  KitchenDictionary dict;
  types::EngineOpts o = SmallOpts();
  o.ZemDict = dict.path();
  auto e = StartEngine(o);
  e->Index("hood", Doc("油烟机"));
  e->Index("cleaning", Doc("清洗抽油烟机"));
  e->Flush();
  EXPECT_THAT(Find(e.get(), "油烟机"), UnorderedElementsAre("hood"));
  EXPECT_THAT(Find(e.get(), "油烟"), IsEmpty());
}

}  // namespace
}  // namespace vorl::engine
