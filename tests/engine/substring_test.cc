// The engine's substring mode end to end: the hits of random queries against
// a scan of the documents, the examples users try, ranking, and the other
// request shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/substring_test_util.h"
#include "engine/core/substring.h"
#include "vorl/engine.h"
#include "engine_test_util.h"
#include "hash/murmur.h"

namespace vorl::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing_util::Doc;
using testing_util::Ids;
using testing_util::SmallOpts;
using testing_util::StartEngine;

types::EngineOpts SubstringOpts() {
  types::EngineOpts o = SmallOpts();
  o.Substring = true;
  return o;
}

// The hits' ids, sorted (an id held by two shards comes twice).
std::multiset<std::string> Hits(Engine* e, const std::string& query) {
  types::SearchReq r;
  r.Text = query;
  const types::SearchDoc resp = e->SearchDoc(r);
  std::multiset<std::string> out;
  for (const auto& d : resp.Docs) out.insert(d.DocId);
  EXPECT_EQ(resp.NumDocs, static_cast<int64_t>(out.size()));
  return out;
}

std::set<std::string> HitSet(Engine* e, const std::string& query) {
  const std::multiset<std::string> hits = Hits(e, query);
  std::set<std::string> out(hits.begin(), hits.end());
  EXPECT_EQ(out.size(), hits.size()) << query;
  return out;
}

// Random documents and queries cut from them at random bytes and characters
// (or made up): the hits are exactly the documents a scan finds, also after
// new versions and removals. A new version replaces the old one in its
// shard; in another shard both stay, and both are found.
TEST(SubstringSearchTest, HitsEqualAScanOfTheTexts) {
  std::mt19937 rng(7);
  const types::EngineOpts opts = SubstringOpts();
  auto e = StartEngine(opts);
  std::map<std::string, std::string> live;  // by id and shard: "id/shard"
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    const std::string id = "doc" + std::to_string(i % 250);  // the last 50 are new versions
    const std::string text = core::testing::RandomMixedText(&rng, 40);
    const uint32_t shard = hash::Sum32(id, text) % static_cast<uint32_t>(opts.NumShards);
    live[id + "/" + std::to_string(shard)] = text;
    texts.push_back(text);
    e->Index(id, Doc(text));
  }
  e->Flush();
  for (int i = 0; i < 250; i += 7) {
    const std::string id = "doc" + std::to_string(i);
    e->RemoveDoc(id);
    for (int shard = 0; shard < opts.NumShards; ++shard) live.erase(id + "/" + std::to_string(shard));
  }
  e->Flush();
  int withHits = 0;
  for (int q = 0; q < 400; ++q) {
    const std::string query = core::testing::RandomQuery(texts, &rng);
    std::multiset<std::string> want;
    for (const std::string& key : core::testing::BruteForce(live, core::SubstringTerms(query))) {
      want.insert(key.substr(0, key.find('/')));
    }
    ASSERT_EQ(Hits(e.get(), query), want) << "query [" << query << "]";
    withHits += !want.empty();
  }
  EXPECT_GT(withHits, 100);  // the check is not only about empty answers
}

// A term of exactly one trigram is proven by its list only when that list
// is the trigram's own: most trigrams here are in one document or two,
// share a bucket with others and must be checked against the texts like
// longer terms. Queries of three letters, held or not, against a scan.
TEST(SubstringSearchTest, OneTrigramTermsOfRareTrigramsAreChecked) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> letter('a', 'p');
  const auto word = [&](int n) {
    std::string w;
    for (int i = 0; i < n; ++i) w.push_back(static_cast<char>(letter(rng)));
    return w;
  };
  const types::EngineOpts opts = SubstringOpts();
  auto e = StartEngine(opts);
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 400; ++i) {
    const std::string id = "d" + std::to_string(i);
    texts[id] = word(4) + " " + word(3) + " " + word(5);
    e->Index(id, Doc(texts[id]));
  }
  e->Flush();
  int withHits = 0, without = 0;
  for (int q = 0; q < 600; ++q) {
    const std::string query = word(3);
    std::multiset<std::string> want;
    for (const std::string& id : core::testing::BruteForce(texts, {query})) want.insert(id);
    ASSERT_EQ(Hits(e.get(), query), want) << "query [" << query << "]";
    (want.empty() ? without : withHits) += 1;
  }
  EXPECT_GT(withHits, 50);
  EXPECT_GT(without, 50);
}

TEST(SubstringSearchTest, FindsPartsOfWordsAcrossBlanksAndPunctuation) {
  auto e = StartEngine(SubstringOpts());
  e->Index("kitchen", Doc("厨房装修预算"));
  e->Index("plan", Doc("创业计划书，市场调研"));
  e->Index("budget", Doc("The Budget approved; next: 王经理."));
  e->Index("other", Doc("budget, approved"));
  e->Flush();
  struct Case {
    std::string query;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"厨房 装修", {"kitchen"}},
      {"书", {"plan"}},
      {"计划", {"plan"}},
      {"书，市", {"plan"}},
      {"经理", {"budget"}},
      {"\"budget approved\"", {"budget"}},
      {"budget approved", {"budget", "other"}},
      {"BUDG", {"budget", "other"}},
      {"t: 王", {"budget"}},
      {"\"t: 王\"", {"budget"}},
      {"厨房 计划", {}},
      {"厨房装修预算和更多的文字", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HitSet(e.get(), c.query), c.want) << c.query;
}

// A sheet's versions under one id, each extending the one before, as the
// console indexes them: each version is found by what it holds.
TEST(SubstringSearchTest, VersionsOfOneIdAreFoundByTheirOwnText) {
  auto e = StartEngine(SubstringOpts());
  e->Index("sheet", Doc("、预算、"));
  e->Index("sheet", Doc("、预算、、"));
  e->Index("sheet", Doc("、预算、、、下周提交,"));
  e->Flush();
  EXPECT_EQ(Hits(e.get(), "周提").size(), 1u);
  EXPECT_EQ(Hits(e.get(), "预算").size(), Hits(e.get(), "、").size());
}

// Documents holding the query's words as words come before those that only
// hold the text; those score as the default road scores them.
TEST(SubstringSearchTest, RanksByTheWordsTheDocumentHolds) {
  auto on = StartEngine(SubstringOpts());
  auto off = StartEngine(SmallOpts());
  for (Engine* e : {on.get(), off.get()}) {
    e->Index("word", Doc("我爱中国"));    // 中国 is a word of it
    e->Index("inside", Doc("中国人"));    // cut as the one word 中国人
    e->Flush();
  }
  types::SearchReq r;
  r.Text = "中国";
  const types::SearchDoc got = on->SearchDoc(r);
  ASSERT_THAT(Ids(got.Docs), ElementsAre("word", "inside"));
  EXPECT_EQ(got.Docs[1].Scores, std::vector<float>{0});
  const types::SearchDoc plain = off->SearchDoc(r);
  ASSERT_THAT(Ids(plain.Docs), ElementsAre("word"));
  EXPECT_EQ(got.Docs[0].Scores, plain.Docs[0].Scores);
  EXPECT_EQ(got.Docs[0].Content.get(), "我爱中国");
  EXPECT_THAT(got.Tokens, ElementsAre("中国"));
}

TEST(SubstringSearchTest, CountsIdsOnlyAndUnorderedRequestsSeeVerifiedHits) {
  types::EngineOpts o = SubstringOpts();
  o.IDOnly = true;
  auto e = StartEngine(o);
  e->Index("a", Doc("abcdef"));
  e->Index("b", Doc("abcxef"));  // shares every trigram of "abc" and "ef"
  e->Index("c", Doc("xyz"));
  e->Flush();
  types::SearchReq r;
  r.Text = "bcd";
  EXPECT_THAT(Ids(e->SearchID(r).Docs), ElementsAre("a"));
  r.Text = "ab ef";
  EXPECT_THAT(Ids(e->SearchID(r).Docs), UnorderedElementsAre("a", "b"));
  r.CountDocsOnly = true;
  EXPECT_EQ(e->Search(r).NumDocs, 2);
  r.CountDocsOnly = false;
  r.Orderless = true;
  EXPECT_THAT(Ids(e->SearchID(r).Docs), UnorderedElementsAre("a", "b"));
  r.Orderless = false;
  r.Timeout = 1000;  // through the shards' workers
  EXPECT_THAT(Ids(e->SearchID(r).Docs), UnorderedElementsAre("a", "b"));
}

}  // namespace
}  // namespace vorl::engine
