#include "engine/engine_impl.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "base/log.h"
#include "engine/core/indexer.h"
#include "engine/core/ranker.h"
#include "engine/info.h"
#include "segmenter/segmenter_impl.h"

namespace vorl::engine {
namespace {

constexpr char kDefaultStoreFolder[] = "./vorl-index";

size_t Capacity(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Largest batch on a shard's add and ranker add queue: many batches from the
// intake join up while a shard worker is busy, up to this many documents.
constexpr size_t kShardBatch = 1024;

template <typename T>
void MakeChan(std::vector<std::unique_ptr<base::Chan<T>>>* list, int capacity) {
  list->push_back(std::make_unique<base::Chan<T>>(Capacity(capacity)));
}

template <typename T>
void MakeBatchChan(std::vector<std::unique_ptr<base::BatchChan<T>>>* list, int capacity) {
  list->push_back(std::make_unique<base::BatchChan<T>>(Capacity(capacity), kShardBatch));
}

template <typename List>
void CloseAll(const List& list) {
  for (const auto& c : list) c->Close();
}

}  // namespace

EngineImpl::EngineImpl() { segmenter = std::make_unique<segmenter::SegmenterImpl>(); }

EngineImpl::~EngineImpl() {
  closeQueues();
  std::vector<std::thread> workers;
  {
    base::MutexLock lock(&workersMu);
    workersStopped = true;
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  base::MutexLock lock(&tasksMu);
  for (std::thread& t : tasks) t.join();
}

void EngineImpl::closeQueues() {
  {
    base::MutexLock lock(&reorderMu);
    reorderClosed = true;
    reorderCv.notify_all();
  }
  if (segmenterChan) segmenterChan->Close();
  CloseAll(indexerAddDocChans);
  CloseAll(rankerAddDocChans);
  CloseAll(indexerLookupChans);
  CloseAll(rankerRankChans);
  CloseAll(storeIndexDocChans);
  if (storeInitChan) storeInitChan->Close();
}

void EngineImpl::mustBeInitialized() const {
  if (!initialized) base::FatalLine("The engine must be initialized first.");
}

EngineImpl& EngineImpl::WithZem(segmenter::SegmenterImpl seg) {
  if (initialized) {
    base::FatalLine("Do not re-initialize the engine, \n\t\t\tWithZem should call before initialize the engine.");
  }
  *segmenter = std::move(seg);
  loaded = true;
  return *this;
}

namespace {

// The first count or capacity below zero, as an InvalidArgument; 0 means
// "the default" and is fine.
Status CheckCounts(const types::EngineOpts& o) {
  const std::pair<const char*, int> counts[] = {
      {"NumZemThreads", o.NumZemThreads},       {"NumShards", o.NumShards},
      {"IndexerBufLen", o.IndexerBufLen},       {"NumIndexerThreads", o.NumIndexerThreads},
      {"RankerBufLen", o.RankerBufLen},         {"NumRankerThreads", o.NumRankerThreads},
      {"StoreShards", o.StoreShards},
  };
  for (const auto& [name, value] : counts) {
    if (value < 0) return Status::InvalidArgument(base::StrFormat("%s is %d; it must be 0 or more", name, value));
  }
  if (o.IndexerOpts && o.IndexerOpts->DocCacheSize < 0) {
    return Status::InvalidArgument("IndexerOpts->DocCacheSize is negative");
  }
  return Status::OK();
}

}  // namespace

Status EngineImpl::Start(types::EngineOpts options, bool fatal) {
  if (initialized) base::FatalLine("Do not re-initialize the engine.");
  if (!fatal) {
    Status counts = CheckCounts(options);
    if (!counts.ok()) return counts;
  }

  if (options.ZemDict.empty() && !options.NotUseZem && !loaded) {
    base::Log("Dictionary file path is empty, load the default dictionary file.");
    options.ZemDict = "zh";
  }
  if (options.UseStore && options.StoreFolder.empty()) {
    base::Log("Store file path is empty, use default folder path.");
    options.StoreFolder = kDefaultStoreFolder;
  }
  options.Init();
  initOptions = options;
  initialized = true;

  if (!initOptions.NotUseZem) {
    if (!loaded) {
      // A failed load is logged by the segmenter; on the fatal road the
      // engine goes on with what was read.
      Status s = segmenter->LoadDict({initOptions.ZemDict});
      if (!s.ok() && !fatal) return s;
      loaded = true;
    }
    Status s = stopTokens.Load(initOptions.StopTokenFile);
    if (!s.ok()) {
      if (fatal) base::FatalLine("Open stop token file error: " + s.message());
      return s;
    }
  }

  const int shards = initOptions.NumShards;
  keepStarts = initOptions.IndexerOpts->IndexType == types::kIndexLocations;
  for (int shard = 0; shard < shards; ++shard) {
    indexers.push_back(std::make_unique<core::Indexer>());
    indexers.back()->Init(*initOptions.IndexerOpts);
    rankers.push_back(std::make_unique<core::Ranker>());
    rankers.back()->Init(initOptions.IDOnly, /*keepText=*/initOptions.Substring);
  }

  segmenterChan =
      std::make_unique<base::BatchChan<segmenterReq>>(Capacity(initOptions.NumZemThreads), kIntakeBatch);
  Indexer(initOptions);
  Ranker(initOptions);

  CheckMem();
  if (initOptions.UseStore) InitStore();

  // The workers start with their crews, when work first comes.
  searchCrews = std::make_unique<std::once_flag[]>(static_cast<size_t>(shards));

  if (initOptions.UseStore) {
    try {
      Status s = Store(fatal);
      if (!s.ok()) return s;
    } catch (const std::system_error& e) {
      // The workers started so far are joined when the engine is destroyed.
      const std::string message = std::string("Cannot start the engine's worker threads: ") + e.what();
      if (fatal) base::FatalLine(message);
      return Status::IOError(message);
    }
  }
  // Whatever was indexed so far came from the store and is stored already.
  numDocsStored.fetch_add(numIndexingReqs.load());
  return Status::OK();
}

void EngineImpl::Indexer(const types::EngineOpts& options) {
  for (int shard = 0; shard < options.NumShards; ++shard) {
    MakeBatchChan(&indexerAddDocChans, options.IndexerBufLen);
    MakeChan(&indexerLookupChans, options.IndexerBufLen);
  }
}

void EngineImpl::Ranker(const types::EngineOpts& options) {
  for (int shard = 0; shard < options.NumShards; ++shard) {
    MakeBatchChan(&rankerAddDocChans, options.RankerBufLen);
    MakeChan(&rankerRankChans, options.RankerBufLen);
  }
}

void EngineImpl::startIntakeCrew() {
  // Fast path once started; call_once runs the start once even when many
  // callers race, and again after a start that threw.
  if (intakeStarted.load(std::memory_order_acquire)) return;
  std::call_once(intakeCrew, [this] {
    for (int i = 0; i < initOptions.NumZemThreads; ++i) startWorker([this] { segmenterWorker(); });
    for (int shard = 0; shard < initOptions.NumShards; ++shard) {
      startWorker([this, shard] { indexerAddDoc(shard); });
      startWorker([this, shard] { rankerAddDoc(shard); });
    }
    intakeStarted.store(true, std::memory_order_release);
  });
}

void EngineImpl::startSearchCrew(int shard) {
  std::call_once(searchCrews[static_cast<size_t>(shard)], [this, shard] {
    for (int i = 0; i < initOptions.NumIndexerThreads; ++i) startWorker([this, shard] { indexerLookup(shard); });
    for (int i = 0; i < initOptions.NumRankerThreads; ++i) startWorker([this, shard] { rankerRank(shard); });
  });
}

void EngineImpl::CheckMem() {
  if (initOptions.UseStore) return;
  base::Log("Check virtualMemory...");
  MemoryStats stats;
  Status s = ReadMemoryStats(&stats);
  if (!s.ok()) {
    // Without statistics there is nothing to decide; the engine goes on.
    base::Log("Read memory statistics error:", s.message());
    return;
  }
  VORL_LOGF("Total: %llu, Free: %llu, UsedPercent: %f%%\n", static_cast<unsigned long long>(stats.total),
            static_cast<unsigned long long>(stats.free), stats.used_percent);
  if (MemoryNearlyFull(stats.used_percent)) {
    initOptions.UseStore = true;
    initOptions.StoreFolder = kDefaultStoreFolder;
  }
}

void EngineImpl::Flush() {
  mustBeInitialized();
  if (!intakeStarted.load(std::memory_order_acquire)) {
    // Nothing was ever sent down the intake road: every shard would merge
    // nothing and confirm at once. Counted as the shards count a marker.
    numForceUpdatingReqs.fetch_add(1);
    numDocsForceUpdated.fetch_add(static_cast<uint64_t>(initOptions.NumShards));
    counterWatch.Notify();
    return;
  }
  // A marker behind every call made so far: each shard's add and ranker add
  // worker counts it down once it has applied what came before it and
  // merged. Calls made meanwhile do not hold the Flush up.
  segmenterReq marker = makeSegmenterReq("0", types::DocData{}, true);
  auto ticket = std::make_shared<FlushTicket>(2 * static_cast<ptrdiff_t>(initOptions.NumShards));
  marker.ticket = ticket;
  if (segmenterChan->Send(std::move(marker))) ticket->wait();
  // The merges the flush forced leave their parked documents and old lists
  // as free blocks scattered over the workers' heaps.
  core::Indexer::TrimAfterMerges();
}

void EngineImpl::Close() {
  Flush();
  if (initOptions.UseStore) closeStores();
}

EngineCounters EngineImpl::Counters() const {
  EngineCounters c;
  c.numDocsIndexed = numDocsIndexed.load();
  c.numDocsRemoved = numDocsRemoved.load();
  c.numDocsForceUpdated = numDocsForceUpdated.load();
  c.numIndexingReqs = numIndexingReqs.load();
  c.numRemovingReqs = numRemovingReqs.load();
  c.numForceUpdatingReqs = numForceUpdatingReqs.load();
  c.numTokenIndexAdded = numTokenIndexAdded.load();
  c.numDocsStored = numDocsStored.load();
  return c;
}

}  // namespace vorl::engine
