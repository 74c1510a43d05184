#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/indexer.h"
#include "vorl/options.h"
#include "vorl/search_response.h"
#include "test_util.h"

namespace vorl::core {
namespace {

using testing::HitIds;
using testing::Kw;
using testing::MakeDoc;
using testing::Opts;
using types::Locations;

const types::IndexedDoc* Find(const LookupResult& r, const std::string& id) {
  for (const auto& d : r.docs) {
    if (d.DocId == id) return &d;
  }
  return nullptr;
}

// Four documents, 40 tokens in all (average 10). "x" is in a (length 8,
// twice) and b; "y" is in all four, once in a.
class Bm25Test : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ix_.Init(Opts(GetParam(), 10));
    ix_.AddDocToCache(MakeDoc("a", 8, {{"x", {0, 6}}, {"y", {3}}}), false);
    ix_.AddDocToCache(MakeDoc("b", 12, {{"x", {0}}, {"y", {9}}}), false);
    ix_.AddDocToCache(MakeDoc("c", 10, {{"y", {0}}}), false);
    ix_.AddDocToCache(MakeDoc("d", 10, {{"y", {0}}}), true);
  }
  Indexer ix_;
};

TEST_P(Bm25Test, WorkedExample) {
  LookupResult one = ix_.Lookup({"x"}, {}, nullptr, false, nullptr);
  EXPECT_EQ(HitIds(one), "b,a");
  EXPECT_EQ(one.numDocs, 2);
  ASSERT_NE(Find(one, "a"), nullptr);
  // log2(4/2 + 1) * 2 * 3 / (2 + (0.25 + 0.75 * 8 / 10) * 2)
  EXPECT_NEAR(Find(one, "a")->BM25, 2.5702, 1e-4);

  LookupResult two = ix_.Lookup({"x", "y"}, {}, nullptr, false, nullptr);
  ASSERT_NE(Find(two, "a"), nullptr);
  EXPECT_NEAR(Find(two, "a")->BM25, 3.6813, 1e-4);
  // Scores from the same formula agree to the last bit with the sum of parts.
  LookupResult y = ix_.Lookup({"y"}, {}, nullptr, false, nullptr);
  EXPECT_EQ(Find(two, "a")->BM25, Find(y, "a")->BM25 + Find(one, "a")->BM25);

  // A token given twice is intersected and scored twice.
  LookupResult twice = ix_.Lookup({"x", "x"}, {}, nullptr, false, nullptr);
  EXPECT_EQ(HitIds(twice), "b,a");
  EXPECT_NEAR(Find(twice, "a")->BM25, 2 * 2.5702, 2e-4);
}

TEST_P(Bm25Test, ParametersAreReadAtEveryLookup) {
  auto params = std::make_shared<types::BM25Parameters>(types::BM25Parameters{2.0f, 0.75f});
  Indexer ix;
  types::IndexerOpts o = Opts(GetParam(), 10);
  o.BM25Parameters = params;
  ix.Init(o);
  ix.AddDocToCache(MakeDoc("a", 8, {{"x", {0, 6}}}), false);
  ix.AddDocToCache(MakeDoc("b", 12, {{"y", {0}}}), true);
  float before = ix.Lookup({"x"}, {}, nullptr, false, nullptr).docs.at(0).BM25;
  params->K1 = 0;  // the score is then the idf alone: log2(2/1 + 1)
  float after = ix.Lookup({"x"}, {}, nullptr, false, nullptr).docs.at(0).BM25;
  EXPECT_NE(before, after);
  EXPECT_FLOAT_EQ(after, static_cast<float>(std::log2(3.0)));
}

INSTANTIATE_TEST_SUITE_P(FrequenciesAndLocations, Bm25Test, ::testing::Values(1, 2));

TEST(Lookup, IndexTypeDecidesWhatIsComputed) {
  for (int type : {0, 1, 2, 5}) {
    Indexer ix;
    ix.Init(Opts(type, 10));
    ix.AddDocToCache(MakeDoc("a", 4, {{"ab", {0, 10}}, {"cd", {3, 12}}}), true);
    LookupResult r = ix.Lookup({"ab", "cd"}, {}, nullptr, false, nullptr);
    ASSERT_EQ(r.docs.size(), 1u) << type;
    const auto& d = r.docs[0];
    const bool scored = type == 1 || type == 2;
    EXPECT_EQ(d.BM25 > 0, scored) << type;
    if (type == 2) {
      EXPECT_EQ(d.TokenProximity, 0);
      EXPECT_EQ(d.TokenSnippetLocs, (std::vector<int64_t>{10, 12}));
      EXPECT_EQ(d.TokenLocs, (std::vector<Locations>{{0, 10}, {3, 12}}));
    } else {
      EXPECT_EQ(d.TokenProximity, 0);
      EXPECT_TRUE(d.TokenSnippetLocs.empty());
      EXPECT_TRUE(d.TokenLocs.empty());
    }
  }
}

TEST(Lookup, ProximityExamples) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::vector<Locations> locs;
    std::vector<std::string> tokens;
    int64_t proximity;
    std::vector<int64_t> chosen;
  } cases[] = {
      {{{0, 10}, {3, 12}}, {"ab", "cd"}, 0, {10, 12}},
      {{{0, 10}, {3, 12}, {5, 20}}, {"ab", "cd", "ef"}, 1, {0, 3, 5}},
      {{{4}, {0, 9}}, {"ab", "cd"}, 3, {4, 9}},
      {{{7, 30}}, {"ab"}, 0, {7}},
      // Ties keep the earlier occurrence.
      {{{0, 10}, {2, 12}}, {"ab", "cd"}, 0, {0, 2}},
      // The token lengths count: "abc" ends at 3, so 3 follows directly.
      {{{0}, {3}}, {"abc", "d"}, 0, {0, 3}},
      // A later token before the earlier one costs its distance.
      {{{10}, {2}}, {"ab", "cd"}, 10, {10, 2}},
      // Caller-supplied locations at the 64-bit limits: costs saturate.
      {{{0}, {kMax}}, {"ab", "cd"}, kMax - 2, {0, kMax}},
      {{{kMin}, {kMax}}, {"ab", "cd"}, kMax, {kMin, kMax}},
      {{{kMax}, {kMin}}, {"ab", "cd"}, kMax, {kMax, kMin}},
      {{{0}, {kMax}, {0}}, {"ab", "cd", "ef"}, kMax, {0, kMax, 0}},
      {{{kMin, 0}, {2, kMax}}, {"ab", "cd"}, 0, {0, 2}},
  };
  for (const auto& c : cases) {
    std::vector<const Locations*> locs;
    for (const auto& l : c.locs) locs.push_back(&l);
    auto [proximity, chosen] = Indexer::computeTokenProximity(locs, c.tokens);
    EXPECT_EQ(proximity, c.proximity) << ::testing::PrintToString(c.locs);
    EXPECT_EQ(chosen, c.chosen) << ::testing::PrintToString(c.locs);
  }
}

TEST(Lookup, LocationsMissingForATokenGiveABareHit) {
  Indexer ix;
  ix.Init(Opts(2, 10));
  ix.AddDocToCache(MakeDoc("a", 4, {{"ab", {0}}, {"cd", {}}}), false);
  ix.AddDocToCache(MakeDoc("b", 4, {{"ab", {0}}, {"cd", {2}}, {"lbl", {}}}), true);
  LookupResult r = ix.Lookup({"ab", "cd"}, {}, nullptr, false, nullptr);
  EXPECT_EQ(HitIds(r), "b,a");
  EXPECT_EQ(r.numDocs, 2);
  const auto* a = Find(r, "a");
  EXPECT_EQ(a->BM25, 0);
  EXPECT_TRUE(a->TokenLocs.empty());
  EXPECT_GT(Find(r, "b")->BM25, 0);
  // Labels are matched but not part of the location test or the score.
  LookupResult withLabel = ix.Lookup({"ab"}, {"lbl"}, nullptr, false, nullptr);
  ASSERT_EQ(HitIds(withLabel), "b");
  EXPECT_EQ(withLabel.docs[0].TokenLocs, (std::vector<Locations>{{0}}));
  EXPECT_EQ(withLabel.docs[0].BM25, ix.Lookup({"ab"}, {}, nullptr, false, nullptr).docs[0].BM25);
  // Labels only: a hit with proximity 0 and no locations.
  LookupResult labelsOnly = ix.Lookup({}, {"lbl"}, nullptr, false, nullptr);
  ASSERT_EQ(HitIds(labelsOnly), "b");
  EXPECT_EQ(labelsOnly.docs[0].TokenProximity, 0);
  EXPECT_TRUE(labelsOnly.docs[0].TokenSnippetLocs.empty());
  EXPECT_EQ(labelsOnly.docs[0].BM25, 0);
}

// A document merged again by AddDocs, without a removal, keeps its old
// postings beside the new ones: a list holds two postings of one handle, and every lookup
// finds the document once per posting. A keyword given twice scores each
// hit with the leading copy's posting for the first and the first posting
// of the run for the second (a later copy stays where the lead first met
// the handle), whichever list leads.
TEST(Lookup, RepeatedKeywordOverARunOfOneHandle) {
  for (const int indexType : {1, 2}) {
    SCOPED_TRACE(indexType);
    Indexer ix;
    ix.Init(Opts(indexType, 100));
    ix.AddDocToCache(MakeDoc("a", 4, {{"x", {0}}, {"y", {1}}}), false);
    ix.AddDocToCache(MakeDoc("b", 6, {{"x", {0, 2}}, {"y", {1}}, {"z", {3}}}), true);
    ix.AddDocs({MakeDoc("b", 6, {{"x", {0, 2, 4}}, {"y", {1}}, {"z", {3}}})});
    // One hit per posting of b, in the order the lookup meets them.
    const LookupResult one = ix.Lookup({"x"}, {}, nullptr, false, nullptr);
    ASSERT_EQ(HitIds(one), "b,b,a");
    ASSERT_NE(one.docs[0].BM25, one.docs[1].BM25);
    // "z" is the shortest list and leads "x x"; "x" leads "x x" and "x y x".
    const std::vector<std::vector<std::string>> queries = {
        {"x", "x", "z"}, {"x", "x"}, {"x", "y", "x"}};
    for (const auto& query : queries) {
      const LookupResult r = ix.Lookup(query, {}, nullptr, false, nullptr);
      const bool xLeads = query.size() < 3 || query[2] == "x";
      ASSERT_EQ(HitIds(r), xLeads ? "b,b,a" : "b,b");
      for (size_t hit = 0; hit < 2; ++hit) {
        // Hits come out in reverse of the order they were met.
        const size_t met = 1 - hit;
        float want = 0;
        for (size_t i = 0; i < query.size(); ++i) {
          const LookupResult alone = ix.Lookup({query[i]}, {}, nullptr, false, nullptr);
          // The token's posting that the hit reads: the lead steps through
          // the run, every other copy stays on the run's first posting.
          const bool steps = query[i] == "x" && i == 0 && xLeads;
          const size_t posting = query[i] == "x" ? (steps ? met : 0) : 0;
          want = alone.docs[query[i] == "x" ? 1 - posting : 0].BM25 + want;
        }
        EXPECT_EQ(r.docs[hit].BM25, want) << "hit " << hit;
      }
    }
  }
}

class PlainLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ix_.Init(Opts(1, 100));
    ix_.AddDocToCache(MakeDoc("a", 3, {{"x", {0}}, {"y", {1}}}), false);
    ix_.AddDocToCache(MakeDoc("b", 3, {{"x", {0}}}), false);
    ix_.AddDocToCache(MakeDoc("c", 3, {{"x", {0}}, {"y", {1}}, {"z", {2}}}), false);
    ix_.AddDocToCache(MakeDoc("d", 3, {{"y", {0}}, {"z", {1}}}), false);
    ix_.AddDocToCache(MakeDoc("e", 3, {{"x", {0}}, {"y", {1}}}), true);
  }
  std::string Hits(std::vector<std::string> tokens, std::vector<std::string> labels = {},
                   const types::DocIdSet* ids = nullptr) {
    LookupResult r = ix_.Lookup(tokens, labels, ids, false, nullptr);
    LookupResult counted = ix_.Lookup(tokens, labels, ids, true, nullptr);
    EXPECT_TRUE(counted.docs.empty());
    EXPECT_EQ(counted.numDocs, r.numDocs);
    EXPECT_EQ(r.numDocs, static_cast<int64_t>(r.docs.size()));
    return HitIds(r);
  }
  Indexer ix_;
};

TEST_F(PlainLookupTest, IntersectionInDescendingIdOrder) {
  EXPECT_EQ(Hits({"x"}), "e,c,b,a");
  EXPECT_EQ(Hits({"x", "y"}), "e,c,a");
  EXPECT_EQ(Hits({"y", "x"}), "e,c,a");
  EXPECT_EQ(Hits({"x", "y", "z"}), "c");
  EXPECT_EQ(Hits({"z", "x"}), "c");
  EXPECT_EQ(Hits({"x"}, {"z"}), "c");  // labels must be present too
  EXPECT_EQ(Hits({"x", "unknown"}), "");
  EXPECT_EQ(Hits({"unknown"}), "");
  EXPECT_EQ(Hits({}), "");
}

TEST_F(PlainLookupTest, DocIdSetRestricts) {
  types::DocIdSet ids = {"a", "c", "zz"};
  EXPECT_EQ(Hits({"x", "y"}, {}, &ids), "c,a");
  types::DocIdSet none;
  EXPECT_EQ(Hits({"x"}, {}, &none), "");
}

TEST_F(PlainLookupTest, PendingRemovalsAreNotFound) {
  ix_.RemoveDocToCache("c", false);
  EXPECT_EQ(Hits({"x", "y"}), "e,a");
  types::Logic must;
  must.Must = true;
  // The Must path does not look at document states.
  EXPECT_EQ(HitIds(ix_.Lookup({"x", "y"}, {}, nullptr, false, &must)), "e,c,a");
}

TEST_F(PlainLookupTest, EmptyShardFindsNothing) {
  Indexer empty;
  empty.Init(Opts(1, 10));
  EXPECT_EQ(empty.Lookup({"x"}, {}, nullptr, false, nullptr).numDocs, 0);
}

TEST(Lookup, ZeroTotalLengthGivesZeroScores) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  ix.AddDocToCache(MakeDoc("a", 0, {{"x", {0}}}), false);
  ix.AddDocToCache(MakeDoc("b", 0, {{"x", {0, 1}}}), true);
  LookupResult r = ix.Lookup({"x"}, {}, nullptr, false, nullptr);
  ASSERT_EQ(r.docs.size(), 2u);
  EXPECT_EQ(r.docs[0].BM25, 0);
  EXPECT_EQ(r.docs[1].BM25, 0);
}

// Words: p in a b c, q in b c d, r in c d e, s in e.
class LogicLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ix_.Init(Opts(1, 100));
    ix_.AddDocToCache(MakeDoc("a", 1, {{"p", {0}}}), false);
    ix_.AddDocToCache(MakeDoc("b", 1, {{"p", {0}}, {"q", {0}}}), false);
    ix_.AddDocToCache(MakeDoc("c", 1, {{"p", {0}}, {"q", {0}}, {"r", {0}}}), false);
    ix_.AddDocToCache(MakeDoc("d", 1, {{"q", {0}}, {"r", {0}}}), false);
    ix_.AddDocToCache(MakeDoc("e", 1, {{"r", {0}}, {"s", {0}}}), true);
  }
  std::string Hits(std::vector<std::string> keywords, const types::Logic& logic,
                   const types::DocIdSet* ids = nullptr) {
    LookupResult r = ix_.Lookup(keywords, {}, ids, false, &logic);
    LookupResult counted = ix_.Lookup(keywords, {}, ids, true, &logic);
    EXPECT_EQ(counted.numDocs, r.numDocs);
    EXPECT_TRUE(counted.docs.empty());
    for (const auto& d : r.docs) EXPECT_EQ(d.BM25, 0);
    return HitIds(r);
  }
  static types::Logic L(bool must, bool should, bool notIn, types::Expr expr = {}) {
    types::Logic l;
    l.Must = must;
    l.Should = should;
    l.NotIn = notIn;
    l.Expr = std::move(expr);
    return l;
  }
  Indexer ix_;
};

TEST_F(LogicLookupTest, Table) {
  struct Case {
    std::vector<std::string> keywords;
    types::Logic logic;
    const char* want;
  } cases[] = {
      // Must: all keywords, descending.
      {{"p", "q"}, L(true, false, false), "c,b"},
      {{"p", "nope"}, L(true, false, false), ""},
      // Must words from Expr, Should from the keywords' chain.
      {{}, L(false, false, false, {{"q"}, {}, {}}), "d,c,b"},
      {{"x"}, L(false, false, false, {{"q"}, {"r", "s"}, {}}), "d,c"},
      {{"x"}, L(false, false, false, {{"q"}, {}, {"p"}}), "d"},
      {{"q"}, L(true, false, true, {{}, {}, {"r"}}), "b"},
      // Should: union in word order, ascending ids within a word, NotIn removed.
      {{"r", "p"}, L(false, true, false), "c,d,e,a,b"},
      {{"p", "nope"}, L(false, true, false), "a,b,c"},
      {{"nope"}, L(false, true, false), ""},
      {{"x"}, L(false, true, false, {{}, {"q", "p"}, {"r"}}), "b,a"},
      // With NotIn and no Expr.NotIn the NotIn words are the Should words.
      {{"p"}, L(false, true, true), ""},
      // NotIn alone: every id of every word, duplicates kept.
      {{"p", "q"}, L(false, false, true), "a,b,c,b,c,d"},
      {{"nope"}, L(false, false, true), ""},
      // Flags without keywords and Expr: the plain path, which finds nothing.
      {{}, L(true, true, true), ""},
      // The Must flag without any Must word (Should selected the path).
      {{}, L(true, false, false, {{}, {"p"}, {}}), ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Hits(cases[i].keywords, cases[i].logic), cases[i].want) << "case " << i;
  }
}

TEST_F(LogicLookupTest, NotInListAloneTakesThePlainPath) {
  types::Logic l = L(false, false, false, {{}, {}, {"q"}});
  LookupResult r = ix_.Lookup({"p"}, {}, nullptr, false, &l);
  EXPECT_EQ(HitIds(r), "c,b,a");
  EXPECT_GT(r.docs[0].BM25, 0);
}

TEST_F(LogicLookupTest, DocIdSetAppliesToMustOnly) {
  types::DocIdSet ids = {"b"};
  EXPECT_EQ(Hits({"p"}, L(true, false, false), &ids), "b");
  EXPECT_EQ(Hits({"p"}, L(false, true, false), &ids), "a,b,c");
}

}  // namespace
}  // namespace vorl::core
