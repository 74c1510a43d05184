// The ranker side: the ranker add/remove and rank workers, and the search
// pipeline that fans out to the shards and merges their answers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/log.h"
#include "engine/core/ranker.h"
#include "engine/engine_impl.h"
#include "engine/core/substring.h"

namespace vorl::engine {
namespace {

// Matches in the first shard from which a search without a deadline hands
// half of the shards to their workers.
constexpr size_t kManyShardMatches = 128;

// Counts are never negative; a negative window value reads as 0.
int64_t NonNegative(int v) { return v > 0 ? v : 0; }

// A shard's ranking options: each shard ships its best OutputOffset +
// MaxOutputs; the window is cut after the merge.
types::RankOpts ShardRankOpts(const types::RankOpts& rankOpts) {
  types::RankOpts options = rankOpts;
  if (options.MaxOutputs != 0) {
    options.MaxOutputs = static_cast<int>(NonNegative(options.MaxOutputs) + NonNegative(options.OutputOffset));
  }
  options.OutputOffset = 0;
  return options;
}

// The matches' handles let the ranker find what it has ranked before
// without hashing their ids.
core::MatchHandles HandlesOf(const ShardHits& hits) {
  return hits.handles.empty() ? core::MatchHandles{} : core::MatchHandles{&hits.handles, hits.epoch};
}

// Adds one answer to the collection.
void Merge(const types::SearchReq& request, bool id_only, rankerReturnReq answer, Collected* c) {
  const bool listed = id_only ? std::holds_alternative<types::ScoredIDs>(answer.docs)
                              : std::holds_alternative<types::ScoredDocs>(answer.docs);
  if (!request.CountDocsOnly && listed) c->parts.push_back(std::move(answer.docs));
  c->numDocs += answer.numDocs;
}

// Puts (*list)[(*order)[k]] at position k for every k, following each
// cycle of the permutation with one held item. *order is used up.
template <typename List>
void PermuteInPlace(List* list, std::vector<uint32_t>* order) {
  constexpr uint32_t kPlaced = UINT32_MAX;
  std::vector<uint32_t>& from = *order;
  for (uint32_t k = 0; k < from.size(); ++k) {
    if (from[k] == kPlaced) continue;
    if (from[k] == k) {
      from[k] = kPlaced;
      continue;
    }
    typename List::value_type held = std::move((*list)[k]);
    uint32_t j = k;
    for (;;) {
      const uint32_t next = from[j];
      from[j] = kPlaced;
      if (next == k) {
        (*list)[j] = std::move(held);
        break;
      }
      (*list)[j] = std::move((*list)[next]);
      j = next;
    }
  }
}

// Orders the shards' lists together and cuts the window (Ranks and RankID).
// Only the results inside the window are moved into the response.
template <typename List>
types::SearchResp OrderAndWindow(const types::SearchReq& request, const types::RankOpts& rankOpts,
                                 std::vector<std::string> tokens, Collected collected) {
  types::SearchResp resp;
  resp.Tokens = std::move(tokens);
  resp.NumDocs = collected.numDocs;
  resp.Timeout = collected.isTimeout;
  if (request.CountDocsOnly) return resp;

  // The items in the order the lists came, which decides the order of
  // equal scores.
  using Item = typename List::value_type;
  List* only = nullptr;  // the one list holding items, if only one does
  size_t total = 0, lists = 0;
  for (types::ResultDocs& part : collected.parts) {
    List* got = std::get_if<List>(&part);
    if (got == nullptr || got->empty()) continue;
    total += got->size();
    ++lists;
    only = got;
  }
  if (lists != 1) only = nullptr;
  std::vector<Item*> items;
  if (only == nullptr) {
    items.reserve(total);
    for (types::ResultDocs& part : collected.parts) {
      if (List* got = std::get_if<List>(&part)) {
        for (Item& item : *got) items.push_back(&item);
      }
    }
  }
  auto item = [&](size_t i) -> Item& { return only != nullptr ? (*only)[i] : *items[i]; };
  const int64_t n = static_cast<int64_t>(total);
  List list;
  if (request.Orderless) {
    if (only != nullptr) {
      list = std::move(*only);
    } else {
      list.reserve(total);
      for (Item* it : items) list.push_back(std::move(*it));
    }
    resp.Docs = std::move(list);
    return resp;
  }
  std::vector<uint32_t> order = types::RankingOrder(
      total, [&item](size_t i) -> const std::vector<float>& { return item(i).Scores; }, rankOpts.ReverseOrder);
  const int64_t start = std::min(NonNegative(rankOpts.OutputOffset), n);
  const int64_t max = NonNegative(rankOpts.MaxOutputs);
  const int64_t end = max == 0 ? n : std::min(start + max, n);
  if (only != nullptr && start == 0 && end == n) {
    // The usual answer: one list (the shards this thread ranked), whole.
    PermuteInPlace(only, &order);
    resp.Docs = std::move(*only);
    return resp;
  }
  list.reserve(static_cast<size_t>(end - start));
  for (int64_t k = start; k < end; ++k) list.push_back(std::move(item(order[k])));
  resp.Docs = std::move(list);
  return resp;
}

}  // namespace

// ---- Ranker workers.

void EngineImpl::rankerAddDoc(int shard) {
  core::Ranker& ranker = *rankers[shard];
  std::vector<std::shared_ptr<FlushTicket>> tickets;
  while (auto batch = rankerAddDocChans[shard]->Recv()) {
    uint64_t added = 0, removed = 0;
    for (rankerAddDocReq& r : batch->items) {
      if (r.ticket != nullptr) {
        tickets.push_back(std::move(r.ticket));
      } else if (r.remove) {
        ranker.RemoveDoc(r.docId);
        ++removed;
      } else if (initOptions.IDOnly && !initOptions.Substring) {
        // Substring mode verifies matches against the text, which the
        // ranker then keeps also with IDOnly.
        ranker.AddDoc(r.docId, std::move(r.fields));
        ++added;
      } else {
        ranker.AddSharedDoc(r.docId, std::move(r.fields), std::move(r.content), std::move(r.attri));
        ++added;
      }
    }
    if (added > 0) numRankerAdded.fetch_add(added);
    if (removed > 0) numRankerRemoved.fetch_add(removed);
    counterWatch.Notify();
    for (const auto& t : tickets) t->count_down();
    tickets.clear();
  }
}

rankerReturnReq EngineImpl::rankStep(int shard, ShardHits* hits, const types::RankOpts& rankOpts,
                                 bool countDocsOnly) const {
  const types::RankOpts options = ShardRankOpts(rankOpts);
  // Ranked lists are merged and sorted once more by the search; a shard's
  // own sort only matters when it cuts a window.
  auto [list, numDocs] = countDocsOnly ? rankers[shard]->Rank(hits->docs, options, countDocsOnly)
                                       : rankers[shard]->RankForMerge(std::move(hits->docs), HandlesOf(*hits), options);
  return rankerReturnReq{std::move(list), static_cast<int64_t>(numDocs)};
}

int64_t EngineImpl::rankInto(int shard, ShardHits* hits, const types::RankOpts& rankOpts,
                             types::ResultDocs* into) const {
  return rankers[shard]->RankForMerge(std::move(hits->docs), HandlesOf(*hits), ShardRankOpts(rankOpts), into);
}

void EngineImpl::rankerRank(int shard) {
  while (std::optional<rankerRankReq> r = rankerRankChans[shard]->Recv()) {
    r->rankerReturnChan->Send(rankStep(shard, r->hits.get(), r->options, r->countDocsOnly));
  }
}

// ---- Search.

types::SearchResp EngineImpl::Search(types::SearchReq request) {
  mustBeInitialized();
  std::vector<std::string> tokens = Tokens(request);
  // Substring mode: the terms to find; the tokens only score.
  std::shared_ptr<const core::SubstringQuery> substring;
  if (initOptions.Substring) {
    std::vector<std::string> t = core::SubstringTerms(request.Text);
    for (const std::string& extra : request.Tokens) {
      if (!extra.empty()) t.push_back(core::LowerAscii(extra));
    }
    if (substringRoad(request, t.size())) substring = std::make_shared<const core::SubstringQuery>(std::move(t));
  }

  types::RankOpts rankOpts;
  if (request.RankOpts == nullptr) {
    rankOpts = *initOptions.DefRankOpts;
  } else {
    rankOpts = *request.RankOpts;
    if (rankOpts.ScoringCriteria == nullptr) rankOpts.ScoringCriteria = initOptions.DefRankOpts->ScoringCriteria;
  }

  const int shards = initOptions.NumShards;
  // The request the shards' workers get; built only when workers are used.
  auto makeLookup = [&](ReturnChan returnChan) {
    indexerLookupReq lookup;
    lookup.countDocsOnly = request.CountDocsOnly;
    lookup.tokens = std::make_shared<const std::vector<std::string>>(tokens);
    lookup.labels = std::make_shared<const std::vector<std::string>>(request.Labels);
    lookup.docIds = request.DocIds;
    lookup.options = rankOpts;
    lookup.rankerReturnChan = std::move(returnChan);
    lookup.orderless = request.Orderless;
    lookup.logic = std::make_shared<const types::Logic>(request.Logic);
    lookup.substring = substring;
    return lookup;
  };

  if (request.Timeout <= 0) {
    // Without a deadline the caller's thread serves the shards itself: a
    // thread hop per shard costs more than most shards' lookups, and no
    // answer can be late. Documents are spread over the shards by hash, so
    // when the first shard finds many matches every shard does: then the
    // odd shards go to their workers (the other core) while this thread
    // serves the even ones.
    Collected c;
    c.parts.reserve(static_cast<size_t>(shards) + 1);
    // The shards this thread ranks append to one list, the first part.
    c.parts.emplace_back();
    ShardHits docs;
    ReturnChan helped;
    int handed = 0;
    for (int shard = 0; shard < shards; ++shard) {
      if (helped != nullptr && shard % 2 == 1) continue;
      std::optional<rankerReturnReq> answer =
          lookupStep(shard, tokens, request.Labels, request.DocIds.get(), request.CountDocsOnly, request.Orderless,
                     &request.Logic, &docs, substring.get());
      if (!answer) {
        if (shard == 0 && shards > 2 && docs.docs.size() >= kManyShardMatches) {
          helped = std::make_shared<base::Chan<rankerReturnReq>>(static_cast<size_t>(shards));
          const indexerLookupReq lookup = makeLookup(helped);
          for (int odd = 1; odd < shards; odd += 2) {
            startSearchCrew(odd);
            if (indexerLookupChans[odd]->Send(lookup)) ++handed;
          }
        }
        if (!request.CountDocsOnly) {
          if (shard == 0) {
            // Documents are spread over the shards by hash: room for as many
            // matches in each shard this thread serves, so that the list is
            // rarely moved while it grows.
            const size_t served = static_cast<size_t>(helped != nullptr ? (shards + 1) / 2 : shards);
            const size_t room = docs.docs.size() * served + docs.docs.size() * served / 4;
            if (initOptions.IDOnly) {
              c.parts.front().emplace<types::ScoredIDs>().reserve(room);
            } else {
              c.parts.front().emplace<types::ScoredDocs>().reserve(room);
            }
          }
          c.numDocs += rankInto(shard, &docs, rankOpts, &c.parts.front());
          continue;
        }
        answer = rankStep(shard, &docs, rankOpts, request.CountDocsOnly);
      }
      Merge(request, initOptions.IDOnly, std::move(*answer), &c);
    }
    for (int i = 0; i < handed; ++i) {
      std::optional<rankerReturnReq> answer = helped->Recv();
      if (!answer) break;  // the engine is going away
      Merge(request, initOptions.IDOnly, std::move(*answer), &c);
    }
    // The shards have their own copies of the tokens by now. A substring
    // search answers with the terms it looked for.
    if (substring != nullptr) tokens = substring->terms;
    if (initOptions.IDOnly) return OrderAndWindow<types::ScoredIDs>(request, rankOpts, std::move(tokens), std::move(c));
    return OrderAndWindow<types::ScoredDocs>(request, rankOpts, std::move(tokens), std::move(c));
  }

  auto returnChan = std::make_shared<base::Chan<rankerReturnReq>>(static_cast<size_t>(shards));
  const indexerLookupReq lookup = makeLookup(returnChan);
  for (int shard = 0; shard < shards; ++shard) {
    startSearchCrew(shard);
    indexerLookupChans[shard]->Send(lookup);
  }
  if (substring != nullptr) tokens = substring->terms;

  if (initOptions.IDOnly) return RankID(request, rankOpts, tokens, returnChan);
  return Ranks(request, rankOpts, tokens, returnChan);
}

types::SearchDoc EngineImpl::SearchDoc(types::SearchReq request) {
  types::SearchResp resp = Search(std::move(request));
  types::SearchDoc out;
  static_cast<types::BaseResp&>(out) = std::move(static_cast<types::BaseResp&>(resp));
  if (auto* docs = std::get_if<types::ScoredDocs>(&resp.Docs)) out.Docs = std::move(*docs);
  return out;
}

types::SearchID EngineImpl::SearchID(types::SearchReq request) {
  types::SearchResp resp = Search(std::move(request));
  types::SearchID out;
  static_cast<types::BaseResp&>(out) = std::move(static_cast<types::BaseResp&>(resp));
  if (auto* docs = std::get_if<types::ScoredIDs>(&resp.Docs)) out.Docs = std::move(*docs);
  return out;
}

types::SearchResp EngineImpl::Ranks(const types::SearchReq& request, const types::RankOpts& rankOpts,
                                const std::vector<std::string>& tokens, const ReturnChan& rankerReturnChan) {
  Collected c = request.Timeout > 0 ? TimeOut(request, rankerReturnChan) : NotTimeOut(request, rankerReturnChan);
  return OrderAndWindow<types::ScoredDocs>(request, rankOpts, tokens, std::move(c));
}

types::SearchResp EngineImpl::RankID(const types::SearchReq& request, const types::RankOpts& rankOpts,
                                 const std::vector<std::string>& tokens, const ReturnChan& rankerReturnChan) {
  Collected c = request.Timeout > 0 ? TimeOut(request, rankerReturnChan) : NotTimeOut(request, rankerReturnChan);
  return OrderAndWindow<types::ScoredIDs>(request, rankOpts, tokens, std::move(c));
}

Collected EngineImpl::NotTimeOut(const types::SearchReq& request, const ReturnChan& rankerReturnChan) {
  Collected c;
  c.parts.reserve(static_cast<size_t>(initOptions.NumShards));
  for (int pass = 0; pass < initOptions.NumShards; ++pass) {
    std::optional<rankerReturnReq> answer = rankerReturnChan->Recv();
    if (!answer) break;  // the engine is going away
    Merge(request, initOptions.IDOnly, std::move(*answer), &c);
  }
  return c;
}

Collected EngineImpl::TimeOut(const types::SearchReq& request, const ReturnChan& rankerReturnChan) {
  Collected c;
  c.parts.reserve(static_cast<size_t>(initOptions.NumShards));
  // The deadline is fixed once; every pass waits only for the time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.Timeout);
  for (int pass = 0; pass < initOptions.NumShards; ++pass) {
    rankerReturnReq answer;
    switch (rankerReturnChan->RecvUntil(deadline, &answer)) {
      case base::Chan<rankerReturnReq>::RecvStatus::kOk:
        Merge(request, initOptions.IDOnly, std::move(answer), &c);
        break;
      case base::Chan<rankerReturnReq>::RecvStatus::kTimeout:
        c.isTimeout = true;
        break;
      case base::Chan<rankerReturnReq>::RecvStatus::kClosed:
        return c;
    }
  }
  return c;
}

}  // namespace vorl::engine
