/*
 * Exercises Indexer end to end: a second Init and any call before Init end the process, parked
 * documents become visible only when a flush merges them, and merged lists stay sorted by unsigned
 * bytes with a payload chosen by the index type. Documents enter through AddDocToCache and
 * RemoveDocToCache; a true force flag or a full cache applies the parked batch, and a null
 * document or an unknown id serves as a bare flush request. The tests observe state through
 * numDocs, HasDoc, docState and the TEST_ accessors, and one test checks that merged lists are
 * byte-identical to appending their postings one by one.
 */
#include "engine/core/indexer.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorl/options.h"
#include "test_util.h"

namespace vorl::core {
namespace {

using testing::Ids;
using testing::MakeDoc;
using testing::Opts;

std::vector<std::string> Lookup1(const Indexer& ix, const std::string& token) {
  std::vector<std::string> out;
  for (const auto& d : ix.Lookup({token}, {}, nullptr, false, nullptr).docs) {
    out.push_back(d.DocId);
  }
  return out;
}

// Each misuse must exit with code 1 and print the matching message.
TEST(IndexerDeathTest, MisuseIsFatal) {
  EXPECT_EXIT(
      {
        Indexer ix;
        ix.Init(Opts(1, 10));
        ix.Init(Opts(1, 10));
      },
      ::testing::ExitedWithCode(1), "The Indexer can not be initialized twice\\.");
  // Anchored regex: the message must follow a date and time prefix and end the output with a
  // single newline.
  const char* kNotInit = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                         "The Indexer has not been initialized\\.\n$";
  EXPECT_EXIT(Indexer().AddDocToCache(nullptr, true), ::testing::ExitedWithCode(1), kNotInit);
  EXPECT_EXIT(Indexer().RemoveDocToCache("a", true), ::testing::ExitedWithCode(1), kNotInit);
  EXPECT_EXIT(Indexer().AddDocs({}), ::testing::ExitedWithCode(1), kNotInit);
  EXPECT_EXIT(Indexer().RemoveDocs({}), ::testing::ExitedWithCode(1), kNotInit);
  EXPECT_EXIT(Indexer().Lookup({"x"}, {}, nullptr, false, nullptr),
              ::testing::ExitedWithCode(1), kNotInit);
}

TEST(Indexer, SearchIndexPositions) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  // The three ids are parked out of order; the forced null flush merges them, so the list reads b,
  // d, f.
  for (const char* id : {"d", "b", "f"}) ix.AddDocToCache(MakeDoc(id, 1, {{"x", {0}}}), false);
  ix.AddDocToCache(nullptr, true);
  PostingsSnapshot x;
  ASSERT_TRUE(ix.TEST_Postings("x", &x));
  struct Case {
    const char* id;
    int start, end;
    int position;
    bool found;
  } cases[] = {
      {"a", 0, 2, 0, false}, {"b", 0, 2, 0, true},  {"c", 0, 2, 1, false},
      {"d", 0, 2, 1, true},  {"e", 0, 2, 2, false}, {"f", 0, 2, 2, true},
      {"g", 0, 2, 3, false}, {"c", 1, 2, 1, false}, {"a", 3, 2, 3, false},
      {"e", 0, 1, 2, false}, {"ba", 0, 2, 1, false},  // prefix sorts first
  };
  for (const auto& c : cases) {
    // The range is inclusive at end: "e" in [0,1] stops past d and reports position 2, one past
    // end, while "a" with start 3 beyond end 2 reports start itself.
    SearchIndexResult r = Indexer::searchIndex(x.docIds, c.start, c.end, c.id);
    EXPECT_EQ(r.position, c.position) << c.id << " [" << c.start << "," << c.end << "]";
    EXPECT_EQ(r.found, c.found) << c.id << " [" << c.start << "," << c.end << "]";
  }
}

TEST(Indexer, NothingIsSearchableBeforeTheFlush) {
  Indexer ix;
  ix.Init(Opts(1, 0));  // 300000 slots
  ix.AddDocToCache(MakeDoc("a", 3, {{"x", {0}}}), false);
  // An unflushed add counts nowhere: not in numDocs, HasDoc or the postings.
  EXPECT_EQ(ix.numDocs(), 0u);
  EXPECT_FALSE(ix.HasDoc("a"));
  EXPECT_EQ(Ids(ix, "x"), "-");
  EXPECT_EQ(ix.TEST_AddCacheSize(), 1u);
  ix.AddDocToCache(nullptr, true);
  EXPECT_TRUE(ix.HasDoc("a"));
  EXPECT_EQ(ix.numDocs(), 1u);
  EXPECT_EQ(ix.TEST_AddCacheSize(), 0u);
  // A flush with empty caches changes nothing.
  ix.AddDocToCache(nullptr, true);
  // Nothing is parked for removal, so the forced call applies no batch and returns false.
  EXPECT_FALSE(ix.RemoveDocToCache("0", true));
  EXPECT_EQ(ix.numDocs(), 1u);
  EXPECT_EQ(Ids(ix, "x"), "a");
}

TEST(Indexer, MergeKeepsListsSortedByUnsignedBytes) {
  Indexer ix;
  ix.Init(Opts(1, 3));  // every third document merges
  // Sorted as unsigned bytes, the 0xe4 lead byte of the multibyte id sorts after every ASCII id,
  // and "a\x01" falls between "a" and "ab".
  const char* ids[] = {"m", "\xe4\xb8\xad", "B", "a", "ab", "Z", "a\x01", "zz", "0x"};
  // Nine adds with a cache of three merge three full batches, so no final flush is needed for
  // numDocs to reach 9.
  for (const char* id : ids) ix.AddDocToCache(MakeDoc(id, 1, {{"x", {0, 4}}}), false);
  EXPECT_EQ(ix.numDocs(), 9u);
  EXPECT_EQ(Ids(ix, "x"), "0x,B,Z,a,a\x01,ab,m,zz,\xe4\xb8\xad");
  PostingsSnapshot p;
  ASSERT_TRUE(ix.TEST_Postings("x", &p));
  // Each document has two locations for "x", so each frequency is 2; type 1 stores no locations.
  EXPECT_EQ(p.frequencies, std::vector<float>(9, 2.0f));
  EXPECT_TRUE(p.locations.empty());
}

TEST(Indexer, PayloadFollowsIndexType) {
  // Type 7 behaves like 0 here: only type 1 keeps frequencies and only type 2 keeps locations.
  for (int type : {0, 1, 2, 7}) {
    Indexer ix;
    ix.Init(Opts(type, 10));
    ix.AddDocToCache(MakeDoc("b", 2, {{"x", {3, 9}}}), false);
    ix.AddDocToCache(MakeDoc("a", 2, {{"x", {1}}}), true);
    PostingsSnapshot p;
    ASSERT_TRUE(ix.TEST_Postings("x", &p));
    EXPECT_EQ(p.docIds, (std::vector<std::string>{"a", "b"}));
    // The expected frequencies 1 and 2 equal the location counts of a and b.
    const std::vector<float> wantFreqs = type == 1 ? std::vector<float>{1, 2} : std::vector<float>{};
    const std::vector<types::Locations> wantLocs =
        type == 2 ? std::vector<types::Locations>{{1}, {3, 9}} : std::vector<types::Locations>{};
    EXPECT_EQ(p.frequencies, wantFreqs) << "type " << type;
    EXPECT_EQ(p.locations, wantLocs) << "type " << type;
  }
}

TEST(Indexer, SameIdTwiceInOneFlushMergesTheLastParked) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  ix.AddDocToCache(MakeDoc("a", 2, {{"old", {0}}}), false);
  ix.AddDocToCache(MakeDoc("b", 1, {{"old", {0}}}), false);
  // Both versions of a share one batch; only the last one parked (length 5, "new") is merged, so
  // total length is 5 + 1 = 6.
  ix.AddDocToCache(MakeDoc("a", 5, {{"new", {0}}}), true);
  EXPECT_EQ(ix.numDocs(), 2u);
  EXPECT_EQ(Ids(ix, "old"), "b");
  EXPECT_EQ(Ids(ix, "new"), "a");
  EXPECT_FLOAT_EQ(ix.docTokenLen("a"), 5);
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 6);
}

TEST(Indexer, ReAddReplacesOnForcedFlush) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  ix.AddDocToCache(MakeDoc("a", 4, {{"old", {0}}, {"both", {1}}}), true);
  // The forced re-add drops the old version entirely: "both" has frequency 2 from the new version
  // and total length is 6, not 4 + 6.
  ix.AddDocToCache(MakeDoc("a", 6, {{"new", {0}}, {"both", {1, 2}}}), true);
  EXPECT_EQ(ix.numDocs(), 1u);
  EXPECT_EQ(ix.docState("a"), kDocStateIndexed);
  EXPECT_EQ(Ids(ix, "old"), "-");
  EXPECT_EQ(Ids(ix, "new"), "a");
  PostingsSnapshot p;
  ASSERT_TRUE(ix.TEST_Postings("both", &p));
  EXPECT_EQ(p.frequencies, std::vector<float>{2});
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 6);
  EXPECT_EQ(ix.TEST_NumInternedIds(), 1u);
}

TEST(Indexer, ReAddWaitsForTheRemovalBatch) {
  Indexer ix;
  ix.Init(Opts(1, 2));
  ix.AddDocToCache(MakeDoc("a", 1, {{"old", {0}}}), true);
  // Full cache, no force: a's old version is parked for removal, the new
  // version waits at the front of the cache, b is merged.
  ix.AddDocToCache(MakeDoc("a", 1, {{"new", {0}}}), false);
  // b completes the cache of two; a's new version cannot merge while its old one is still in the
  // postings, so it waits.
  ix.AddDocToCache(MakeDoc("b", 1, {{"new", {0}}}), false);
  EXPECT_EQ(ix.docState("a"), kDocStateRemoving);
  EXPECT_FALSE(ix.HasDoc("a"));
  EXPECT_EQ(ix.numDocs(), 1u);
  EXPECT_EQ(ix.TEST_AddCacheSize(), 1u);
  EXPECT_EQ(ix.TEST_RemoveCacheSize(), 1u);
  EXPECT_EQ(Ids(ix, "old"), "a");  // still in the postings...
  EXPECT_TRUE(Lookup1(ix, "old").empty());  // ...but not found
  EXPECT_EQ(Ids(ix, "new"), "b");
  // The forced flush applies the removal first, then merges the waiting version of a.
  ix.AddDocToCache(nullptr, true);
  EXPECT_EQ(Ids(ix, "old"), "-");
  EXPECT_EQ(Ids(ix, "new"), "a,b");
  EXPECT_EQ(ix.numDocs(), 2u);
  EXPECT_EQ(ix.TEST_AddCacheSize(), 0u);
}

// With one slot and the same document re-added, waiting documents fill the
// whole cache; the next document must not be lost.
TEST(Indexer, FullCacheOfWaitingDocumentsLosesNothing) {
  Indexer ix;
  ix.Init(Opts(1, 3));
  ix.AddDocToCache(MakeDoc("a", 1, {{"v0", {0}}}), true);
  for (int v = 1; v <= 3; ++v) {
    ix.AddDocToCache(MakeDoc("a", 1, {{"v" + std::to_string(v), {0}}}), false);
  }
  // Each of the three versions waits because a's old version is pending removal.
  EXPECT_EQ(ix.TEST_AddCacheSize(), 3u);  // all three wait for a's removal
  ix.AddDocToCache(MakeDoc("b", 1, {{"v9", {0}}}), false);
  // The removal was applied and the latest version merged; b is parked.
  EXPECT_EQ(Ids(ix, "v0"), "-");
  EXPECT_EQ(Ids(ix, "v1"), "-");
  // Only the latest waiting version survives; v1 and v2 are never indexed.
  EXPECT_EQ(Ids(ix, "v3"), "a");
  EXPECT_TRUE(ix.HasDoc("a"));
  EXPECT_EQ(ix.TEST_AddCacheSize(), 1u);
  ix.AddDocToCache(nullptr, true);
  EXPECT_EQ(Ids(ix, "v9"), "b");
  EXPECT_EQ(ix.numDocs(), 2u);
}

TEST(Indexer, DocumentsWithoutKeywordsOrLength) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  // A document with no keywords still counts as a document and is found by HasDoc.
  ix.AddDocToCache(MakeDoc("empty", 0, {}), false);
  ix.AddDocToCache(MakeDoc("zero", 0, {{"x", {0}}}), false);
  ix.AddDocToCache(MakeDoc("three", 3, {{"x", {0}}}), true);
  EXPECT_EQ(ix.numDocs(), 3u);
  EXPECT_TRUE(ix.HasDoc("empty"));
  EXPECT_EQ(ix.TEST_Tokens(), std::vector<std::string>{"x"});
  // Lengths 0 + 0 + 3 give a total of 3; a zero length is stored as 0.
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 3);
  EXPECT_FLOAT_EQ(ix.docTokenLen("zero"), 0);
  // A forced removal of a keyword-less document still works and leaves it absent.
  ix.RemoveDocToCache("empty", true);
  EXPECT_EQ(ix.numDocs(), 2u);
  EXPECT_EQ(ix.docState("empty"), kDocStateAbsent);
}

TEST(Indexer, RemovalsAreParkedAndApplied) {
  Indexer ix;
  // Cache of three: the first three adds merge on their own, d waits for the flush.
  ix.Init(Opts(1, 3));
  for (const char* id : {"a", "b", "c", "d"}) {
    ix.AddDocToCache(MakeDoc(id, 2, {{"x", {0}}, {std::string("only-") + id, {1}}}), false);
  }
  ix.AddDocToCache(nullptr, true);
  ASSERT_EQ(ix.numDocs(), 4u);

  EXPECT_FALSE(ix.RemoveDocToCache("nope", false));  // unknown id parks nothing
  EXPECT_FALSE(ix.RemoveDocToCache("b", false));
  EXPECT_FALSE(ix.RemoveDocToCache("b", false));  // already pending: not parked twice
  EXPECT_EQ(ix.TEST_RemoveCacheSize(), 1u);
  // Parked: gone from numDocs and lookups at once, the length stays.
  EXPECT_EQ(ix.numDocs(), 3u);
  EXPECT_FALSE(ix.HasDoc("b"));
  // Lookup gives descending id order, while Ids lists ascending.
  EXPECT_EQ(Lookup1(ix, "x"), (std::vector<std::string>{"d", "c", "a"}));
  // Four documents of length 2 give 8; parking b does not yet subtract its length.
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 8);

  // "0" is not indexed, yet the forced call applies the pending batch and returns true; total
  // drops to 6.
  EXPECT_TRUE(ix.RemoveDocToCache("0", true));
  EXPECT_EQ(Ids(ix, "x"), "a,c,d");
  EXPECT_EQ(Ids(ix, "only-b"), "-");  // last document of the token gone
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 6);
  EXPECT_EQ(ix.docState("b"), kDocStateAbsent);
  EXPECT_EQ(ix.TEST_NumInternedIds(), 3u);

  // The batch is applied when DocCacheSize removals are parked.
  EXPECT_FALSE(ix.RemoveDocToCache("a", false));
  EXPECT_FALSE(ix.RemoveDocToCache("c", false));
  // The third parked removal fills the cache of three, so the batch is applied and the call
  // returns true; every list empties and is dropped.
  EXPECT_TRUE(ix.RemoveDocToCache("d", false));
  EXPECT_EQ(ix.TEST_Tokens(), std::vector<std::string>{});
  EXPECT_EQ(ix.numDocs(), 0u);
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 0);
  EXPECT_EQ(ix.TEST_NumInternedIds(), 0u);
  EXPECT_FALSE(ix.RemoveDocToCache("0", true));  // nothing pending
}

// The merge of ids [a, c, d, f] with the removal batch [b, d, f, g].
TEST(Indexer, RemovalMergeKeepsTheRest) {
  for (int type : {0, 1, 2}) {
    Indexer ix;
    ix.Init(Opts(type, 100));
    for (const char* id : {"a", "c", "d", "f", "b", "g"}) {
      std::string s(id);
      std::vector<testing::Kw> kws = {{"other", {0}}};
      // The "x" location is the id's character code, which is why type 2 expects {'a'} and {'c'}.
      if (s != "b" && s != "g") kws.push_back({"x", {static_cast<int64_t>(s[0])}});
      ix.AddDocToCache(MakeDoc(s, 1, kws), false);
    }
    ix.AddDocToCache(nullptr, true);
    ASSERT_EQ(Ids(ix, "x"), "a,c,d,f");
    // b and g are not in the "x" list and are skipped; d and f are removed from both lists.
    ix.RemoveDocs({"b", "d", "f", "g"});
    EXPECT_EQ(Ids(ix, "x"), "a,c") << "type " << type;
    EXPECT_EQ(Ids(ix, "other"), "a,c") << "type " << type;
    PostingsSnapshot p;
    ASSERT_TRUE(ix.TEST_Postings("x", &p));
    if (type == 1) {
      EXPECT_EQ(p.frequencies, (std::vector<float>{1, 1}));
    }
    if (type == 2) {
      EXPECT_EQ(p.locations, (std::vector<types::Locations>{{'a'}, {'c'}}));
    }
  }
}

// A removal that reaches a document while it sits in an add batch skips
// that document; the id must not stay blocked for its later versions.
// Every new version of a document takes a new handle; a shard that keeps
// replacing the same few documents must not keep the old handles forever,
// and its postings must survive the renumbering.
TEST(Indexer, ChurnDoesNotGrowTheHandles) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  ix.AddDocToCache(MakeDoc("stays", 1, {{"x", {0}}, {"y", {1}}}), true);
  for (int round = 0; round < 500; ++round) {
    const std::string id = round % 2 ? "b" : "a";
    ix.AddDocToCache(MakeDoc(id, 2, {{"x", {0, 5}}}), true);
    // Each round adds a new version of a or b and removes it at once, taking a new handle every
    // time.
    ix.RemoveDocToCache(id, true);
  }
  ix.AddDocToCache(MakeDoc("a", 2, {{"x", {0, 5}}}), true);
  // With two documents left the bound is 2 * 2 + 64 = 68 handles, far below the 500 versions
  // added.
  EXPECT_LE(ix.TEST_NumHandles(), 2 * ix.TEST_NumInternedIds() + 64);
  EXPECT_EQ(Ids(ix, "x"), "a,stays");
  EXPECT_EQ(Ids(ix, "y"), "stays");
  EXPECT_EQ(Lookup1(ix, "x"), (std::vector<std::string>{"stays", "a"}));
  EXPECT_EQ(ix.numDocs(), 2u);
}

TEST(Indexer, RemovalDuringAddBatchDoesNotBlockLaterVersions) {
  Indexer ix;
  ix.Init(Opts(1, 10));
  ix.AddDocToCache(MakeDoc("b", 1, {{"x", {0}}}), true);
  int calls = 0;
  // The hook runs before each merge; only the first call, inside a's add batch, issues the
  // removal.
  ix.TEST_SetBeforeMergeHook([&] {
    if (calls++ == 0) {
      EXPECT_EQ(ix.docState("a"), kDocStateAdding);
      // a is still being added, so there is nothing to park, but its state turns to removing, and
      // the merge then drops it.
      EXPECT_FALSE(ix.RemoveDocToCache("a", false));  // nothing to park
      EXPECT_EQ(ix.docState("a"), kDocStateRemoving);
    }
  });
  ix.AddDocToCache(MakeDoc("a", 1, {{"x", {0}}}), true);
  EXPECT_FALSE(ix.HasDoc("a"));  // the removal won
  EXPECT_EQ(Ids(ix, "x"), "b");
  EXPECT_EQ(ix.docState("a"), kDocStateAbsent);
  EXPECT_EQ(ix.numDocs(), 1u);

  // A later version indexes normally, with or without a pending removal.
  ix.AddDocToCache(MakeDoc("a", 2, {{"x", {0}}}), true);
  EXPECT_TRUE(ix.HasDoc("a"));
  EXPECT_EQ(Ids(ix, "x"), "a,b");
  EXPECT_EQ(ix.numDocs(), 2u);
  // b's length 1 plus the new a's length 2 gives 3.
  EXPECT_FLOAT_EQ(ix.totalTokenLen(), 3);
}

// A merge writes each list as the bytes and skip table of its postings
// appended one by one, in every IndexType: lists around the skip block's
// size, gaps of one and two varint bytes, odd frequencies and start lists,
// documents parked out of id order, and a second merge that appends.
TEST(Indexer, MergedListsAreEncodedAsAppended) {
  // Multiples of 7 give 0.5 and other multiples of 11 give 3e6, otherwise 1 to 5; for example i =
  // 14 gives 0.5, i = 22 gives 3e6, i = 3 gives 4.
  const auto frequency = [](int i) {
    return i % 7 == 0 ? 0.5f : i % 11 == 0 ? 3e6f : static_cast<float>(i % 5 + 1);
  };
  // The first start is -1, 0 or 1 and the second exceeds 2^40, so starts need long varints.
  const auto starts = [](int i) { return types::Locations{i % 3 - 1, (int64_t{1} << 40) + i}; };
  for (int type : {types::kIndexDocIds, types::kIndexFrequencies, types::kIndexLocations}) {
    Indexer ix;
    // A cache of 100000 never fills, so only the forced flush after each prefix merges.
    ix.Init(Opts(type, 100000));
    std::map<std::string, PostingsSnapshot> want;
    // Ids of the "e" round sort after every "d" id, so the second merge appends to existing lists.
    for (const auto& [prefix, n] : {std::pair{"d", 300}, std::pair{"e", 200}}) {
      std::map<std::string, std::shared_ptr<types::DocIndex>> docs;
      for (int i = 0; i < n; ++i) {
        auto d = std::make_shared<types::DocIndex>();
        d->DocId = prefix + std::to_string(1000 + i);
        d->TokenLen = 1;
        std::vector<std::string> texts = {"all"};
        // Lists of 64 and 65 postings sit around the skip block size.
        if (i < 64) texts.push_back("k64");
        if (i < 65) texts.push_back("k65");
        // i = 0 and i = 150 in both rounds, so "sparse" gains two postings per round.
        if (i % 150 == 0) texts.push_back("sparse");
        if (i % 2 == 1) texts.push_back(std::string("odd-") + prefix);
        for (const auto& text : texts) {
          types::KeywordIndex k;
          k.Text = text;
          k.Frequency = frequency(i);
          k.Starts = starts(i);
          d->Keywords.push_back(k);
          // want is not reset between rounds, so after "e" it holds the ids of both merges.
          PostingsSnapshot& w = want[text];
          w.docIds.push_back(d->DocId);
          if (type == types::kIndexFrequencies) w.frequencies.push_back(frequency(i));
          if (type == types::kIndexLocations) w.locations.push_back(starts(i));
        }
        docs[d->DocId] = d;
      }
      // Reverse iteration parks the documents in descending id order, which the merge must sort.
      for (auto it = docs.rbegin(); it != docs.rend(); ++it) ix.AddDocToCache(it->second, false);
      ix.AddDocToCache(nullptr, true);

      // After "d" there are five tokens (all, k64, k65, sparse, odd-d); "e" adds odd-e.
      ASSERT_EQ(ix.TEST_Tokens().size(), want.size()) << type << prefix;
      for (const auto& [text, w] : want) {
        PostingsSnapshot got;
        ASSERT_TRUE(ix.TEST_Postings(text, &got)) << type << text;
        EXPECT_EQ(got.docIds, w.docIds) << type << text;
        EXPECT_EQ(got.frequencies, w.frequencies) << type << text;
        EXPECT_EQ(got.locations, w.locations) << type << text;
        PostingView list;
        ASSERT_TRUE(ix.TEST_List(text, &list));
        PostingList appended(type);
        types::Locations s;
        // Re-encodes the merged list by walking its postings and appending each handle, frequency
        // and start list.
        for (PostingList::Cursor c(list); c.Valid(); c.Next()) {
          c.starts(&s);
          appended.Append(c.handle(), c.frequency(), s);
        }
        const PostingView a = appended.view();
        // The merged bytes and every skip entry must equal the one-by-one encoding.
        EXPECT_EQ(std::string_view(list.data, list.bytes), appended.bytes()) << type << text;
        ASSERT_EQ(list.numSkips, a.numSkips) << type << text;
        for (uint32_t k = 0; k < a.numSkips; ++k) {
          EXPECT_EQ(list.skips[k].handle, a.skips[k].handle) << type << text << k;
          EXPECT_EQ(list.skips[k].offset, a.skips[k].offset) << type << text << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorl::core
