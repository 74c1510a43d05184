#include "engine/core/ranker.h"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorl/options.h"
#include "vorl/search_response.h"

namespace vorl::core {
namespace {

using types::IndexedDoc;
using types::RankOpts;
using types::ScoredDocs;
using types::ScoredIDs;
using types::Value;

IndexedDoc Match(const std::string& id, float bm25, int32_t proximity = 0) {
  IndexedDoc d;
  d.DocId = id;
  d.BM25 = bm25;
  d.TokenProximity = proximity;
  d.TokenSnippetLocs = {proximity};
  return d;
}

RankOpts Opts(std::shared_ptr<const types::ScoringCriteria> criterion = nullptr, int offset = 0,
              int max = 0, bool reverse = false) {
  RankOpts o;
  o.ScoringCriteria = criterion ? criterion : std::make_shared<types::RankByBM25>();
  o.OutputOffset = offset;
  o.MaxOutputs = max;
  o.ReverseOrder = reverse;
  return o;
}

template <typename List>
std::string Ids(const List& list) {
  std::string out;
  for (const auto& d : list) {
    if (!out.empty()) out += ",";
    out += d.DocId;
  }
  return out;
}

// Uses the "rank" field as the score list; drops documents without one.
class ByField : public types::ScoringCriteria {
 public:
  std::vector<float> Score(const IndexedDoc&, const Value& fields) const override {
    if (!fields.is_object() || !fields.contains("rank")) return {};
    return fields["rank"].get<std::vector<float>>();
  }
};

TEST(RankerDeathTest, MisuseIsFatal) {
  EXPECT_EXIT(
      {
        Ranker r;
        r.Init();
        r.Init(true);
      },
      ::testing::ExitedWithCode(1), "The Ranker can not be initialized twice\\.");
  const char* kNotInit = "The Ranker has not been initialized\\.";
  EXPECT_EXIT(Ranker().AddDoc("a", Value()), ::testing::ExitedWithCode(1), kNotInit);
  EXPECT_EXIT(Ranker().RemoveDoc("a"), ::testing::ExitedWithCode(1), kNotInit);
  EXPECT_EXIT(Ranker().Rank({}, Opts(), false), ::testing::ExitedWithCode(1), kNotInit);
}

TEST(Ranker, Bm25OrderCountAndStoredData) {
  Ranker r;
  r.Init();
  r.AddDoc("a", Value{{"f", 1}}, "text a", Value("attr a"));
  r.AddDoc("b", Value(), "text b", Value());
  r.AddDoc("c", Value(), "text c");
  RankResult res = r.Rank({Match("a", 2.5), Match("b", 4.0), Match("c", 4.0)}, Opts(), false);
  EXPECT_EQ(res.numDocs, 3);
  const auto& docs = std::get<ScoredDocs>(res.docs);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].Scores, std::vector<float>{4.0f});
  EXPECT_EQ(docs[1].Scores, std::vector<float>{4.0f});
  EXPECT_EQ(docs[2].DocId, "a");
  EXPECT_EQ(docs[2].Content, "text a");
  EXPECT_EQ(docs[2].Attri, Value("attr a"));
  EXPECT_EQ(docs[2].Fields, (Value{{"f", 1}}));
  EXPECT_EQ(docs[2].TokenSnippetLocs, std::vector<int64_t>{0});
}

TEST(Ranker, UnknownAndUnscoredMatchesAreSkipped) {
  Ranker r;
  r.Init();
  r.AddDoc("a", Value{{"rank", {3}}}, "");
  r.AddDoc("b", Value{{"other", 1}}, "");
  r.AddDoc("gone", Value{{"rank", {9}}}, "");
  r.RemoveDoc("gone");
  r.RemoveDoc("never-added");
  r.AddDoc("c", Value{{"rank", {1}}}, "");
  RankResult res = r.Rank({Match("a", 0), Match("b", 0), Match("c", 0), Match("gone", 0),
                           Match("x", 0)},
                          Opts(std::make_shared<ByField>()), false);
  EXPECT_EQ(res.numDocs, 2);
  EXPECT_EQ(Ids(std::get<ScoredDocs>(res.docs)), "a,c");
  RankResult counted = r.Rank({Match("a", 0), Match("b", 0), Match("c", 0)},
                              Opts(std::make_shared<ByField>()), true);
  EXPECT_EQ(counted.numDocs, 2);
  EXPECT_TRUE(std::get<ScoredDocs>(counted.docs).empty());
}

// Many ids added, replaced and removed at random, so that they collide,
// the id index grows, and removals move later ids within a probe run: the
// ranker knows exactly the ids of a model set, each with its latest text.
TEST(Ranker, RandomAddsAndRemovalsKeepEveryIdFindable) {
  Ranker r;
  r.Init();
  std::map<std::string, std::string> model;
  std::mt19937 rng(5);
  auto check = [&](int step) {
    ASSERT_EQ(r.TEST_NumDocs(), model.size()) << step;
    std::vector<IndexedDoc> all;
    for (int i = 0; i < 3000; ++i) all.push_back(Match("id" + std::to_string(i), 1.0f));
    RankResult res = r.Rank(all, Opts(), false);
    const auto& docs = std::get<ScoredDocs>(res.docs);
    ASSERT_EQ(docs.size(), model.size()) << step;
    for (const auto& d : docs) {
      auto it = model.find(d.DocId);
      ASSERT_NE(it, model.end()) << d.DocId;
      ASSERT_EQ(d.Content, it->second) << d.DocId;
    }
  };
  for (int step = 0; step < 40000; ++step) {
    // Few ids at first, so that one run of probes holds many of them.
    const int range = step < 20000 ? 300 : 3000;
    const std::string id = "id" + std::to_string(rng() % range);
    if (rng() % 3 == 0) {
      r.RemoveDoc(id);
      model.erase(id);
    } else {
      const std::string text = id + "@" + std::to_string(step);
      r.AddDoc(id, Value(), text);
      model[id] = text;
    }
    if (step % 5000 == 4999) check(step);
  }
}

TEST(Ranker, ScoreListsCompareByPositionThenLength) {
  Ranker r;
  r.Init();
  r.AddDoc("long", Value{{"rank", {2, 1}}});
  r.AddDoc("short", Value{{"rank", {2}}});
  r.AddDoc("first", Value{{"rank", {2.5, 0}}});
  r.AddDoc("low", Value{{"rank", {1, 5}}});
  const std::vector<IndexedDoc> m = {Match("short", 0), Match("low", 0), Match("long", 0),
                                     Match("first", 0)};
  auto crit = std::make_shared<ByField>();
  EXPECT_EQ(Ids(r.RankDocs(m, Opts(crit), false).docs), "first,long,short,low");
  EXPECT_EQ(Ids(r.RankDocs(m, Opts(crit, 0, 0, true), false).docs), "low,short,long,first");
}

TEST(Ranker, Window) {
  Ranker r;
  r.Init();
  std::vector<IndexedDoc> m;
  for (int i = 1; i <= 5; ++i) {
    std::string id = "d" + std::to_string(i);
    r.AddDoc(id, Value());
    m.push_back(Match(id, static_cast<float>(i)));
  }
  struct Case {
    int offset, max;
    const char* want;
  } cases[] = {
      {0, 0, "d5,d4,d3,d2,d1"}, {0, 2, "d5,d4"}, {4, 3, "d1"}, {2, 2, "d3,d2"},
      {5, 1, ""},               {9, 0, ""},      {-3, 2, "d5,d4"},  // negatives read as 0
      {1, -1, "d4,d3,d2,d1"},
  };
  for (const auto& c : cases) {
    auto res = r.RankDocs(m, Opts(nullptr, c.offset, c.max), false);
    EXPECT_EQ(Ids(res.docs), c.want) << c.offset << "/" << c.max;
    EXPECT_EQ(res.numDocs, 5) << c.offset << "/" << c.max;
    // For a merge that sorts again: the same window, but without one the
    // matches stay in their order.
    auto merge = r.RankForMerge(m, Opts(nullptr, c.offset, c.max));
    const bool window = c.offset > 0 || c.max > 0;
    EXPECT_EQ(Ids(std::get<ScoredDocs>(merge.docs)), window ? c.want : "d1,d2,d3,d4,d5") << c.offset << "/" << c.max;
    EXPECT_EQ(merge.numDocs, 5);
  }
  auto reversed = r.RankDocs(m, Opts(nullptr, 1, 2, true), false);
  EXPECT_EQ(Ids(reversed.docs), "d2,d3");
}

TEST(Ranker, TokenProximityCriterion) {
  Ranker r;
  r.Init();
  for (const char* id : {"p0", "p1", "p3", "neg"}) r.AddDoc(id, Value());
  auto res = r.RankDocs({Match("p1", 0, 1), Match("neg", 0, -1), Match("p3", 0, 3),
                         Match("p0", 0, 0)},
                        Opts(std::make_shared<RankByTokenProximity>()), false);
  EXPECT_EQ(res.numDocs, 3);
  ASSERT_EQ(Ids(res.docs), "p0,p1,p3");
  EXPECT_EQ(res.docs[0].Scores, std::vector<float>{1.0f});
  EXPECT_EQ(res.docs[1].Scores, std::vector<float>{0.5f});
  EXPECT_EQ(res.docs[2].Scores, std::vector<float>{0.25f});
}

TEST(Ranker, IdOnlyKeepsNoText) {
  Ranker r;
  r.Init(true);
  r.AddDoc("a", Value(7), "ignored", Value("ignored"));
  RankResult res = r.Rank({Match("a", 1)}, Opts(), false);
  ASSERT_TRUE(std::holds_alternative<ScoredIDs>(res.docs));
  const auto& ids = std::get<ScoredIDs>(res.docs);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].DocId, "a");
  EXPECT_EQ(ids[0].Scores, std::vector<float>{1.0f});
  // The full road of the same ranker still has no text to give.
  auto docs = r.RankDocs({Match("a", 1)}, Opts(), false).docs;
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].Content, "");
  EXPECT_TRUE(docs[0].Attri->is_null());
  EXPECT_EQ(docs[0].Fields, Value(7));
}

// A text built by appending carries spare capacity; the ranker keeps the
// text for as long as the document lives, so it keeps it without the spare.
TEST(Ranker, StoredTextKeepsItsBytesWithoutSpareCapacity) {
  Ranker r;
  r.Init();
  std::string grown;
  grown.reserve(1 << 16);
  for (int i = 0; i < 300; ++i) grown += "\xe8\xaf\x8d" + std::string(1, '\0') + std::to_string(i) + ";";
  const std::string expected = grown;
  std::string exact = "short text, no spare";
  r.AddDoc("grown", Value(), std::move(grown));
  r.AddDoc("exact", Value(), exact);
  auto docs = r.RankDocs({Match("grown", 2), Match("exact", 1)}, Opts(), false).docs;
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Content.get(), expected);
  EXPECT_LE(docs[0].Content.buffer()->capacity(), expected.size() + expected.size() / 8);
  EXPECT_EQ(docs[1].Content.get(), exact);
}

TEST(Ranker, LaterAddDocReplacesOnlyWhatItGives) {
  Ranker r;
  r.Init();
  r.AddDoc("a", Value("g"), "old", Value("attr"));
  r.AddDoc("a", Value("f"), "new");
  auto docs = r.RankDocs({Match("a", 1)}, Opts(), false).docs;
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].Fields, Value("f"));
  EXPECT_EQ(docs[0].Content, "new");
  EXPECT_EQ(docs[0].Attri, Value("attr"));
  r.AddDoc("a", Value());  // fields only: text and attributes stay
  docs = r.RankDocs({Match("a", 1)}, Opts(), false).docs;
  EXPECT_EQ(docs[0].Content, "new");
  EXPECT_TRUE(docs[0].Fields->is_null());
  EXPECT_EQ(docs[0].Attri, Value("attr"));
  r.AddDoc("a", Value(), "newer", Value());  // absent attributes given: they replace
  docs = r.RankDocs({Match("a", 1)}, Opts(), false).docs;
  EXPECT_EQ(docs[0].Content, "newer");
  EXPECT_TRUE(docs[0].Attri->is_null());
  r.RemoveDoc("a");
  r.AddDoc("a", Value());
  docs = r.RankDocs({Match("a", 1)}, Opts(), false).docs;
  EXPECT_EQ(docs[0].Content, "");  // removal forgot everything
  EXPECT_TRUE(docs[0].Attri->is_null());
}

// Ranks `ids` (BM25 1 each) given their index handles; returns "id=text"
// per result in match order and the result count.
std::string RankByHandles(const Ranker& r, const std::vector<std::string>& ids,
                          const std::vector<uint32_t>& handles, uint64_t epoch) {
  std::vector<IndexedDoc> m;
  for (const auto& id : ids) m.push_back(Match(id, 1));
  RankResult res = r.RankForMerge(std::move(m), MatchHandles{&handles, epoch}, Opts());
  std::string out;
  for (const auto& d : std::get<ScoredDocs>(res.docs)) {
    if (!out.empty()) out += ",";
    out += d.DocId + "=" + std::string(d.Content.get());
  }
  return out + " #" + std::to_string(res.numDocs);
}

// A remembered handle must give the data of the id it names, and only while
// the ranker still holds that id: slots freed and reused by other ids, ids
// re-added, and renumbered handles (a new epoch) all change what it finds.
TEST(Ranker, MatchesFoundByHandleFollowTheirIds) {
  Ranker r;
  r.Init();
  r.AddDoc("a", Value(), "text a");
  r.AddDoc("b", Value(), "text b");
  EXPECT_EQ(RankByHandles(r, {"a", "b"}, {10, 3}, 0), "a=text a,b=text b #2");
  EXPECT_EQ(r.TEST_NumRememberedHandles(), 2u);
  EXPECT_EQ(RankByHandles(r, {"a", "b"}, {10, 3}, 0), "a=text a,b=text b #2");

  r.AddDoc("a", Value(), "text a2");  // same id, same slot: the new text
  EXPECT_EQ(RankByHandles(r, {"a"}, {10}, 0), "a=text a2 #1");

  r.RemoveDoc("a");
  r.AddDoc("c", Value(), "text c");  // takes a's freed slot
  EXPECT_EQ(RankByHandles(r, {"a", "b"}, {10, 3}, 0), "b=text b #1");
  r.AddDoc("a", Value(), "text a3");
  EXPECT_EQ(RankByHandles(r, {"a"}, {10}, 0), "a=text a3 #1");

  // A renumbering gave handle 10 to c and 3 to a: the old epoch is dropped.
  EXPECT_EQ(RankByHandles(r, {"c", "a"}, {10, 3}, 1), "c=text c,a=text a3 #2");
  EXPECT_EQ(RankByHandles(r, {"c", "a"}, {10, 3}, 1), "c=text c,a=text a3 #2");
  // A late rank from before the renumbering neither uses nor spoils it.
  EXPECT_EQ(RankByHandles(r, {"b"}, {10}, 0), "b=text b #1");
  EXPECT_EQ(RankByHandles(r, {"c"}, {10}, 1), "c=text c #1");

  // Handles that do not line up with the matches are not used.
  EXPECT_EQ(RankByHandles(r, {"c", "a"}, {3}, 1), "c=text c,a=text a3 #2");
}

}  // namespace
}  // namespace vorl::core
