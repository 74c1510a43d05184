// Indexer: one shard's inverted index with batched merges, and its lookup.
//
// Documents are parked in an add cache and removals in a remove cache; when a
// cache is full, or on a forced flush, the cache is taken out as one batch,
// sorted by id and merged into the postings. Only merged documents are found
// by Lookup.
//
// Storage: each document id is interned once per shard under a 32-bit handle.
// Handles are handed out in ascending order as documents are merged (in id
// order within a batch) and not reused, so a merge appends to the token
// lists; a removal batch renumbers them once released ones outnumber the
// live ones. Postings are delta-encoded by handle with the payload of the
// IndexType (PostingList); intersections compare handles only. A rank per
// handle gives the id order for results, which come out in descending id
// order as before.
//
// Thread safety: all public methods are safe to call concurrently. The
// engine calls AddDocToCache from one add worker, RemoveDocToCache from one
// remove worker and Lookup/HasDoc from any number of threads. Locks are
// always taken in the order addCacheLock_ < removeCacheLock_ < tableLock_.
//
// doc/index-layout.md describes the whole layout and why it is so.
#ifndef VORL_ENGINE_CORE_INDEXER_H_
#define VORL_ENGINE_CORE_INDEXER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "engine/core/id_table.h"
#include "engine/core/parked_doc.h"
#include "engine/core/postings.h"
#include "engine/core/substring.h"
#include "engine/core/token_table.h"
#include "engine/core/trigram_index.h"
#include "vorl/index.h"
#include "vorl/options.h"
#include "vorl/search_response.h"

namespace vorl::core {

// Document states.
inline constexpr int kDocStateIndexed = 0;   // in the postings, counted, found
inline constexpr int kDocStateRemoving = 1;  // a removal is pending
inline constexpr int kDocStateAdding = 2;    // in an add batch not yet merged
inline constexpr int kDocStateAbsent = -1;   // unknown to the shard

// The postings of one token.
using KeywordIndices = PostingList;

// Result of searchIndex: where docId is, or where it would be inserted.
struct SearchIndexResult {
  int position = 0;
  bool found = false;
};

// Result of a lookup: the matches (empty when only counting) and their count.
// A plain lookup also gives each match's handle (handles[i] is docs[i]'s)
// and the handle epoch they belong to: within one epoch a handle that a
// lookup has returned always names the same id, so a ranker may key what it
// knows about the id by (epoch, handle). Other lookups leave handles empty.
struct LookupResult {
  std::vector<types::IndexedDoc> docs;
  int64_t numDocs = 0;
  std::vector<DocHandle> handles;
  uint64_t epoch = 0;
  // Substring candidates: some trigram lists read were supersets of their
  // key's, so a term that is one trigram needs verifying too.
  bool supersets = false;
};

// A copy of one token's postings with the ids spelled out (tests, tools).
struct PostingsSnapshot {
  std::vector<std::string> docIds;
  std::vector<float> frequencies;
  std::vector<types::Locations> locations;
};

class Indexer {
 public:
  Indexer() = default;
  // Postings refer to the id table by position; copying would be expensive
  // and moving would break concurrent readers.
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // Prepares the indexer; must be called once, before anything else.
  // DocCacheSize 0 is read as 300000. A second call is fatal
  // ("The Indexer can not be initialized twice.").
  void Init(const types::IndexerOpts& options);

  // True exactly when docId is merged and not pending removal.
  bool HasDoc(std::string_view docId) const;

  // Parks `doc` (may be null) and merges the add cache when it is full or
  // when forceUpdate is set. A null doc with forceUpdate is the flush
  // request. Documents whose earlier version waits for removal stay parked
  // until a removal batch has been applied. When such documents fill the
  // whole cache, the pending removals are applied and the cache merged before
  // `doc` is parked; nothing is dropped.
  // REQUIRES: doc->Keywords have distinct texts.
  // `text` is the document's text in substring mode (null otherwise): its
  // trigrams are merged together with its keywords.
  void AddDocToCache(std::shared_ptr<const types::DocIndex> doc, bool forceUpdate, DocText text = {});
  // The same for the document `doc` stands for; an empty() one is null.
  void AddDocToCache(PackedDoc doc, bool forceUpdate, DocText text = {});

  // Parks the removal of docId (the id "0" parks nothing) and applies the
  // removal batch when it reaches DocCacheSize or when forceUpdate is set.
  // Returns true exactly when this call applied a batch.
  bool RemoveDocToCache(std::string_view docId, bool forceUpdate);

  // Merges one add batch, sorted ascending by id, into the postings. Of a run
  // of equal ids only the last is merged; a document whose removal arrived
  // after it was parked is skipped and its state cleared.
  void AddDocs(const types::DocsIndex& docs);

  // Applies one removal batch, sorted ascending.
  void RemoveDocs(const types::DocsId& docs);

  // Binary search of docId over docIds[start..end], ascending by bytes.
  // REQUIRES: start <= end + 1, and end < size whenever start < size.
  static SearchIndexResult searchIndex(const std::vector<std::string>& docIds, int start,
                                       int end, std::string_view docId);

  // Finds the documents holding every token and label (plain path) or
  // matching `logic` (logic path; may be null). docIds, when not null,
  // restricts the plain path and the Must path. With countDocsOnly the list
  // stays empty. Returned hits are in descending id order on the plain path.
  LookupResult Lookup(const std::vector<std::string>& tokens,
                      const std::vector<std::string>& labels, const types::DocIdSet* docIds,
                      bool countDocsOnly, const types::Logic* logic) const;

  // Substring mode: the candidates for documents whose text holds every
  // one of the query's terms, carry every label and pass `docIds` (when not
  // null). A candidate holds every trigram of every term; the caller
  // verifies it against the text (query.check, or every term when
  // `supersets` is set). No terms: none. Each
  // candidate's BM25 is summed over those of `words` that are words of the
  // document, each term of the sum as Lookup computes it; no proximity.
  // Candidates are in descending id order, with their handles.
  LookupResult SubstringCandidates(const SubstringQuery& query, const std::vector<std::string>& words,
                                   const std::vector<std::string>& labels,
                                   const types::DocIdSet* docIds) const;
  // The same for `terms` (ASCII-lowered, see SubstringTerms).
  LookupResult SubstringCandidates(const std::vector<std::string>& terms,
                                   const std::vector<std::string>& words,
                                   const std::vector<std::string>& labels,
                                   const types::DocIdSet* docIds) const;

  // Token proximity of one hit (IndexType 2). `locs[i]` are the ascending
  // starts of tokens[i] in the document, each non-empty. Returns the minimum
  // summed gap and the chosen start of each token.
  static std::pair<int64_t, std::vector<int64_t>> computeTokenProximity(
      const std::vector<const types::Locations*>& locs, const std::vector<std::string>& tokens);

  // Shard totals as BM25 reads them.
  uint64_t numDocs() const;
  float totalTokenLen() const;
  // The stored token length of docId; 0 when none.
  float docTokenLen(std::string_view docId) const;
  // kDocState* of docId (kDocStateAbsent when unknown).
  int docState(std::string_view docId) const;

  // Inspection for tests and benchmarks.
  std::vector<std::string> TEST_Tokens() const;
  bool TEST_Postings(std::string_view token, PostingsSnapshot* out) const;
  // The encoded list of `token`, dead postings included; valid until the
  // table changes.
  bool TEST_List(std::string_view token, PostingView* out) const;
  size_t TEST_AddCacheSize() const;
  size_t TEST_RemoveCacheSize() const;
  size_t TEST_NumInternedIds() const;
  // Bytes held by the trigram postings alone (part of TEST_MemoryUsage).
  size_t TEST_TrigramMemoryUsage() const;
  // Handles handed out and not yet renumbered away (live and released).
  size_t TEST_NumHandles() const;
  // Bytes held by the postings, the id table and the per-document data.
  size_t TEST_MemoryUsage() const;
  // Hands the heap's free pages back to the system when the merges since
  // the last trim, all shards together, parked at least 1 MiB. Small merges
  // run without a trim; a forced flush, which ends a run of them, calls this
  // once they are done. Returns true when it trimmed.
  static bool TrimAfterMerges();
  // Sets the parked bytes from which a merge counts as large (waits for its
  // turn among the large merges of the process, then trims the heap) for
  // every Indexer; returns the previous value. Default 4 MiB.
  static size_t TEST_SetLargeMergeBytes(size_t bytes);
  // Runs `hook` in AddDocToCache after a batch is taken out of the add cache
  // and before it is merged (to reproduce removals arriving in between).
  void TEST_SetBeforeMergeHook(std::function<void()> hook) { beforeMergeHook_ = std::move(hook); }

 private:
  struct DocEntry {
    float tokenLen = 0;               // 0 = no entry in docTokenLens
    uint32_t refs = 0;                // postings referring to this handle
    uint32_t rank = 0;                // ascends with the id among live handles
    int8_t state = kDocStateAbsent;
    bool dead = false;                // removed; its postings wait for PurgeDead
  };

  void CheckInitialized() const;
  std::string_view IdOf(DocHandle h) const REQUIRES_SHARED(tableLock_) { return ids_.Id(h); }
  // Handle of docId, or -1 when it is not interned.
  int64_t FindHandle(std::string_view docId) const REQUIRES_SHARED(tableLock_);
  DocHandle Intern(std::string_view docId) REQUIRES(tableLock_);
  // Room in the id table and the entries for the ids of `docs` not yet
  // interned, when they are many, so that interning them grows each once.
  void ReserveNewIds(const std::deque<ParkedDoc>& docs) REQUIRES(tableLock_);
  void ReleaseIfUnused(DocHandle h) REQUIRES(tableLock_);
  // Renumbers the handles from `first` on, interned by a flush scan in
  // arrival order, so that they ascend with their ids; then ranks them.
  void OrderNewHandles(DocHandle first) REQUIRES(tableLock_);
  // Numbers the live handles 0, 1, ... in their old order, dropping the
  // released ones, and rewrites the lists. REQUIRES: no dead postings.
  void Renumber() REQUIRES(tableLock_);
  // Drops the postings of removed documents from every list.
  void PurgeDead() REQUIRES(tableLock_);
  // Postings of `list` that are not dead: the document count BM25 reads.
  size_t LiveCount(const PostingView& list) const REQUIRES_SHARED(tableLock_);
  void ForgetDeadCounts() REQUIRES(tableLock_);
  // Ranks the handles from `first` on, which were interned in ascending id
  // order, among the older ones.
  void RankNewHandles(DocHandle first) REQUIRES(tableLock_);
  // Sorts handles ascending by id.
  void SortByIdOrder(std::vector<DocHandle>* handles) const REQUIRES_SHARED(tableLock_);
  // The handles of a list, ascending by id.
  std::vector<DocHandle> IdOrderedHandles(const PostingView& list) const REQUIRES_SHARED(tableLock_);

  // Documents parked together and the texts of their keywords.
  struct ParkedBatch {
    std::deque<ParkedDoc> docs;  // grows without moving what it holds
    std::unique_ptr<ParkedTokens> tokens = std::make_unique<ParkedTokens>();
  };
  // AddDocToCache for a DocIndex or a PackedDoc (null: none).
  template <typename Doc>
  void ParkAndMerge(const Doc* doc, bool forceUpdate, DocText* text);
  // Adds the trigrams of the texts of `merged` (ascending by handle) to
  // trigrams_ and lets go of the texts.
  void MergeTrigrams(const std::vector<std::pair<DocHandle, ParkedDoc*>>& merged) REQUIRES(tableLock_);
  // Drops the postings of dead documents from one table.
  void PurgeDeadFrom(TokenTable* table, int indexType);
  // Runs the flush scan over the add cache and takes out the batch to merge.
  ParkedBatch TakeAddBatch(bool forceUpdate) REQUIRES(addCacheLock_);
  // MergeBatch for a batch of `parkedBytes` taken out of the add cache; a
  // sizable one waits for its turn among those of the process, and a large
  // one, or a sizable one a flush forced (`forced`), trims the heap after.
  void MergeTaken(ParkedBatch* batch, size_t parkedBytes, bool forced) EXCLUDES(addCacheLock_);
  // Sorts a batch taken out of the add cache and merges it.
  void MergeBatch(ParkedBatch* batch) EXCLUDES(addCacheLock_);
  // AddDocs on parked documents, given in the order to merge (ascending id;
  // of several versions of one id the last is merged), their texts numbered
  // in `parked`, which holds their bytes. Releases each document once it is
  // laid out (in substring mode its text goes then), and the bytes of all
  // of them once every one is.
  void MergeParked(ParkedTokens* parked, const std::vector<ParkedDoc*>& docs);

  // The plain lookup: documents holding every token and label.
  LookupResult internalLookup(const std::vector<std::string>& tokens,
                              const std::vector<std::string>& labels,
                              const types::DocIdSet* docIds, bool countDocsOnly) const REQUIRES_SHARED(tableLock_);
  LookupResult LogicLookup(const types::DocIdSet* docIds, bool countDocsOnly,
                           const std::vector<std::string>& logicExpr,
                           const types::Logic& logic) const REQUIRES_SHARED(tableLock_);
  // Puts the hits of a plain lookup, found in ascending handle order, into
  // descending id order (`ranks` holds their ranks unless handle order is id
  // order), their handles with them, and returns the result.
  LookupResult Finish(std::vector<uint32_t>* ranks, LookupResult* result) const REQUIRES_SHARED(tableLock_);
  // A list decoded to its handles, ascending by handle, for membership tests.
  using HandleList = std::vector<DocHandle>;
  HandleList Decode(const PostingView& list) const REQUIRES_SHARED(tableLock_);
  static bool Contains(const HandleList& list, DocHandle h);
  static bool findInMustTable(const std::vector<HandleList>& table, DocHandle h);
  static bool findInShouldTable(const std::vector<HandleList>& table, DocHandle h);
  static bool findInNotInTable(const std::vector<HandleList>& table, DocHandle h);
  LookupResult unionTable(const std::vector<PostingView>& table,
                          const std::vector<HandleList>& notInTable, bool countDocsOnly) const REQUIRES_SHARED(tableLock_);
  // A plain lookup's keyword (defined in lookup.cc).
  struct LookupTerm;
  // BM25 of h over the first numTokens terms, each read at its cursor.
  float Bm25(DocHandle h, const std::vector<LookupTerm>& terms, size_t numTokens,
             const std::vector<PostingList::Cursor>& cursors, float avgDocLen) const REQUIRES_SHARED(tableLock_);

  // Lock order: addCacheLock_, then removeCacheLock_, then tableLock_, then
  // deadCountLock_.

  // Add cache.
  mutable base::SharedMutex addCacheLock_;
  ParkedBatch addCache_ GUARDED_BY(addCacheLock_);
  size_t addCacheBytes_ GUARDED_BY(addCacheLock_) = 0;  // heap held by the parked keywords

  // Remove cache.
  mutable base::SharedMutex removeCacheLock_ ACQUIRED_AFTER(addCacheLock_);
  types::DocsId removeCache_ GUARDED_BY(removeCacheLock_);

  // Postings, document table and totals.
  mutable base::SharedMutex tableLock_ ACQUIRED_AFTER(removeCacheLock_);
  TokenTable table_ GUARDED_BY(tableLock_);
  IdTable ids_ GUARDED_BY(tableLock_);                 // the id of each handle
  TrigramIndex trigrams_ GUARDED_BY(tableLock_);  // substring mode: trigram -> handles
  uint32_t maxTextBytes_ GUARDED_BY(tableLock_) = 0;  // longest text with trigrams ever merged
  std::vector<DocEntry> docs_ GUARDED_BY(tableLock_);  // by handle; released when !ids_.Live(h)
  // Interned handles ascending by id (may hold released ones).
  std::vector<DocHandle> byId_ GUARDED_BY(tableLock_);
  std::vector<DocHandle> dead_ GUARDED_BY(tableLock_);  // ascending: removed, postings not yet purged
  // Dead postings of long lists, by the list's bytes, filled by lookups
  // (under tableLock_ shared) and emptied whenever lists or dead_ change.
  mutable base::Mutex deadCountLock_ ACQUIRED_AFTER(tableLock_);
  mutable std::unordered_map<const char*, size_t> deadCounts_ GUARDED_BY(deadCountLock_);
  bool handleOrderIsIdOrder_ GUARDED_BY(tableLock_) = true;  // ranks ascend with handles
  uint64_t epoch_ GUARDED_BY(tableLock_) = 0;                // raised by every Renumber
  uint64_t numDocs_ GUARDED_BY(tableLock_) = 0;
  float totalTokenLen_ GUARDED_BY(tableLock_) = 0;

  // Fixed by Init.
  int indexType_ = types::kIndexDocIds;
  size_t docCacheSize_ = 0;
  std::shared_ptr<const types::BM25Parameters> bm25_;
  bool initialized_ = false;
  std::function<void()> beforeMergeHook_;
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_INDEXER_H_
