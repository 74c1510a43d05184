// Engine: the search engine as one object. It owns the shards (each an
// inverted index and a ranker), the word segmenter, the stop-token set, the
// queues between its stages, the worker threads that serve them and, with
// UseStore, the persistent store partitions.
//
//   std::unique_ptr<vorl::engine::Engine> engine;
//   vorl::types::EngineOpts opts;
//   opts.ZemDict = "dictionary.txt";
//   vorl::Status s = vorl::engine::Engine::Open(opts, &engine);
//   if (!s.ok()) { /* s.IsNotFound(), s.IsIOError(), ... */ }
//   engine->Index("id1", {.Content = "..."});
//   engine->Flush();                       // now searchable
//   vorl::types::SearchResp resp = engine->Search({.Text = "query"});
//   engine->Close();
//
// Open reports what can go wrong at start as a Status. Init does the same
// work but ends the process with a fatal log line on misuse (a second Init)
// and on a store that cannot be opened, and goes on without the dictionary
// when it cannot be read: the console's road.
//
// Thread safety: WithZem and Init must run alone, before anything else.
// After Init (or Open) returns, every other operation may be called from
// any number of threads. Destroying the engine closes its queues and joins
// its workers; no call may be running then.
#ifndef VORL_ENGINE_H_
#define VORL_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorl/index.h"
#include "vorl/options.h"
#include "vorl/search_response.h"
#include "vorl/segmenter.h"
#include "vorl/status.h"

namespace vorl::engine {

class EngineImpl;
struct EngineAccess;

// A snapshot of the engine's counters (each read atomically on its own).
struct EngineCounters {
  uint64_t numDocsIndexed = 0;
  uint64_t numDocsRemoved = 0;
  uint64_t numDocsForceUpdated = 0;
  uint64_t numIndexingReqs = 0;
  uint64_t numRemovingReqs = 0;
  uint64_t numForceUpdatingReqs = 0;
  uint64_t numTokenIndexAdded = 0;
  uint64_t numDocsStored = 0;
};

// One document of IndexBatch.
struct IndexRequest {
  std::string DocId;
  types::DocData Data;
  bool ForceUpdate = false;
};

class Engine {
 public:
  // An empty engine; WithZem may follow, then Init.
  Engine();
  // Closes every queue and joins every worker. REQUIRES: no call running.
  ~Engine();

  // The engine's workers refer to it: it is neither copied nor moved.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Life cycle.

  // Makes a started engine from `options`, as Init does, and stores it in
  // *engine. On failure *engine is left untouched, the host process goes
  // on, and the Status says why:
  //  - NotFound / IOError: a dictionary file the options name (ZemDict, or
  //    the installed dictionary for the reserved names) or the stop-token
  //    file cannot be read;
  //  - InvalidArgument: a negative count or capacity among the options;
  //  - NotSupported: an unknown store kind;
  //  - IOError / Corruption: a store partition cannot be created, opened,
  //    or is damaged.
  // REQUIRES: engine != nullptr.
  static Status Open(types::EngineOpts options, std::unique_ptr<Engine>* engine);

  // Fills the option defaults, loads the dictionary (unless one was attached
  // by WithZem or NotUseZem is on) and the stop tokens, makes the shards and
  // queues and runs the memory check. Fatal when called twice: "Do not
  // re-initialize the engine.". A dictionary that cannot be read is logged
  // and the engine goes on without it.
  //
  // The workers start when work first comes, so an engine costs no thread
  // until then: the segmenter workers and every shard's add and ranker add
  // workers at the first Index, IndexBatch or RemoveDoc; a shard's lookup
  // and rank workers at the first search that hands it work (one with a
  // Timeout, or one whose matches are many). That call throws
  // std::system_error when no thread can be made. With UseStore the store's
  // reload and writers start in Init.
  void Init(types::EngineOpts options);

  // Attaches a ready segmenter (sharing its dictionary); Init then loads
  // none. Fatal after Init.
  Engine& WithZem(segmenter::Segmenter segmenter);

  // Returns once every document whose Index returned before the call is
  // merged into its shard's index and searchable, and every RemoveDoc that
  // returned before it is applied. Calls made meanwhile do not hold it up.
  // Waits without spinning.
  void Flush();
  void FlushIndex() { Flush(); }

  // Flush, then close the store partitions when the store is on. The
  // workers keep running until the engine is destroyed.
  void Close();

  // ---- Counters.
  uint64_t NumTokenIndexAdded() const;
  uint64_t NumTokenAdded() const { return NumTokenIndexAdded(); }
  uint64_t NumDocsIndexed() const;
  uint64_t NumIndexed() const { return NumDocsIndexed(); }
  uint64_t NumDocsRemoved() const;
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

  // ---- Intake.

  // Queues one document. Id "0" is reserved: without forceUpdate it does
  // nothing, with it every shard merges what it has parked. May wait while
  // the intake queue is full. With the store on, returns once the document
  // is written to its store partition; a document the store refuses (a
  // full disk, say) is logged and not indexed either, and StoreStatus()
  // says so. REQUIRES: Init has run.
  void Index(const std::string& docId, types::DocData data, bool forceUpdate = false);
  // Index of each document in order, handed to the intake queue in one go
  // (one lock instead of one per document).
  using IndexRequest = engine::IndexRequest;
  void IndexBatch(std::vector<IndexRequest> docs);
  void IndexDoc(const std::string& docId, types::DocData data, bool forceUpdate = false) {
    Index(docId, std::move(data), forceUpdate);
  }
  // Queues the removal of `docId` on every shard. With the store on, returns
  // once it is deleted from its store partition.
  void RemoveDoc(const std::string& docId, bool forceUpdate = false);
  // True when some shard's index holds `docId` as indexed.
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

  // ---- Store (UseStore).

  // With the store on: OK while the store has applied every write and
  // removal; else the first one a store partition refused (a full disk,
  // say). That partition refuses every later write and removal, which are
  // then made neither on disk nor in the index.
  Status StoreStatus() const;

  // Whether `docId` is stored in its partition; a lookup error is logged.
  bool HasDocDB(const std::string& docId) const;
  // Every stored id / every stored document, partition by partition.
  std::vector<std::string> GetDBAllIds() const;
  std::vector<std::string> GetAllDocIds() const { return GetDBAllIds(); }
  void GetDBAllDocs(std::vector<std::string>* docsId, std::vector<types::DocData>* docsData) const;

  // The options after defaulting. REQUIRES: Init has run.
  const types::EngineOpts& options() const;

 private:
  friend struct EngineAccess;  // the library's own sources and tests
  std::unique_ptr<EngineImpl> impl_;
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_H_
