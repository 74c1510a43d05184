// Engine internals: the messages that travel on the engine's queues, the
// working records of its workers and the state the workers share. Only the
// engine's own sources use them; engine.h is the interface.
//
// Thread safety: the messages are plain values, never changed once sent.
// EngineState is built by Init before any worker starts; each member says
// what guards it after that.
#ifndef VORL_ENGINE_ENGINE_INTERNAL_H_
#define VORL_ENGINE_ENGINE_INTERNAL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "engine/core/packed_doc.h"
#include "engine/core/substring.h"
#include "engine/counters.h"
#include "engine/stop_tokens.h"
#include "vorl/options.h"
#include "vorl/index.h"
#include "vorl/search_response.h"
#include "vorl/status.h"
#include "engine/word_table.h"
#include "segmenter/segmenter_impl.h"

namespace vorl::segmenter {
class SegmenterImpl;
}
namespace vorl::core {
class Indexer;
class Ranker;
struct LookupResult;
}  // namespace vorl::core
namespace vorl::store {
class Store;
}

namespace vorl::engine {


// Largest batch of documents on the intake queue; a segmenter worker cuts
// one batch, then hands it to the shards with one message per shard.
inline constexpr size_t kIntakeBatch = 256;

// What a segmenter worker keeps of the last text it cut and counted, so a
// text that extends it (a sheet's next version) is cut and counted from
// where it ended. One per worker.
struct CutCache {
  segmenter::CutMemo memo;  // the last cut, with the lowered text
  WordTable words;          // its words, with starts when keepStarts
  size_t counted = 0;       // its segments, all counted in `words`
  bool keepStarts = false;
  bool valid = false;       // `words` holds the words of memo's cut
};

// Counted down by every shard's add worker and ranker add worker once they
// have applied everything queued before a Flush; the Flush waits on it.
using FlushTicket = std::latch;

// ---- Queue messages. Copied whole onto their queue; the lists inside are
// shared and never changed after sending.

// Intake queue: one document (or the force-update marker id "0").
struct segmenterReq {
  std::string docId;
  // The routing hash of docId followed by data.Content is worked out by the
  // segmenter worker, which sees a sheet's versions one after the other.
  types::DocData data;
  bool forceUpdate = false;
  // A removal of docId from every shard, kept in line with the adds around
  // it so one id's operations apply in call order.
  bool remove = false;
  std::shared_ptr<FlushTicket> ticket;  // set on a Flush's marker (id "0")
};

// A shard's add queue. A document comes as `doc`, or packed when the index
// keeps no start lists; neither, with forceUpdate, is a flush order.
struct indexerAddDocReq {
  std::shared_ptr<const types::DocIndex> doc;
  bool forceUpdate = false;
  core::PackedDoc packed;
  // A removal of removeId, applied after the adds queued before it.
  bool remove = false;
  std::string removeId;
  std::shared_ptr<FlushTicket> ticket;  // counted down once applied
  types::SharedText text;  // substring mode: the document's Content, shared with its ranker
};

// A shard's ranker add queue.
// The text may share its buffer with other documents' (see ShareTexts).
struct rankerAddDocReq {
  std::string docId;
  types::Value fields;
  types::SharedText content;
  types::Value attri;
  bool remove = false;                  // removes docId instead
  std::shared_ptr<FlushTicket> ticket;  // a Flush's marker: nothing to add
};

// A store partition's write queue (UseStore only). Removals ride the same
// queue as writes, so one id's writes and removals apply in call order.
struct storeIndexDocReq {
  std::string docId;
  types::DocData data;
  bool remove = false;  // delete docId instead of writing data
  // Set by the writer once the request is applied (or refused, with why in
  // *result); the sender waits for it.
  std::promise<void>* applied = nullptr;
  Status* result = nullptr;
};

// One shard's answer to one search.
struct rankerReturnReq {
  types::ResultDocs docs;  // monostate when the shard only counted or found nothing
  int64_t numDocs = 0;
};

// A search's own return queue, capacity NumShards. Shared so that answers
// arriving after the search gave up land in a queue that still exists.
using ReturnChan = std::shared_ptr<base::Chan<rankerReturnReq>>;

// A shard's lookup queue: one per shard per search.
struct indexerLookupReq {
  bool countDocsOnly = false;
  std::shared_ptr<const std::vector<std::string>> tokens;
  std::shared_ptr<const std::vector<std::string>> labels;
  std::shared_ptr<const types::DocIdSet> docIds;  // null: no restriction
  types::RankOpts options;
  ReturnChan rankerReturnChan;
  bool orderless = false;
  std::shared_ptr<const types::Logic> logic;
  // Substring mode: the query (null on the other roads).
  std::shared_ptr<const core::SubstringQuery> substring;
};

// One shard's matches on their way to its ranker: the matches and, from a
// plain lookup, their index handles and handle epoch (see core::LookupResult).
struct ShardHits {
  std::vector<types::IndexedDoc> docs;
  std::vector<uint32_t> handles;  // empty, or one per match
  uint64_t epoch = 0;
};

// A shard's rank queue.
struct rankerRankReq {
  std::shared_ptr<ShardHits> hits;  // never empty; the rank worker consumes it
  types::RankOpts options;
  ReturnChan rankerReturnChan;
  bool countDocsOnly = false;
};

// What one segmenter worker made of one intake batch: per shard, the items
// for its add queue and its ranker add queue, in intake order.
struct ShardWork {
  std::vector<std::vector<indexerAddDocReq>> adds;
  std::vector<std::vector<rankerAddDocReq>> ranks;
};

// Token positions of one document while it is being tokenized.
struct TokensMap {
  std::unordered_map<std::string, types::Locations> tokens;
  int64_t numTokens = 0;
};

// The result of collecting one search's answers.
struct Collected {
  // The shards' lists as they came (ScoredIDs with IDOnly, else
  // ScoredDocs); ordered and windowed together at the end.
  std::vector<types::ResultDocs> parts;
  int64_t numDocs = 0;
  bool isTimeout = false;
};

// What the engine keeps: counters, options, shards, segmenter, queues and
// workers. Engine derives from it privately, so its members read as the
// engine's own.
struct EngineState {
  std::shared_mutex loc;  // declared for completeness; no operation takes it

  Counter numDocsIndexed{0};
  Counter numDocsRemoved{0};
  Counter numDocsForceUpdated{0};
  Counter numIndexingReqs{0};
  Counter numRemovingReqs{0};
  Counter numForceUpdatingReqs{0};
  Counter numTokenIndexAdded{0};
  Counter numDocsStored{0};
  // Documents and removals the ranker add workers have applied;
  // Flush waits for them too, so a search after Flush sees the stored text.
  Counter numRankerAdded{0};
  Counter numRankerRemoved{0};
  // Wakes Flush when a done counter moves.
  CounterWatch counterWatch;

  types::EngineOpts initOptions;
  bool initialized = false;

  std::vector<std::unique_ptr<core::Indexer>> indexers;
  // Whether the segmenter workers hand the keyword starts on: only postings
  // with locations read them. Fixed by Init together with the indexers, so a
  // later change of the shared options record does not reach the workers.
  bool keepStarts = false;
  std::vector<std::unique_ptr<core::Ranker>> rankers;
  std::unique_ptr<segmenter::SegmenterImpl> segmenter;
  bool loaded = false;
  engine::StopTokens stopTokens;

  std::vector<std::shared_ptr<store::Store>> dbs;

  template <typename T>
  using ChanList = std::vector<std::unique_ptr<base::Chan<T>>>;
  template <typename T>
  using BatchChanList = std::vector<std::unique_ptr<base::BatchChan<T>>>;
  // The intake road carries batches: documents queue up behind each other
  // while the workers are busy, and each stage wakes once per batch.
  std::unique_ptr<base::BatchChan<segmenterReq>> segmenterChan;
  BatchChanList<indexerAddDocReq> indexerAddDocChans;
  BatchChanList<rankerAddDocReq> rankerAddDocChans;
  // Intake batches cut by the segmenter workers wait here until every
  // earlier batch has been handed to the shards; one worker at a time hands
  // on. Both the index and the ranker of a shard thus see the versions of an
  // id in the order of their Index calls, and keep the last one.
  base::Mutex reorderMu;
  std::condition_variable reorderCv;
  std::map<uint64_t, ShardWork> reorderReady GUARDED_BY(reorderMu);
  uint64_t reorderNext GUARDED_BY(reorderMu) = 0;
  bool reorderSending GUARDED_BY(reorderMu) = false;
  bool reorderClosed GUARDED_BY(reorderMu) = false;
  ChanList<indexerLookupReq> indexerLookupChans;
  ChanList<rankerRankReq> rankerRankChans;
  ChanList<storeIndexDocReq> storeIndexDocChans;
  std::unique_ptr<base::Chan<bool>> storeInitChan;
  // One per store partition: held while an id's store write or delete and
  // its hand-over to the index go together, so concurrent calls on one id
  // reach the store and the index in the same order.
  std::vector<std::unique_ptr<std::mutex>> storeOrderMu;
  // The first write or delete a store partition refused; from then on that
  // partition refuses everything.
  mutable base::Mutex storeErrorMu;
  Status storeError GUARDED_BY(storeErrorMu);

  // Workers start in crews when their queues first get work, so an engine
  // that is opened and never fed (or never searched in parallel) runs no
  // thread: the intake crew (the segmenter workers and every shard's add
  // and ranker add workers) on the first Index, RemoveDoc or Flush after
  // one; a shard's search crew (its lookup and rank workers) on the first
  // search that hands it work. The destructor stops further starts.
  std::once_flag intakeCrew;
  std::atomic<bool> intakeStarted{false};
  std::unique_ptr<std::once_flag[]> searchCrews;
  base::Mutex workersMu;
  bool workersStopped GUARDED_BY(workersMu) = false;
  std::vector<std::thread> workers_ GUARDED_BY(workersMu);
  // Short tasks started after Init (store deletions); joined at destruction.
  base::Mutex tasksMu;
  std::vector<std::thread> tasks GUARDED_BY(tasksMu);
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_ENGINE_INTERNAL_H_
