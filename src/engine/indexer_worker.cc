// The shard workers on the index side: add, remove and lookup.
#include <utility>

#include "engine/core/indexer.h"
#include "engine/engine_impl.h"

namespace vorl::engine {

void EngineImpl::indexerAddDoc(int shard) {
  core::Indexer& indexer = *indexers[shard];
  while (auto batch = indexerAddDocChans[shard]->Recv()) {
    uint64_t keywords = 0, docs = 0, forced = 0;
    for (indexerAddDocReq& r : batch->items) {
      if (r.forceUpdate) ++forced;
      if (r.doc != nullptr) {
        keywords += r.doc->Keywords.size();
        ++docs;
        indexer.AddDocToCache(std::move(r.doc), r.forceUpdate);
      } else {
        if (!r.packed.empty()) {
          keywords += r.packed.numKeywords();
          ++docs;
        }
        indexer.AddDocToCache(std::move(r.packed), r.forceUpdate);
      }
    }
    // Counted once the whole batch is in: done counters never run ahead.
    if (docs > 0) {
      numTokenIndexAdded.fetch_add(keywords);
      numDocsIndexed.fetch_add(docs);
    }
    if (forced > 0) numDocsForceUpdated.fetch_add(forced);
    counterWatch.Notify();
  }
}

void EngineImpl::indexerRemoveDoc(int shard) {
  core::Indexer& indexer = *indexers[shard];
  while (std::optional<indexerRemoveDocReq> r = indexerRemoveDocChans[shard]->Recv()) {
    indexer.RemoveDocToCache(r->docId, r->forceUpdate);
    if (r->docId != "0") numDocsRemoved.fetch_add(1);
    if (r->forceUpdate) numDocsForceUpdated.fetch_add(1);
    counterWatch.Notify();
  }
}

std::optional<rankerReturnReq> EngineImpl::lookupStep(int shard, const std::vector<std::string>& tokens,
                                                  const std::vector<std::string>& labels,
                                                  const types::DocIdSet* docIds, bool countDocsOnly,
                                                  bool orderless, const types::Logic* logic,
                                                  ShardHits* toRank) const {
  core::LookupResult found = indexers[shard]->Lookup(tokens, labels, docIds, countDocsOnly, logic);
  if (countDocsOnly) return rankerReturnReq{types::ResultDocs{}, static_cast<int64_t>(found.numDocs)};
  if (found.docs.empty()) return rankerReturnReq{types::ResultDocs{}, 0};
  if (orderless) return orderLess(std::move(found.docs));
  toRank->docs = std::move(found.docs);
  toRank->handles = std::move(found.handles);
  toRank->epoch = found.epoch;
  return std::nullopt;
}

void EngineImpl::indexerLookup(int shard) {
  while (std::optional<indexerLookupReq> r = indexerLookupChans[shard]->Recv()) {
    const indexerLookupReq& request = *r;
    auto hits = std::make_shared<ShardHits>();
    std::optional<rankerReturnReq> answer =
        lookupStep(shard, *request.tokens, *request.labels, request.docIds.get(), request.countDocsOnly,
                   request.orderless, request.logic.get(), hits.get());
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
