// The shard workers on the index side: add, remove and lookup.
#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/core/indexer.h"
#include "engine/engine_impl.h"
#include "engine/core/ranker.h"
#include "engine/core/substring.h"

namespace vorl::engine {

namespace {

// Which ids the add worker may have parked in its shard's add cache since
// the cache was last emptied: a set of id hashes, so it may answer yes for
// an id it never saw (which costs one early merge), never no for one it did.
class ParkedIds {
 public:
  void Add(std::string_view id) {
    bits_[Slot(id) / 64] |= Bit(id);
    any_ = true;
  }
  bool MayHold(std::string_view id) const { return any_ && (bits_[Slot(id) / 64] & Bit(id)) != 0; }
  void Clear() {
    if (!any_) return;
    bits_.fill(0);
    any_ = false;
  }

 private:
  static constexpr size_t kBits = size_t{1} << 16;
  static size_t Slot(std::string_view id) { return std::hash<std::string_view>{}(id) % kBits; }
  static uint64_t Bit(std::string_view id) { return uint64_t{1} << (Slot(id) % 64); }
  std::array<uint64_t, kBits / 64> bits_{};
  bool any_ = false;
};

}  // namespace

void EngineImpl::indexerAddDoc(int shard) {
  core::Indexer& indexer = *indexers[shard];
  ParkedIds parked;
  std::vector<std::shared_ptr<FlushTicket>> tickets;
  while (auto batch = indexerAddDocChans[shard]->Recv()) {
    uint64_t keywords = 0, docs = 0, forced = 0, removed = 0;
    for (indexerAddDocReq& r : batch->items) {
      if (r.forceUpdate) ++forced;
      if (r.ticket != nullptr) tickets.push_back(std::move(r.ticket));
      if (r.remove) {
        if (r.removeId != "0") {
          ++removed;
          // A parked add is not in the index yet, so the removal would find
          // nothing and the add would outlive it: merge it first.
          if (parked.MayHold(r.removeId)) {
            indexer.AddDocToCache(std::shared_ptr<const types::DocIndex>(), true);
            parked.Clear();
          }
        }
        indexer.RemoveDocToCache(r.removeId, r.forceUpdate);
        continue;
      }
      if (r.doc != nullptr) {
        keywords += r.doc->Keywords.size();
        ++docs;
        parked.Add(r.doc->DocId);
        indexer.AddDocToCache(std::move(r.doc), r.forceUpdate, std::move(r.text));
      } else {
        if (!r.packed.empty()) {
          keywords += r.packed.numKeywords();
          ++docs;
          parked.Add(r.packed.id());
        }
        indexer.AddDocToCache(std::move(r.packed), r.forceUpdate, std::move(r.text));
      }
      // A forced merge leaves the add cache empty.
      if (r.forceUpdate) parked.Clear();
    }
    // Counted once the whole batch is in: done counters never run ahead.
    if (docs > 0) {
      numTokenIndexAdded.fetch_add(keywords);
      numDocsIndexed.fetch_add(docs);
    }
    if (removed > 0) numDocsRemoved.fetch_add(removed);
    if (forced > 0) numDocsForceUpdated.fetch_add(forced);
    counterWatch.Notify();
    for (const auto& t : tickets) t->count_down();
    tickets.clear();
  }
}

std::optional<rankerReturnReq> EngineImpl::lookupStep(int shard, const std::vector<std::string>& tokens,
                                                  const std::vector<std::string>& labels,
                                                  const types::DocIdSet* docIds, bool countDocsOnly,
                                                  bool orderless, const types::Logic* logic,
                                                  ShardHits* toRank, const core::SubstringQuery* substring) const {
  core::LookupResult found;
  if (substring != nullptr) {
    found = indexers[shard]->SubstringCandidates(*substring, tokens, labels, docIds);
    verifySubstrings(shard, *substring, &found);
  } else {
    found = indexers[shard]->Lookup(tokens, labels, docIds, countDocsOnly, logic);
  }
  if (countDocsOnly) return rankerReturnReq{types::ResultDocs{}, static_cast<int64_t>(found.numDocs)};
  if (found.docs.empty()) return rankerReturnReq{types::ResultDocs{}, 0};
  if (orderless) return orderLess(std::move(found.docs));
  toRank->docs = std::move(found.docs);
  toRank->handles = std::move(found.handles);
  toRank->epoch = found.epoch;
  return std::nullopt;
}

size_t EngineImpl::TEST_IndexMemoryUsage() const {
  size_t bytes = 0;
  for (const auto& indexer : indexers) bytes += indexer->TEST_MemoryUsage();
  return bytes;
}

void EngineImpl::verifySubstrings(int shard, const core::SubstringQuery& query, core::LookupResult* found) const {
  // A term that is one trigram key is held by every candidate, unless its
  // list was a bucket's; the others are looked for in the text the ranker
  // holds. A candidate the ranker does not know (removed since the lookup)
  // reads as an empty text, which holds no term.
  const std::vector<std::string>& check = found->supersets ? query.terms : query.check;
  if (check.empty() || found->docs.empty()) return;
  rankers[shard]->KeepByText(&found->docs, &found->handles, found->epoch, [&](std::string_view text) {
    return core::ContainsAllTerms(text, check);
  });
  found->numDocs = static_cast<int64_t>(found->docs.size());
}

bool EngineImpl::substringRoad(const types::SearchReq& request, size_t numTerms) const {
  if (!initOptions.Substring) return false;
  const types::Logic& l = request.Logic;
  const bool anyKeyword = numTerms > 0 || !request.Labels.empty();
  return !((anyKeyword && (l.Must || l.Should || l.NotIn)) || !l.Expr.Must.empty() || !l.Expr.Should.empty());
}

void EngineImpl::indexerLookup(int shard) {
  while (std::optional<indexerLookupReq> r = indexerLookupChans[shard]->Recv()) {
    const indexerLookupReq& request = *r;
    auto hits = std::make_shared<ShardHits>();
    std::optional<rankerReturnReq> answer =
        lookupStep(shard, *request.tokens, *request.labels, request.docIds.get(), request.countDocsOnly,
                   request.orderless, request.logic.get(), hits.get(), request.substring.get());
    if (answer) {
      request.rankerReturnChan->Send(std::move(*answer));
      continue;
    }
    rankerRankReq rank{std::move(hits), request.options, request.rankerReturnChan, request.countDocsOnly};
    if (!rankerRankChans[shard]->Send(std::move(rank))) return;
  }
}

namespace {

template <typename List>
List Unscored(std::vector<types::IndexedDoc> docs) {
  List out;
  out.reserve(docs.size());
  for (types::IndexedDoc& d : docs) {
    auto& e = out.emplace_back();
    e.DocId = std::move(d.DocId);
    e.TokenSnippetLocs = std::move(d.TokenSnippetLocs);
    e.TokenLocs = std::move(d.TokenLocs);
  }
  return out;
}

}  // namespace

rankerReturnReq EngineImpl::orderLess(std::vector<types::IndexedDoc> docs) const {
  const int64_t n = static_cast<int64_t>(docs.size());
  types::ResultDocs out;
  if (initOptions.IDOnly) {
    out = Unscored<types::ScoredIDs>(std::move(docs));
  } else {
    out = Unscored<types::ScoredDocs>(std::move(docs));
  }
  return rankerReturnReq{std::move(out), n};
}

}  // namespace vorl::engine
