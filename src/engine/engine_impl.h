// EngineImpl: the engine behind the public vorl::engine::Engine handle
// (vorl/engine.h, which documents the operations). It owns the shards (one
// Indexer and one Ranker each), the word segmenter, the stop-token set, the
// queues between its stages, the worker threads that serve them and, with
// UseStore, the persistent store partitions. The queue messages and the
// state the workers share are in engine_internal.h.
//
// Thread safety: WithZem and Start must run alone, before anything else.
// After Start returns, every other operation may be called from any number
// of threads. Destroying it closes its queues and joins its workers; no
// call may be running then.
#ifndef VORL_ENGINE_ENGINE_IMPL_H_
#define VORL_ENGINE_ENGINE_IMPL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorl/engine.h"
#include "vorl/status.h"
#include "engine/engine_internal.h"
#include "vorl/options.h"
#include "vorl/index.h"
#include "vorl/search_response.h"

namespace vorl::engine {

class EngineImpl : private EngineState {
 public:
  EngineImpl();
  // Closes every queue and joins every worker. REQUIRES: no call running.
  ~EngineImpl();

  // Workers hold a pointer to the engine.
  EngineImpl(const EngineImpl&) = delete;
  EngineImpl& operator=(const EngineImpl&) = delete;

  // ---- Life cycle.

  // Fills the option defaults, loads the dictionary (unless one was attached
  // by WithZem or NotUseZem is on) and the stop tokens, makes the shards and
  // queues and runs the memory check; the workers start with the first work
  // (startIntakeCrew, startSearchCrew). Fatal when called twice: "Do not
  // re-initialize the engine.".
  void Init(types::EngineOpts options) { (void)Start(std::move(options), /*fatal=*/true); }
  // Init's work. With `fatal`, misuse and a store that cannot be opened end
  // the process with their fatal lines, and a dictionary that cannot be read
  // is logged and skipped (the specified road; always OK). Without it,
  // those come back as a Status (see EngineImpl::Open); the engine must then be
  // destroyed, not used.
  Status Start(types::EngineOpts options, bool fatal);

  // Attaches a ready segmenter (sharing its dictionary); Init then loads
  // none. Fatal after Init.
  EngineImpl& WithZem(segmenter::SegmenterImpl segmenter);

  // Returns once every document whose Index returned before the call is
  // merged into its shard's index and searchable. Waits without spinning.
  void Flush();
  void FlushIndex() { Flush(); }

  // Flush, then close the store partitions when the store is on. The
  // workers keep running until the engine is destroyed.
  void Close();

  // ---- Counters.
  uint64_t NumTokenIndexAdded() const { return numTokenIndexAdded.load(); }
  uint64_t NumTokenAdded() const { return NumTokenIndexAdded(); }
  uint64_t NumDocsIndexed() const { return numDocsIndexed.load(); }
  uint64_t NumIndexed() const { return NumDocsIndexed(); }
  uint64_t NumDocsRemoved() const { return numDocsRemoved.load(); }
  uint64_t NumRemoved() const { return NumDocsRemoved(); }
  EngineCounters Counters() const;

  // ---- System statistics.

  // System memory in use now minus at program start, in bytes; 0 and an
  // error when the statistics cannot be read.
  Status UsedMem(int64_t* bytes) const;
  // Used bytes of the first mounted partition now minus at program start.
  Status UsedDisk(int64_t* bytes) const;
  // Logs the memory statistics; switches the store on when memory is
  // "99.99" percent used. Called by Init.
  void CheckMem();

  // Create the per-shard queue lists (add, remove, lookup; ranker add, rank,
  // ranker remove). Called by Init.
  void Indexer(const types::EngineOpts& options);
  void Ranker(const types::EngineOpts& options);

  // ---- Intake.

  // Queues one document. Id "0" is reserved: without forceUpdate it does
  // nothing, with it every shard merges what it has parked. May wait while
  // the intake queue is full. With the store on, returns once the document
  // is written to its store partition; one the store refuses is logged and
  // not indexed either (see StoreStatus), so a restart changes no answer.
  void Index(const std::string& docId, types::DocData data, bool forceUpdate = false);
  // Index of each document in order, handed to the intake queue in one go
  // (one lock instead of one per document).
  using IndexRequest = engine::IndexRequest;
  void IndexBatch(std::vector<IndexRequest> docs);
  void IndexDoc(const std::string& docId, types::DocData data, bool forceUpdate = false) {
    Index(docId, std::move(data), forceUpdate);
  }
  // Queues the removal of `docId` on every shard, behind the calls made
  // before it. With the store on, returns once it is deleted from its store
  // partition; a delete the store refuses is logged and the removal not
  // made, so a restart never brings back a removed document.
  void RemoveDoc(const std::string& docId, bool forceUpdate = false);
  // True when some shard's Indexer holds `docId` as indexed.
  bool HasDoc(const std::string& docId) const;

  // The segmenter's cut of `content` (search mode with ZemMode, the HMM
  // with Hmm), stop tokens removed.
  std::vector<std::string> Segment(const std::string& content) const;
  // The search tokens of `request`: its lowered Text cut into words (split
  // at single blanks with NotUseZem), then its own Tokens.
  std::vector<std::string> Tokens(const types::SearchReq& request) const;
  // Characters, prefixes, words and pinyin forms of `hans`, stop tokens
  // removed (the PinYin option).
  std::vector<std::string> PinYin(const std::string& hans) const;

  // ---- Search. Fatal before Init: "The engine must be initialized first.".

  types::SearchResp Search(types::SearchReq request);
  // Search, with Docs taken as ScoredDocs / ScoredIDs. A response holding no
  // list of that kind (CountDocsOnly, or an IDOnly setting that does not
  // match the call) gives an empty list.
  types::SearchDoc SearchDoc(types::SearchReq request);
  types::SearchID SearchID(types::SearchReq request);

  // Collect the answers of one search, then order and window them. Ranks
  // for ScoredDocs (IDOnly off), RankID for ScoredIDs (IDOnly on).
  types::SearchResp Ranks(const types::SearchReq& request, const types::RankOpts& rankOpts,
                          const std::vector<std::string>& tokens, const ReturnChan& rankerReturnChan);
  types::SearchResp RankID(const types::SearchReq& request, const types::RankOpts& rankOpts,
                           const std::vector<std::string>& tokens, const ReturnChan& rankerReturnChan);
  // One answer per shard, waiting as long as it takes.
  Collected NotTimeOut(const types::SearchReq& request, const ReturnChan& rankerReturnChan);
  // One answer per shard, up to request.Timeout milliseconds from now.
  Collected TimeOut(const types::SearchReq& request, const ReturnChan& rankerReturnChan);

  // ---- Store (UseStore). Bodies in store_worker.cc.

  void InitStore();
  // Creates the store folder, opens and reloads every partition, then
  // starts their writers. With `fatal` a failure ends the process with its
  // fatal line; otherwise it is returned.
  Status Store(bool fatal);
  // OK while every store write and delete has been applied; else the
  // first one a partition refused (that partition refuses all later ones).
  Status StoreStatus() const;
  bool HasDocDB(const std::string& docId) const;
  std::vector<std::string> GetDBAllIds() const;
  std::vector<std::string> GetAllDocIds() const { return GetDBAllIds(); }
  void GetDBAllDocs(std::vector<std::string>* docsId, std::vector<types::DocData>* docsData) const;

  // The options after defaulting. REQUIRES: Init has run.
  const types::EngineOpts& options() const { return initOptions; }

  // Test hook: heap bytes of every shard's index (postings, ids, document
  // data), without the rankers.
  size_t TEST_IndexMemoryUsage() const;

  // Test hook: the DocIndex the segmenter worker builds for a document, with
  // the starts of every keyword whatever the IndexType. A worker's cache of
  // its last cut may be given (see buildDocIndex).
  std::shared_ptr<const types::DocIndex> TEST_BuildDocIndex(const std::string& docId,
                                                            const types::DocData& data,
                                                            CutCache* cache = nullptr) const;
  // Test hook: the packed document the segmenter worker hands on for a text
  // it only cuts when the index keeps no starts. REQUIRES: the text is
  // not empty; `cache` is not null.
  core::PackedDoc TEST_PackSegmentedDoc(const std::string& docId, const types::DocData& data,
                                        CutCache* cache) const;

 private:
  // Intake internals (segment.cc).
  void internalIndexDoc(const std::string& docId, types::DocData data, bool force);
  // Without keepStarts the keywords keep their Frequency and leave Starts
  // empty. `cache` (may be null) is the calling worker's cache of its last
  // cut: a text that extends the last one is cut and counted from where the
  // last one ended.
  std::shared_ptr<const types::DocIndex> buildDocIndex(const segmenterReq& request, bool keepStarts,
                                                       CutCache* cache) const;
  TokensMap makeTokensMap(const segmenterReq& request) const;
  TokensMap segmenterData(const segmenterReq& request) const;
  TokensMap splitData(const segmenterReq& request) const;
  TokensMap defaultTokens(const std::string& content) const;
  void ForSplitData(const std::vector<std::string>& strData, size_t num, TokensMap* out) const;
  void applySuppliedTokens(const std::vector<types::TokenData>& tokens, TokensMap* out) const;
  int64_t applySegmentation(const std::string& text, TokensMap* out) const;

  segmenterReq makeSegmenterReq(std::string docId, types::DocData data, bool force);
  // True when a document's keywords are only the words of its cut text.
  bool onlySegmented(const types::DocData& data) const;
  // Cuts the text and counts its words into cache->words; returns the
  // number of segments. REQUIRES: cache not null.
  size_t countSegmentedWords(const segmenterReq& request, bool keepStarts, CutCache* cache) const;
  // Builds the DocIndex of a segmented text without a string per word.
  std::shared_ptr<const types::DocIndex> buildSegmentedDocIndex(const segmenterReq& request,
                                                                bool keepStarts,
                                                                CutCache* cache) const;
  // The same without starts, packed. REQUIRES: cache not null.
  core::PackedDoc packSegmentedDoc(const segmenterReq& request, CutCache* cache) const;
  // The add request of a document for its shard.
  indexerAddDocReq buildAddReq(const segmenterReq& request, CutCache* cache) const;
  // Hands one batch's shard work to the shard queues once every earlier
  // batch has been handed on, so each shard sees the documents in the order
  // of their Index calls. False once the queues are closed.
  bool deliverInOrder(uint64_t seq, ShardWork work);
  bool sendShardWork(ShardWork* work);

  // Worker bodies: each loops until its queue is closed.
  void segmenterWorker();
  void indexerAddDoc(int shard);      // indexer_worker.cc
  void indexerLookup(int shard);      // indexer_worker.cc
  void rankerAddDoc(int shard);       // ranker_worker.cc
  void rankerRank(int shard);         // ranker_worker.cc
  // The steps of one shard's answer, shared by the workers and by a search
  // that serves the shards on its own thread. lookupStep gives the answer
  // when the lookup alone makes it (counting, nothing found, unordered);
  // otherwise it leaves the matches to rank in *toRank. With `substring`
  // (not null) the matches are the shard's substring matches of its terms,
  // scored over `tokens`.
  std::optional<rankerReturnReq> lookupStep(int shard, const std::vector<std::string>& tokens,
                                            const std::vector<std::string>& labels,
                                            const types::DocIdSet* docIds, bool countDocsOnly, bool orderless,
                                            const types::Logic* logic,
                                            ShardHits* toRank,
                                            const core::SubstringQuery* substring = nullptr) const;
  // Keeps the candidates whose text in the shard's ranker holds every term.
  void verifySubstrings(int shard, const core::SubstringQuery& query, core::LookupResult* found) const;
  // True when `request` goes the substring road: the option is on and its
  // Logic does not choose the logic path.
  bool substringRoad(const types::SearchReq& request, size_t numTerms) const;
  // Ranks the matches, taking their ids.
  rankerReturnReq rankStep(int shard, ShardHits* hits, const types::RankOpts& rankOpts, bool countDocsOnly) const;
  // The same for a shard served by the searching thread: the results are
  // appended to *into. Returns the number ranked.
  int64_t rankInto(int shard, ShardHits* hits, const types::RankOpts& rankOpts, types::ResultDocs* into) const;
  rankerReturnReq orderLess(std::vector<types::IndexedDoc> docs) const;

  // Store internals (store_worker.cc).
  void storeInit(int shard);
  void storeIndexDoc(int shard);
  Status storeRemoveDoc(const std::string& docId, uint32_t shard);
  // Hands `request` to the partition's writer and waits until it is
  // applied; the writer's verdict.
  Status storeSend(uint32_t partition, storeIndexDocReq request);
  uint32_t storePartition(const std::string& docId) const;
  void closeStores();

  // Starts a worker unless the engine is being destroyed. Throws
  // std::system_error when no thread can be made.
  template <typename Fn>
  void startWorker(Fn&& fn) {
    base::MutexLock lock(&workersMu);
    if (workersStopped) return;
    workers_.emplace_back(std::forward<Fn>(fn));
  }
  // Start their crews once (see EngineState::intakeCrew); called on the
  // caller's thread before the first message to the crew's queues, so a
  // failure to start reaches that caller as std::system_error.
  void startIntakeCrew();
  void startSearchCrew(int shard);
  void closeQueues();
  void mustBeInitialized() const;
};

// How the library's own sources and tests reach the implementation behind
// a public Engine.
struct EngineAccess {
  static EngineImpl& Impl(Engine& e) { return *e.impl_; }
  static const EngineImpl& Impl(const Engine& e) { return *e.impl_; }
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_ENGINE_IMPL_H_
