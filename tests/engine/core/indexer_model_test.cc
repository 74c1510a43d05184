// Checks the indexer against a direct model of its rules: string ids, one
// insertion per posting, removal by a merge walk, and a literal lookup. Runs
// random adds, re-adds, removals (also between a flush scan and its merge)
// and flushes, then compares every token's postings, the document table and
// many lookups.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/indexer.h"
#include "vorl/index.h"
#include "vorl/options.h"
#include "test_util.h"

namespace vorl::core {
namespace {

using types::DocIndex;
using types::Locations;

// Keeps every structure as plain sorted vectors and maps and applies each rule one step at a time,
// so its postings, states and lookups can be compared entry for entry with the indexer after every
// call.
class Model {
 public:
  // Postings of one token, ids ascending; freqs is filled only for type 1 and locs only for type
  // 2, each parallel to ids.
  struct Keyword {
    std::vector<std::string> ids;
    std::vector<float> freqs;
    std::vector<Locations> locs;
  };

  Model(int indexType, size_t cacheSize, std::shared_ptr<const types::BM25Parameters> bm25)
      : type_(indexType), cache_(cacheSize), bm25_(std::move(bm25)) {}

  // Called between taking an add batch and merging it, like the real hook.
  std::function<void()> beforeMerge;

  // A new doc that finds the cache full first forces a flush of what is queued, then waits in the
  // cache; without force the cache is flushed only once it holds cache_ entries. A null doc with
  // force just flushes.
  void AddDocToCache(std::shared_ptr<const DocIndex> doc, bool force) {
    if (doc && addCache_.size() >= cache_) Flush(true);
    if (doc) addCache_.push_back(doc);
    if (addCache_.size() < cache_ && !force) return;
    Flush(force);
  }

  // State 0 is a merged live doc, 1 a removal not yet merged, 2 a doc between scan and merge.
  // Removing a live doc queues it and drops it from numDocs_; a doc in state 2 is only marked 1 so
  // AddDocs drops it. The id "0" removes nothing and only asks whether the batch is due. Returns
  // true only when a batch ran.
  bool RemoveDocToCache(const std::string& id, bool force) {
    if (id != "0") {
      auto it = state_.find(id);
      if (it != state_.end() && it->second == 0) {
        removeCache_.push_back(id);
        it->second = 1;
        --numDocs_;
      } else if (it != state_.end() && it->second == 2) {
        it->second = 1;
      }
    }
    if (!removeCache_.empty() && (force || removeCache_.size() >= cache_)) {
      std::vector<std::string> batch;
      batch.swap(removeCache_);
      // RemoveDocs walks each posting list in step with this batch, which needs it sorted.
      std::sort(batch.begin(), batch.end());
      RemoveDocs(batch);
      return true;
    }
    return false;
  }

  const std::map<std::string, Keyword>& table() const { return table_; }
  uint64_t numDocs() const { return numDocs_; }
  float total() const { return total_; }
  int State(const std::string& id) const {
    auto it = state_.find(id);
    return it == state_.end() ? kDocStateAbsent : it->second;
  }
  float Len(const std::string& id) const {
    auto it = lens_.find(id);
    return it == lens_.end() ? 0 : it->second;
  }
  size_t AddCacheSize() const { return addCache_.size(); }
  size_t RemoveCacheSize() const { return removeCache_.size(); }

  // The plain path of a lookup.
  LookupResult Lookup(const std::vector<std::string>& tokens,
                      const std::vector<std::string>& labels, const types::DocIdSet* docIds,
                      bool countOnly) const {
    LookupResult result;
    // With no live docs nothing can match, and the average length below would divide by zero.
    if (numDocs_ == 0) return result;
    std::vector<std::string> keywords = tokens;
    keywords.insert(keywords.end(), labels.begin(), labels.end());
    if (keywords.empty()) return result;
    // Tokens come first, so the first tokens.size() entries are the scored ones; one unknown
    // keyword means no doc holds all.
    std::vector<const Keyword*> table;
    for (const auto& k : keywords) {
      auto it = table_.find(k);
      if (it == table_.end()) return result;
      table.push_back(&it->second);
    }
    // Each pointer starts at its keyword's highest id and only moves down, so hits come out in
    // descending id order.
    std::vector<int> ptr;
    for (const auto* t : table) ptr.push_back(static_cast<int>(t->ids.size()) - 1);
    const float avg = total_ / static_cast<float>(numDocs_);
    for (; ptr[0] >= 0; --ptr[0]) {
      const std::string& base = table[0]->ids[ptr[0]];
      if (docIds && !docIds->contains(base)) continue;
      bool hit = true;
      for (size_t i = 1; i < table.size() && hit; ++i) {
        // Searches only up to the current pointer, since larger ids were passed already. Not found
        // at position 0 means this keyword has no smaller id left, so no later base can match and
        // the walk ends.
        auto [pos, found] = SearchIndex(*table[i], 0, ptr[i], base);
        if (found) {
          ptr[i] = pos;
        } else if (pos == 0) {
          return result;
        } else {
          ptr[i] = pos - 1;
          hit = false;
        }
      }
      // Docs pending removal or not yet merged are skipped though their postings are still
      // present.
      if (!hit || State(base) != 0) continue;
      types::IndexedDoc doc;
      doc.DocId = base;
      if (type_ == 2) {
        bool all = true;
        for (size_t i = 0; i < tokens.size(); ++i) all = all && !table[i]->locs[ptr[i]].empty();
        // A token with no locations makes the doc a plain hit, with no proximity and no BM25.
        if (!all) {
          ++result.numDocs;
          if (!countOnly) result.docs.push_back(doc);
          continue;
        }
        if (!tokens.empty()) {
          std::vector<const Locations*> locs;
          for (size_t i = 0; i < tokens.size(); ++i) locs.push_back(&table[i]->locs[ptr[i]]);
          auto [prox, chosen] = Indexer::computeTokenProximity(locs, tokens);
          doc.TokenProximity = static_cast<int32_t>(prox);
          doc.TokenSnippetLocs = chosen;
          for (const auto* l : locs) doc.TokenLocs.push_back(*l);
        }
      }
      // Any other type keeps only ids and leaves BM25 unset.
      if (type_ == 1 || type_ == 2) {
        float score = 0;
        for (size_t i = 0; i < tokens.size(); ++i) {
          const Keyword& t = *table[i];
          float f = type_ == 1 ? t.freqs[ptr[i]] : static_cast<float>(t.locs[ptr[i]].size());
          if (t.ids.empty() || !(f > 0) || !bm25_ || avg == 0) continue;
          float idf = static_cast<float>(
              std::log2(static_cast<double>(numDocs_) / static_cast<double>(t.ids.size()) + 1));
          float k1 = bm25_->K1, b = bm25_->B, d = Len(base);
          // Operations keep the indexer's order because BM25 is compared bit for bit. Example: 4
          // live docs, the token in 2, f 1, K1 1.2, B 0.75, length equal to the average: idf is
          // log2(3), about 1.585, and the term is 1.585 times 2.2 over 2.2, about 1.585.
          score = ((idf * f) * (1 + k1)) / (f + (((1 - b) + ((b * d) / avg)) * k1)) + score;
        }
        doc.BM25 = score;
      }
      ++result.numDocs;
      if (!countOnly) result.docs.push_back(doc);
    }
    return result;
  }

 private:
  // Returns where id sits in ids[start..end] or, if absent, the first index holding a larger id,
  // the insertion point. Example: ids a, c, e and id d: both ends are ruled out, middle 1 holds c,
  // so start becomes 1 and the result is 2, not found.
  static std::pair<int, bool> SearchIndex(const Keyword& k, int start, int end,
                                          const std::string& id) {
    const auto& ids = k.ids;
    if (start == static_cast<int>(ids.size())) return {start, false};
    if (id < ids[start]) return {start, false};
    if (id == ids[start]) return {start, true};
    if (id > ids[end]) return {end + 1, false};
    if (id == ids[end]) return {end, true};
    while (end - start > 1) {
      int middle = (start + end) / 2;
      if (ids[middle] == id) return {middle, true};
      if (id <= ids[middle]) {
        end = middle;
      } else {
        start = middle;
      }
    }
    return {end, false};
  }

  // Docs whose id is live or pending removal must wait until that old version's removal is merged;
  // for a live one the removal is queued here. Docs with new ids are merged now.
  void Flush(bool force) {
    std::vector<std::shared_ptr<const DocIndex>> waiting, ready;
    for (auto& d : addCache_) {
      int s = State(d->DocId);
      if (s == 0 || s == 1) {
        if (s == 0) {
          removeCache_.push_back(d->DocId);
          state_[d->DocId] = 1;
          --numDocs_;
        }
        waiting.push_back(d);
      } else {
        if (s == kDocStateAbsent) state_[d->DocId] = 2;
        ready.push_back(d);
      }
    }
    addCache_.clear();
    std::vector<std::shared_ptr<const DocIndex>> batch;
    // The sentinel id only checks whether the remove batch is due; if it ran, the waiting docs
    // join this merge, otherwise they return to the cache.
    if (RemoveDocToCache("0", force)) {
      batch = waiting;
      batch.insert(batch.end(), ready.begin(), ready.end());
    } else {
      addCache_ = waiting;
      batch = ready;
    }
    // Runs after the split and before the merge, so a removal injected here meets docs in state 2.
    if (beforeMerge) beforeMerge();
    // A stable sort keeps call order among equal ids, so AddDocs merges the last version.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const auto& a, const auto& b) { return a->DocId < b->DocId; });
    AddDocs(batch);
  }

  void AddDocs(const std::vector<std::shared_ptr<const DocIndex>>& docs) {
    // Per-token start of the next search: the batch is sorted, so each insertion lands at or after
    // the previous one in that token.
    std::map<std::string, int> ptrs;
    for (size_t i = 0; i < docs.size(); ++i) {
      const DocIndex& d = *docs[i];
      // Only the last of several docs with one id is merged.
      if (i + 1 < docs.size() && docs[i + 1]->DocId == d.DocId) continue;
      // Removed between scan and merge: the doc is dropped and its state cleared, leaving it
      // absent.
      if (State(d.DocId) == 1) {
        state_.erase(d.DocId);
        continue;
      }
      // A zero length stays out of lens_ and total_, so Len returns 0 for it.
      if (d.TokenLen != 0) {
        lens_[d.DocId] = d.TokenLen;
        total_ += d.TokenLen;
      }
      for (const auto& k : d.Keywords) {
        auto it = table_.find(k.Text);
        if (it != table_.end()) {
          Keyword& t = it->second;
          int pos = SearchIndex(t, ptrs[k.Text], static_cast<int>(t.ids.size()) - 1, d.DocId).first;
          ptrs[k.Text] = pos;
          if (type_ == 1) t.freqs.insert(t.freqs.begin() + pos, k.Frequency);
          if (type_ == 2) t.locs.insert(t.locs.begin() + pos, k.Starts);
          t.ids.insert(t.ids.begin() + pos, d.DocId);
        } else {
          Keyword t;
          t.ids = {d.DocId};
          if (type_ == 1) t.freqs = {k.Frequency};
          if (type_ == 2) t.locs = {k.Starts};
          table_[k.Text] = t;
        }
      }
      state_[d.DocId] = 0;
      ++numDocs_;
    }
  }

  void RemoveDocs(const std::vector<std::string>& docs) {
    for (const auto& id : docs) {
      // Len is 0 for ids with no stored length, so the subtraction holds for them too.
      total_ -= Len(id);
      lens_.erase(id);
      state_.erase(id);
    }
    for (auto it = table_.begin(); it != table_.end();) {
      Keyword& t = it->second;
      // Removals below the list's first id can't match, so the walk starts at the first one not
      // less than it.
      size_t dp = std::lower_bound(docs.begin(), docs.end(), t.ids[0]) - docs.begin();
      // ip reads and top writes, shifting kept entries down over removed ones. Example: ids a, b,
      // c, d and removals b, d: a stays, b is skipped, c moves to slot 1, d is skipped, leaving a,
      // c.
      size_t ip = 0, top = 0;
      while (dp < docs.size() && ip < t.ids.size()) {
        if (t.ids[ip] < docs[dp]) {
          if (ip != top) {
            if (type_ == 1) t.freqs[top] = t.freqs[ip];
            if (type_ == 2) t.locs[top] = t.locs[ip];
            t.ids[top] = t.ids[ip];
          }
          ++ip;
          ++top;
        } else {
          if (t.ids[ip] == docs[dp]) ++ip;
          ++dp;
        }
      }
      // The walk stops when either side runs out; the rest of the list shifts down by the number
      // removed and the vectors shrink.
      if (ip != top) {
        for (size_t j = ip; j < t.ids.size(); ++j) {
          if (type_ == 1) t.freqs[top + j - ip] = t.freqs[j];
          if (type_ == 2) t.locs[top + j - ip] = t.locs[j];
          t.ids[top + j - ip] = t.ids[j];
        }
        size_t n = t.ids.size() - (ip - top);
        if (type_ == 1) t.freqs.resize(n);
        if (type_ == 2) t.locs.resize(n);
        t.ids.resize(n);
      }
      // A token left with no postings is erased, which keeps every stored list non-empty for
      // t.ids[0] above and for SearchIndex.
      if (t.ids.empty()) {
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int type_;
  // Batch size for both the add and the remove cache.
  size_t cache_;
  std::shared_ptr<const types::BM25Parameters> bm25_;
  std::map<std::string, Keyword> table_;
  // Holds only ids in states 0, 1 or 2; an absent id has no entry.
  std::map<std::string, int> state_;
  std::map<std::string, float> lens_;
  // Counts docs in state 0.
  uint64_t numDocs_ = 0;
  // Sum of stored lengths of merged docs, reduced only when a removal batch runs.
  float total_ = 0;
  std::vector<std::shared_ptr<const DocIndex>> addCache_;
  std::vector<std::string> removeCache_;
};

// Compares counts, order and every scored field of two lookups.
void ExpectSameLookup(const LookupResult& got, const LookupResult& want, const std::string& what) {
  ASSERT_EQ(got.numDocs, want.numDocs) << what;
  ASSERT_EQ(got.docs.size(), want.docs.size()) << what;
  for (size_t i = 0; i < got.docs.size(); ++i) {
    const auto& g = got.docs[i];
    const auto& w = want.docs[i];
    EXPECT_EQ(g.DocId, w.DocId) << what;
    EXPECT_EQ(g.BM25, w.BM25) << what << " " << g.DocId;  // bit for bit
    EXPECT_EQ(g.TokenProximity, w.TokenProximity) << what;
    EXPECT_EQ(g.TokenSnippetLocs, w.TokenSnippetLocs) << what;
    EXPECT_EQ(g.TokenLocs, w.TokenLocs) << what;
  }
}

// Drives one indexer and one model with the same random calls and after each checks that they
// agree on counts, cache sizes, tokens, postings, per-id state and length, and lookups.
void RunModel(uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  // Ids with shared prefixes, a digit id, and bytes above 0x7f.
  std::vector<std::string> ids;
  // Each base id is followed by a longer id starting with it and suffixed with the count so far,
  // such as a and a/doc-1.
  for (const char* base : {"a", "ab", "abc", "b", "ba", "0", "00", "\xe4\xb8\xad", "\xe4", "Z"}) {
    ids.push_back(base);
    ids.push_back(std::string(base) + "/doc-" + std::to_string(ids.size()));
  }
  std::vector<std::string> vocab;
  for (int i = 0; i < 14; ++i) vocab.push_back(std::string("w") + static_cast<char>('a' + i));
  vocab.push_back("\xe6\x96\x87");

  // Type 0, 1, 2 or 7; the model scores only types 1 and 2 and keeps ids only for the others.
  const int type = pick(4) == 3 ? 7 : pick(3);
  // Caches of 1 to 6 make flushes frequent.
  const size_t cache = 1 + pick(6);
  // K1 is 1.2, 2.2 or 3.2.
  auto bm25 = std::make_shared<types::BM25Parameters>(types::BM25Parameters{1.2f + pick(3), 0.75f});
  types::IndexerOpts opts = testing::Opts(type, static_cast<int>(cache));
  opts.BM25Parameters = bm25;
  Indexer ix;
  ix.Init(opts);
  Model model(type, cache, bm25);
  const std::string where = "seed " + std::to_string(seed) + " type " + std::to_string(type) +
                            " cache " + std::to_string(cache);

  std::string removeInMerge;  // removal to inject between a scan and its merge
  // Both sides remove the same id at the same point, between taking an add batch and merging it.
  ix.TEST_SetBeforeMergeHook([&] {
    if (!removeInMerge.empty()) ix.RemoveDocToCache(removeInMerge, false);
  });
  model.beforeMerge = [&] {
    if (!removeInMerge.empty()) model.RemoveDocToCache(removeInMerge, false);
  };

  for (int step = 0; step < steps; ++step) {
    const int op = pick(100);
    // One step in four injects a removal of a random id.
    removeInMerge = pick(4) == 0 ? ids[pick(ids.size())] : "";
    // About 60% adds, 25% removals, 8% forced add flushes and 7% forced remove flushes.
    if (op < 60) {
      auto doc = std::make_shared<DocIndex>();
      doc->DocId = ids[pick(ids.size())];
      // One doc in five has length 0; the others 0.5 to 20 in steps of 0.5.
      doc->TokenLen = pick(5) == 0 ? 0 : static_cast<float>(1 + pick(40)) * 0.5f;
      std::vector<std::string> words = vocab;
      std::shuffle(words.begin(), words.end(), rng);
      // Zero to five distinct words per doc.
      words.resize(pick(6));
      for (const auto& w : words) {
        types::KeywordIndex k;
        k.Text = w;
        int n = pick(4);
        int64_t at = pick(5);
        for (int j = 0; j < n; ++j) {
          k.Starts.push_back(at);
          at += 1 + pick(9);
        }
        // A keyword with no starts still gets a frequency of 1 to 3.
        k.Frequency = static_cast<float>(n == 0 ? 1 + pick(3) : n);
        doc->Keywords.push_back(k);
      }
      const bool force = pick(8) == 0;
      ix.AddDocToCache(doc, force);
      model.AddDocToCache(doc, force);
    } else if (op < 85) {
      const std::string& id = ids[pick(ids.size())];
      const bool force = pick(5) == 0;
      ASSERT_EQ(ix.RemoveDocToCache(id, force), model.RemoveDocToCache(id, force)) << where;
    } else if (op < 93) {
      ix.AddDocToCache(nullptr, true);
      model.AddDocToCache(nullptr, true);
    } else {
      ASSERT_EQ(ix.RemoveDocToCache("0", true), model.RemoveDocToCache("0", true)) << where;
    }
    // Cleared so no injected removal runs outside this step's call.
    removeInMerge.clear();

    const std::string at = where + " step " + std::to_string(step);
    ASSERT_EQ(ix.numDocs(), model.numDocs()) << at;
    ASSERT_EQ(ix.totalTokenLen(), model.total()) << at;
    ASSERT_EQ(ix.TEST_AddCacheSize(), model.AddCacheSize()) << at;
    ASSERT_EQ(ix.TEST_RemoveCacheSize(), model.RemoveCacheSize()) << at;
    std::vector<std::string> tokens;
    for (const auto& [token, k] : model.table()) tokens.push_back(token);
    // Both token lists come out sorted, so they are compared in order.
    ASSERT_EQ(ix.TEST_Tokens(), tokens) << at;
    for (const auto& [token, k] : model.table()) {
      PostingsSnapshot p;
      ASSERT_TRUE(ix.TEST_Postings(token, &p));
      ASSERT_EQ(p.docIds, k.ids) << at << " token " << token;
      ASSERT_EQ(p.frequencies, k.freqs) << at << " token " << token;
      ASSERT_EQ(p.locations, k.locs) << at << " token " << token;
    }
    for (const auto& id : ids) {
      ASSERT_EQ(ix.docState(id), model.State(id)) << at << " id " << id;
      ASSERT_EQ(ix.docTokenLen(id), model.Len(id)) << at << " id " << id;
      ASSERT_EQ(ix.HasDoc(id), model.State(id) == 0) << at;
    }
    // Lookups: every word, random pairs and triples, labels and id sets.
    for (const auto& w : vocab) {
      ExpectSameLookup(ix.Lookup({w}, {}, nullptr, false, nullptr),
                       model.Lookup({w}, {}, nullptr, false), at + " lookup " + w);
    }
    for (int q = 0; q < 6; ++q) {
      std::vector<std::string> qt, ql;
      // One to three tokens, which may repeat.
      for (int n = 1 + pick(3); n > 0; --n) qt.push_back(vocab[pick(vocab.size())]);
      if (pick(3) == 0) ql.push_back(vocab[pick(vocab.size())]);
      types::DocIdSet set;
      const bool useSet = pick(4) == 0;
      // The set is drawn even when unused, so later picks don't depend on useSet.
      for (int n = pick(6); n > 0; --n) set.insert(ids[pick(ids.size())]);
      const bool countOnly = pick(5) == 0;
      std::string what = at + " query";
      for (const auto& t : qt) what += " " + t;
      for (const auto& l : ql) what += " +" + l;
      ExpectSameLookup(ix.Lookup(qt, ql, useSet ? &set : nullptr, countOnly, nullptr),
                       model.Lookup(qt, ql, useSet ? &set : nullptr, countOnly), what);
    }
    // An ASSERT inside ExpectSameLookup only leaves that helper, so the run stops here after any
    // failure instead of piling up later messages.
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
  }
}

#ifndef VORL_LONG_MODEL_RUN
// 40 seeds of 150 steps, stopping at the first failing seed.
TEST(IndexerModel, RandomOperationsMatchTheModel) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RunModel(seed, 150);
    if (HasFailure()) return;
  }
}
#else
// More seeds and longer histories; skipped in the sanitizer builds.
TEST(IndexerModel, LongRandomHistoriesMatchTheModel) {
  // 200 seeds of 500 steps, stopping at the first failing seed.
  for (uint32_t seed = 1000; seed < 1200; ++seed) {
    RunModel(seed, 500);
    if (HasFailure()) return;
  }
}
#endif

}  // namespace
}  // namespace vorl::core
