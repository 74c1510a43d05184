// The shard workers on the index side: add, remove and lookup.
#include <utility>

#include "engine/core/indexer.h"
#include "engine/engine.h"

namespace vorl::engine {

void Engine::indexerAddDoc(int shard) {
  core::Indexer& indexer = *indexers[shard];
  while (std::optional<indexerAddDocReq> r = indexerAddDocChans[shard]->Recv()) {
    const size_t keywords = r->doc ? r->doc->Keywords.size() : 0;
    const bool has_doc = r->doc != nullptr;
    indexer.AddDocToCache(std::move(r->doc), r->forceUpdate);
    if (has_doc) {
      numTokenIndexAdded.fetch_add(keywords);
      numDocsIndexed.fetch_add(1);
    }
    if (r->forceUpdate) numDocsForceUpdated.fetch_add(1);
    counterWatch.Notify();
  }
}

void Engine::indexerRemoveDoc(int shard) {
  core::Indexer& indexer = *indexers[shard];
  while (std::optional<indexerRemoveDocReq> r = indexerRemoveDocChans[shard]->Recv()) {
    indexer.RemoveDocToCache(r->docId, r->forceUpdate);
    if (r->docId != "0") numDocsRemoved.fetch_add(1);
    if (r->forceUpdate) numDocsForceUpdated.fetch_add(1);
    counterWatch.Notify();
  }
}

void Engine::indexerLookup(int shard) {
  core::Indexer& indexer = *indexers[shard];
  while (std::optional<indexerLookupReq> r = indexerLookupChans[shard]->Recv()) {
    const indexerLookupReq& request = *r;
    auto [docs, numDocs] =
        indexer.Lookup(*request.tokens, *request.labels, request.docIds.get(), request.countDocsOnly,
                       request.logic.get());
    if (request.countDocsOnly) {
      request.rankerReturnChan->Send(rankerReturnReq{types::ResultDocs{}, static_cast<int64_t>(numDocs)});
      continue;
    }
    if (docs.empty()) {
      request.rankerReturnChan->Send(rankerReturnReq{types::ResultDocs{}, 0});
      continue;
    }
    if (request.orderless) {
      orderLess(request, std::move(docs));
      continue;
    }
    rankerRankReq rank{std::make_shared<const std::vector<types::IndexedDoc>>(std::move(docs)), request.options,
                       request.rankerReturnChan, request.countDocsOnly};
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

void Engine::orderLess(const indexerLookupReq& request, std::vector<types::IndexedDoc> docs) const {
  const int64_t n = static_cast<int64_t>(docs.size());
  types::ResultDocs out;
  if (initOptions.IDOnly) {
    out = Unscored<types::ScoredIDs>(std::move(docs));
  } else {
    out = Unscored<types::ScoredDocs>(std::move(docs));
  }
  request.rankerReturnChan->Send(rankerReturnReq{std::move(out), n});
}

}  // namespace vorl::engine
