// The search pipeline: fan-out, lookup and rank workers, merge, order,
// window, the unordered and counting roads, and the deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "vorl/engine.h"
#include "vorl/scoring_criteria.h"
#include "vorl/search_response.h"
#include "engine_test_util.h"
#include "hash/murmur.h"

namespace vorl::engine {
namespace {

using testing_util::Query;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing_util::Doc;
using testing_util::Ids;
using testing_util::SmallOpts;
using testing_util::StartEngine;

// Scores a document by its Fields["score"], so tests fix the order.
class FieldScore : public types::ScoringCriteria {
 public:
  std::vector<float> Score(const types::IndexedDoc&, const types::Value& fields) const override {
    return {fields.value("score", 0.0f)};
  }
};

// FieldScore that takes its time on documents marked "slow".
class SlowFieldScore : public FieldScore {
 public:
  std::vector<float> Score(const types::IndexedDoc& doc, const types::Value& fields) const override {
    if (fields.value("slow", false)) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return FieldScore::Score(doc, fields);
  }
};

std::shared_ptr<types::RankOpts> Opts(int offset, int max, bool reverse = false,
                                      std::shared_ptr<const types::ScoringCriteria> criterion = nullptr) {
  auto o = std::make_shared<types::RankOpts>();
  o->ScoringCriteria = std::move(criterion);
  o->OutputOffset = offset;
  o->MaxOutputs = max;
  o->ReverseOrder = reverse;
  return o;
}

// Eight documents holding "w" over three shards; the i-th scores 8 - i, so
// the best-first order is All(). The best five share shard 0, so a shard
// that shipped fewer than offset + max entries would leave holes in a
// window. "z" is in the best document only.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(false); }

  static std::string Content(int i) { return "text of document " + std::to_string(i); }

  // An id "d<i>..." whose document lands in `shard` of 3.
  static std::string IdInShard(int i, uint32_t shard) {
    for (int k = 0;; ++k) {
      std::string id = "d" + std::to_string(i) + "_" + std::to_string(k);
      if (hash::Sum32(id + Content(i)) % 3 == shard) return id;
    }
  }

  void Start(bool id_only, std::shared_ptr<types::RankOpts> def = nullptr) {
    engine_.reset();
    types::EngineOpts o = SmallOpts(3);
    o.NotUseZem = true;
    o.Using = 2;  // supplied tokens only
    o.IDOnly = id_only;
    o.DefRankOpts = def ? def : Opts(0, 0, false, std::make_shared<FieldScore>());
    engine_ = StartEngine(o);
    ids_.clear();
    for (int i = 0; i < 8; ++i) {
      ids_.push_back(IdInShard(i, i < 5 ? 0 : 1 + i % 2));
      types::DocData d = Doc(Content(i));
      d.Tokens = {{"w", {1}}};
      if (i == 0) d.Tokens.push_back({"z", {2}});
      d.Fields = {{"score", 8 - i}};
      d.Attri = {{"n", i}};
      engine_->Index(ids_[i], d);
    }
    engine_->Flush();
  }

  const std::vector<std::string>& All() const { return ids_; }
  // The ids at the given positions of All().
  std::vector<std::string> At(std::initializer_list<int> positions) const {
    std::vector<std::string> out;
    for (int p : positions) out.push_back(ids_[p]);
    return out;
  }

  std::unique_ptr<Engine> engine_;
  std::vector<std::string> ids_;
};

TEST_F(SearchTest, MergesShardsBestFirstWithStoredDocuments) {
  types::SearchResp r = engine_->Search(Query("w"));
  ASSERT_TRUE(std::holds_alternative<types::ScoredDocs>(r.Docs));
  const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
  EXPECT_EQ(Ids(docs), All());
  EXPECT_EQ(r.NumDocs, 8);
  EXPECT_FALSE(r.Timeout);
  EXPECT_THAT(r.Tokens, ElementsAre("w"));
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i].Content, Content(static_cast<int>(i)));
    EXPECT_EQ((*docs[i].Attri)["n"], static_cast<int>(i));
    EXPECT_THAT(docs[i].Scores, ElementsAre(8.0f - i));
  }
  EXPECT_THAT(Ids(engine_->SearchDoc(Query("z")).Docs), ElementsAreArray(At({0})));
}

TEST_F(SearchTest, WindowIsCutAfterTheMerge) {
  struct Case {
    int offset, max;
    bool reverse;
    std::vector<std::string> want;
  } cases[] = {
      {0, 0, false, All()},
      {1, 3, false, At({1, 2, 3})},  // shard 0 must ship its best 4
      {2, 0, false, At({2, 3, 4, 5, 6, 7})},
      {0, 5, false, At({0, 1, 2, 3, 4})},
      {3, 2, false, At({3, 4})},
      {7, 5, false, At({7})},
      {8, 0, false, {}},
      {20, 3, false, {}},
      {-2, 2, false, At({0, 1})},  // negative counts read as 0
      {0, 0, true, At({7, 6, 5, 4, 3, 2, 1, 0})},
      {1, 2, true, At({6, 5})},
      {4, 1, true, At({3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " max " << c.max << " reverse " << c.reverse);
    // No criterion in the request: the engine's default criterion scores.
    types::SearchDoc r = engine_->SearchDoc(Query("w", Opts(c.offset, c.max, c.reverse)));
    EXPECT_THAT(Ids(r.Docs), ElementsAreArray(c.want));
    EXPECT_EQ(r.NumDocs, 8);
  }
}

TEST_F(SearchTest, EngineDefaultWindowAppliesWhenRequestHasNone) {
  Start(false, Opts(0, 2, false, std::make_shared<FieldScore>()));
  EXPECT_THAT(Ids(engine_->SearchDoc(Query("w")).Docs), ElementsAreArray(At({0, 1})));
  // A request's own options replace the default window.
  EXPECT_THAT(Ids(engine_->SearchDoc(Query("w", Opts(0, 5))).Docs), ElementsAreArray(At({0, 1, 2, 3, 4})));
}

TEST_F(SearchTest, CountOnlyAndOrderlessSkipTheRanker) {
  types::SearchReq count = Query("w", Opts(1, 1));
  count.CountDocsOnly = true;
  types::SearchResp r = engine_->Search(count);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.Docs));
  EXPECT_EQ(r.NumDocs, 8);
  EXPECT_THAT(r.Tokens, ElementsAre("w"));

  types::SearchReq orderless = Query("w", Opts(1, 1));
  orderless.Orderless = true;
  r = engine_->Search(orderless);
  const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
  EXPECT_THAT(Ids(docs), ::testing::UnorderedElementsAreArray(All()));  // no window either
  EXPECT_EQ(r.NumDocs, 8);
  for (const types::ScoredDoc& d : docs) {
    EXPECT_THAT(d.Scores, IsEmpty());
    EXPECT_EQ(d.Content, "");
    EXPECT_TRUE(d.Attri->is_null());
  }
}

TEST_F(SearchTest, NothingFound) {
  for (const char* text : {"", "nothing"}) {
    types::SearchResp r = engine_->Search(Query(text));
    ASSERT_TRUE(std::holds_alternative<types::ScoredDocs>(r.Docs)) << text;
    EXPECT_THAT(std::get<types::ScoredDocs>(r.Docs), IsEmpty());
    EXPECT_EQ(r.NumDocs, 0);
    EXPECT_FALSE(r.Timeout);
  }
  EXPECT_THAT(engine_->Search(Query("")).Tokens, IsEmpty());
}

TEST_F(SearchTest, IdOnlyEngineAnswersWithIds) {
  Start(true);
  types::SearchResp r = engine_->Search(Query("w", Opts(0, 3)));
  ASSERT_TRUE(std::holds_alternative<types::ScoredIDs>(r.Docs));
  EXPECT_THAT(Ids(std::get<types::ScoredIDs>(r.Docs)), ElementsAreArray(At({0, 1, 2})));
  EXPECT_TRUE(std::holds_alternative<types::ScoredIDs>(engine_->Search(Query("nothing")).Docs));

  EXPECT_THAT(Ids(engine_->SearchID(Query("z")).Docs), ElementsAreArray(At({0})));
  // A call of the other kind gets an empty list but the full response.
  types::SearchDoc wrong = engine_->SearchDoc(Query("w"));
  EXPECT_THAT(wrong.Docs, IsEmpty());
  EXPECT_EQ(wrong.NumDocs, 8);
}

TEST_F(SearchTest, RemovedDocumentsAreNotFound) {
  engine_->RemoveDoc(ids_[0]);
  engine_->RemoveDoc(ids_[3]);
  engine_->Flush();
  types::SearchDoc r = engine_->SearchDoc(Query("w"));
  EXPECT_THAT(Ids(r.Docs), ElementsAreArray(At({1, 2, 4, 5, 6, 7})));
  EXPECT_EQ(r.NumDocs, 6);
  EXPECT_THAT(engine_->SearchDoc(Query("z")).Docs, IsEmpty());
}

TEST(SearchDeadlineTest, SlowShardIsLeftOutAfterTheDeadline) {
  types::EngineOpts o = SmallOpts(2);
  o.NotUseZem = true;
  o.Using = 2;
  o.DefRankOpts = Opts(0, 0, false, std::make_shared<SlowFieldScore>());
  auto e = StartEngine(o);
  // Documents in the slow document's shard wait with it; the rest answer.
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    types::DocData d = Doc("doc " + std::to_string(i));
    d.Tokens = {{"w", {1}}};
    d.Fields = {{"score", i}, {"slow", i == 0}};
    e->Index("d" + std::to_string(i), d);
  }
  e->Flush();

  types::SearchReq req = Query("w");
  req.Timeout = 200;
  const auto start = std::chrono::steady_clock::now();
  types::SearchDoc r = e->SearchDoc(req);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.Timeout);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1200));  // did not wait for the slow shard
  EXPECT_LT(r.NumDocs, n);
  EXPECT_EQ(r.NumDocs, static_cast<int64_t>(r.Docs.size()));
  for (const auto& d : r.Docs) EXPECT_NE(d.DocId, "d0");

  // A deadline long enough for every shard gives the whole result.
  req.Timeout = 20000;
  r = e->SearchDoc(req);
  EXPECT_FALSE(r.Timeout);
  EXPECT_EQ(r.NumDocs, n);
  EXPECT_EQ(r.Docs.size(), static_cast<size_t>(n));
}

TEST(SearchBm25Test, DefaultRoadOrdersByBm25AndCarriesContent) {
  types::EngineOpts o = SmallOpts(3);
  auto e = StartEngine(o);
  e->Index("a", Doc("中国人民银行"));
  e->Index("b", Doc("中国中国中国"));
  e->Index("c", Doc("人民"));
  e->Index("d", Doc("中国 银行 人民 中国"));
  e->Flush();
  types::SearchResp r = e->Search(Query("中国"));
  const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
  EXPECT_THAT(Ids(docs), ::testing::UnorderedElementsAre("a", "b", "d"));
  EXPECT_EQ(r.NumDocs, 3);
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_EQ(docs[i].Scores.size(), 1u);
    EXPECT_GT(docs[i].Scores[0], 0);
    if (i > 0) {
      EXPECT_GE(docs[i - 1].Scores[0], docs[i].Scores[0]);
    }
    EXPECT_FALSE(docs[i].Content->empty());
  }
}

// Every start of `word` in `text`, as byte offsets.
types::Locations StartsOf(const std::string& text, const std::string& word) {
  types::Locations out;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    out.push_back(static_cast<int64_t>(at));
  }
  return out;
}

// The frequencies that reach the postings, and the starts for the index that
// keeps them, through the whole intake road. The BM25 of an IndexType 1
// index reads the stored frequency, that of IndexType 2 counts the stored
// starts: the two must give the same scores.
TEST(SearchBm25Test, IntakeCarriesFrequenciesAndStartsForEachIndexType) {
  const std::map<std::string, std::string> contents = {
      {"b", "中国 中国 中国"}, {"d", "中国 银行 人民 中国"}, {"e", "人民 中国"}, {"f", "银行"}};
  std::map<int, std::map<std::string, std::vector<float>>> scores;
  for (int type : {types::kIndexFrequencies, types::kIndexLocations}) {
    SCOPED_TRACE(type);
    types::EngineOpts o = SmallOpts(1);  // one shard: BM25 sees every document
    o.IndexerOpts = std::make_shared<types::IndexerOpts>();
    o.IndexerOpts->IndexType = type;
    auto e = StartEngine(o);
    for (const auto& [id, text] : contents) e->Index(id, Doc(text));
    e->Flush();
    types::SearchResp r = e->Search(Query("中国"));
    const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
    EXPECT_THAT(Ids(docs), ::testing::UnorderedElementsAre("b", "d", "e"));
    for (const types::ScoredDoc& d : docs) {
      SCOPED_TRACE(d.DocId);
      ASSERT_EQ(d.Scores.size(), 1u);
      scores[type][d.DocId] = d.Scores;
      if (type == types::kIndexLocations) {
        const types::Locations starts = StartsOf(contents.at(d.DocId), "中国");
        EXPECT_THAT(d.TokenLocs, ElementsAre(starts));
        ASSERT_EQ(d.TokenSnippetLocs.size(), 1u);
        EXPECT_THAT(starts, ::testing::Contains(d.TokenSnippetLocs[0]));
      } else {
        EXPECT_THAT(d.TokenLocs, IsEmpty());
      }
    }
  }
  EXPECT_EQ(scores[types::kIndexFrequencies], scores[types::kIndexLocations]);
}

// A query with many matches per shard has half of the shards served by
// their workers; the answer is the same as for a light query: every hit,
// each with its own text, best first, the window cut after the merge.
TEST(SearchSplitTest, ManyMatchesGiveEveryHitOnce) {
  auto e = StartEngine(SmallOpts(4));
  constexpr int kDocs = 3000;
  for (int i = 0; i < kDocs; ++i) {
    // BM25 falls with the text's length, so ids with more filler rank lower.
    e->Index("id" + std::to_string(i), Doc("银行" + std::string(static_cast<size_t>(i % 7), ' ') + std::to_string(i)));
  }
  e->Flush();
  types::SearchResp r = e->Search(Query("银行"));
  EXPECT_EQ(r.NumDocs, kDocs);
  const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
  ASSERT_EQ(docs.size(), static_cast<size_t>(kDocs));
  std::set<std::string> ids;
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_TRUE(ids.insert(docs[i].DocId).second) << docs[i].DocId;
    EXPECT_EQ(docs[i].DocId, "id" + std::string(docs[i].Content->substr(
                                        docs[i].Content->rfind(' ') == std::string::npos
                                            ? 6
                                            : docs[i].Content->rfind(' ') + 1)));
    if (i > 0) {
      EXPECT_GE(docs[i - 1].Scores[0], docs[i].Scores[0]);
    }
  }
  auto window = std::make_shared<types::RankOpts>();
  window->OutputOffset = 10;
  window->MaxOutputs = 5;
  types::SearchResp w = e->Search(Query("银行", window));
  EXPECT_EQ(w.NumDocs, kDocs);
  const types::ScoredDocs& wd = std::get<types::ScoredDocs>(w.Docs);
  ASSERT_EQ(wd.size(), 5u);
  for (size_t i = 0; i < wd.size(); ++i) EXPECT_EQ(wd[i].Scores, docs[10 + i].Scores);
}

// The shards' lists are joined and put in order in place: every result must
// keep its own id, text and attributes through the moves, for lists with
// few matches (every shard served by the searching thread) and many (half
// the shards handed to their workers), whole or windowed.
TEST(SearchMergeTest, JoinedListsKeepEachResultWhole) {
  struct Case {
    int docs, offset, max;
    bool reverse;
  } cases[] = {
      {1, 0, 0, false}, {40, 0, 0, false}, {40, 0, 0, true}, {40, 5, 10, false},
      {900, 0, 0, false}, {900, 0, 0, true}, {900, 100, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.docs << " docs, offset " << c.offset << " max " << c.max
                                      << " reverse " << c.reverse);
    types::EngineOpts o = SmallOpts(4);
    o.NotUseZem = true;
    o.Using = 2;  // supplied tokens only
    o.DefRankOpts = Opts(0, 0, false, std::make_shared<FieldScore>());
    auto e = StartEngine(o);
    // Distinct scores in a shuffled order, so the order is one permutation
    // with long cycles.
    std::vector<int> score(static_cast<size_t>(c.docs));
    for (int i = 0; i < c.docs; ++i) score[static_cast<size_t>(i)] = i;
    std::shuffle(score.begin(), score.end(), std::mt19937(7));
    for (int i = 0; i < c.docs; ++i) {
      types::DocData d = Doc("text " + std::to_string(i));
      d.Tokens = {{"w", {1}}};
      d.Fields = {{"score", score[static_cast<size_t>(i)]}};
      d.Attri = {{"n", i}};
      e->Index("d" + std::to_string(i), d);
    }
    e->Flush();
    std::vector<int> want(static_cast<size_t>(c.docs));  // documents, best first
    for (int i = 0; i < c.docs; ++i) want[static_cast<size_t>(c.docs - 1 - score[static_cast<size_t>(i)])] = i;
    if (c.reverse) std::reverse(want.begin(), want.end());
    const size_t start = std::min(static_cast<size_t>(c.offset), want.size());
    const size_t end = c.max == 0 ? want.size() : std::min(start + static_cast<size_t>(c.max), want.size());
    want = std::vector<int>(want.begin() + static_cast<std::ptrdiff_t>(start),
                            want.begin() + static_cast<std::ptrdiff_t>(end));

    types::SearchDoc r = e->SearchDoc(Query("w", Opts(c.offset, c.max, c.reverse)));
    EXPECT_EQ(r.NumDocs, c.docs);
    ASSERT_EQ(r.Docs.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      const int i = want[k];
      const types::ScoredDoc& got = r.Docs[k];
      ASSERT_EQ(got.DocId, "d" + std::to_string(i)) << "position " << k;
      EXPECT_EQ(got.Content, "text " + std::to_string(i));
      EXPECT_EQ((*got.Attri)["n"], i);
      EXPECT_THAT(got.Scores, ElementsAre(static_cast<float>(score[static_cast<size_t>(i)])));
    }
  }
}

// Versions of one id reach its shard in the order of their Index calls,
// whatever the race between the segmenter workers: the last call wins, in
// the index and in the ranker alike. Long and short versions alternate so
// that the workers finish them out of order; re-indexing repeats it.
TEST(SearchConsistencyTest, LastIndexCallOfAnIdWins) {
  types::EngineOpts o = SmallOpts(1);  // one shard: every version meets there
  o.NumZemThreads = 4;
  auto e = StartEngine(o);
  constexpr int kIds = 600;
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "中国人 ";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string last_word = round % 2 == 0 ? "人民" : "银行";
    const std::string old_word = round % 2 == 0 ? "银行" : "人民";
    // The last round hands the documents over in batches.
    std::vector<Engine::IndexRequest> batch;
    for (int i = 0; i < kIds; ++i) {
      const std::string id = "id" + std::to_string(i);
      if (round < 2) {
        e->Index(id, Doc(filler + old_word + " long"));
        e->Index(id, Doc(last_word + " r" + std::to_string(round)));
      } else {
        batch.push_back({id, Doc(filler + old_word + " long")});
        batch.push_back({id, Doc(last_word + " r" + std::to_string(round))});
        if (batch.size() == 100) e->IndexBatch(std::move(batch)), batch.clear();
      }
    }
    e->IndexBatch(std::move(batch));
    e->Flush();
    EXPECT_EQ(e->NumDocsIndexed(), static_cast<uint64_t>(2 * kIds * (round + 1)));
    SCOPED_TRACE("round " + std::to_string(round));
    types::SearchResp r = e->Search(Query(last_word));
    const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
    ASSERT_EQ(docs.size(), static_cast<size_t>(kIds));
    for (const types::ScoredDoc& d : docs) {
      ASSERT_EQ(d.Content, last_word + " r" + std::to_string(round)) << d.DocId;
    }
    EXPECT_EQ(e->Search(Query(old_word)).NumDocs, 0);
  }
}

// Two versions of each id reach one shard through two segmenter workers at
// once. The index and the ranker must keep the same one: every hit shows
// the text that matched.
TEST(SearchConsistencyTest, IndexAndRankerKeepTheSameVersionOfAnId) {
  types::EngineOpts o = SmallOpts(1);
  o.NumZemThreads = 2;
  auto e = StartEngine(o);
  constexpr int kIds = 3000;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = "id" + std::to_string(i);
    e->Index(id, Doc("银行 v" + std::to_string(i)));
    e->Index(id, Doc("人民 v" + std::to_string(i)));
  }
  e->Flush();
  std::set<std::string> seen;
  for (const std::string word : {"银行", "人民"}) {
    types::SearchResp r = e->Search(Query(word));
    const types::ScoredDocs& docs = std::get<types::ScoredDocs>(r.Docs);
    for (const types::ScoredDoc& d : docs) {
      ASSERT_NE(d.Content->find(word), std::string::npos) << d.DocId << " matched " << word
                                                          << " but shows " << d.Content;
      EXPECT_TRUE(seen.insert(d.DocId).second) << d.DocId << " kept twice";
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kIds));
}

// A sheet's versions (each a prefix of the next) are kept in one buffer,
// whichever shards they reach, and each still reads exactly as it was
// given, also after the version owning the buffer is replaced or removed.
TEST(SearchSharedTextTest, VersionsThatExtendOneAnotherShareOneBuffer) {
  auto e = StartEngine(SmallOpts(3));
  const std::string v1 = "中国 人民 银行";
  const std::string v2 = v1 + " 中国";
  const std::string v3 = v2 + " 人民";
  const std::string shortPrefix = "中国";  // under half of v3: its own buffer
  const std::map<std::string, std::string> texts = {
      {"p", shortPrefix}, {"s#1", v1}, {"s#2", v2}, {"s#3", v3}, {"t", "人民 中国"}};
  // One batch: the versions follow each other as a scanner sends them.
  e->IndexBatch({{"p", Doc(shortPrefix)}, {"s#1", Doc(v1)}, {"s#2", Doc(v2)}, {"s#3", Doc(v3)},
                 {"t", Doc("人民 中国")}});
  e->Flush();
  auto found = [&e] {
    std::map<std::string, types::SharedText> out;
    types::SearchResp r = e->Search(Query("中国"));
    for (const types::ScoredDoc& d : std::get<types::ScoredDocs>(r.Docs)) out.emplace(d.DocId, d.Content);
    return out;
  };
  std::map<std::string, types::SharedText> got = found();
  ASSERT_EQ(got.size(), texts.size());
  for (const auto& [id, text] : texts) EXPECT_EQ(got[id], text) << id;
  EXPECT_EQ(got["s#1"].buffer(), got["s#3"].buffer());
  EXPECT_EQ(got["s#2"].buffer(), got["s#3"].buffer());
  EXPECT_EQ(*got["s#3"].buffer(), v3);
  EXPECT_NE(got["p"].buffer(), got["s#3"].buffer());
  EXPECT_NE(got["t"].buffer(), got["s#3"].buffer());

  e->RemoveDoc("s#3");
  e->RemoveDoc("s#2");
  e->Flush();
  got = found();
  EXPECT_EQ(got.size(), texts.size() - 2);
  EXPECT_EQ(got["s#1"], v1);
  EXPECT_EQ(got["p"], shortPrefix);
  EXPECT_EQ(got.count("s#2") + got.count("s#3"), 0u);
}

// Random runs of versions, some extending the one before, some not, some
// empty, sent one by one and in batches of any size, some removed again:
// every document reads as the text it was given.
TEST(SearchSharedTextTest, EveryDocumentReadsAsItsLastText) {
  types::EngineOpts o = SmallOpts(4);
  o.NumZemThreads = 3;
  auto e = StartEngine(o);
  std::mt19937 rng(24);
  // No piece joins 中国 into a longer dictionary word.
  const std::vector<std::string> pieces = {"中国", "银行", " ", "x", "、", ";"};
  std::map<std::string, std::string> want;
  std::vector<Engine::IndexRequest> batch;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 6) {
      case 0: text = "中国"; break;        // a new run
      case 1: text.clear(); break;         // an empty text, then a new run
      case 2: text = text.substr(0, text.size() / 2); break;  // shorter (maybe cut inside a character)
      default: text += pieces[rng() % pieces.size()];         // extends the last
    }
    const std::string id = "d" + std::to_string(i);
    want[id] = text;
    batch.push_back({id, Doc(text)});
    if (i > 0 && rng() % 50 == 0) {
      const std::string gone = "d" + std::to_string(rng() % i);
      if (want.erase(gone) > 0) {
        // A removal does not wait for additions queued before it.
        e->IndexBatch(std::move(batch));
        batch.clear();
        e->Flush();
        e->RemoveDoc(gone);
      }
    }
    if (rng() % 8 == 0) {
      if (batch.size() == 1) {
        e->Index(batch[0].DocId, std::move(batch[0].Data));
      } else {
        e->IndexBatch(std::move(batch));
      }
      batch.clear();
    }
  }
  e->IndexBatch(std::move(batch));
  e->Flush();
  types::SearchReq all;
  all.Text = "中国";
  std::map<std::string, std::string> got;
  const types::SearchResp r = e->Search(all);
  for (const types::ScoredDoc& d : std::get<types::ScoredDocs>(r.Docs)) {
    EXPECT_TRUE(got.emplace(d.DocId, std::string(d.Content.get())).second) << d.DocId << " twice";
    if (d.Content.buffer() != nullptr) {
      EXPECT_LE(d.Content->size(), d.Content.buffer()->size());
    }
  }
  size_t withWord = 0;
  for (const auto& [id, text] : want) {
    if (text.find("中国") == std::string::npos) continue;
    ++withWord;
    EXPECT_EQ(got[id], text) << id;
  }
  EXPECT_EQ(got.size(), withWord);
}

}  // namespace
}  // namespace vorl::engine
