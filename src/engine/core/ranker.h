// Ranker: one shard's per-document data for ranking, and the ranking itself.
//
// The ranker keeps each known document's scoring fields and, unless it is
// id-only, its text and attributes. Rank scores the shard's matches with a
// criterion, drops those without a score, sorts best first and cuts a window.
//
// Storage: each known id has a dense slot holding its shared data. A rank
// may be told the shard index's handles of its matches (the plain lookup
// gives them): the ranker then remembers, per index handle, the slot it
// found, so a match it has ranked before is found without hashing its id.
// Within one handle epoch a handle names one id; a slot carries a
// generation, raised when it is freed, so a remembered slot is used only
// while it still holds that id.
//
// Thread safety: AddDoc, RemoveDoc and Rank may run concurrently. Rank holds
// the lock only while it reads the data of a run of matches and calls the
// criterion outside it, so criteria run on several threads at once.
#ifndef VORL_ENGINE_CORE_RANKER_H_
#define VORL_ENGINE_CORE_RANKER_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "vorl/options.h"
#include "vorl/index.h"
#include "vorl/scoring_criteria.h"
#include "vorl/search_response.h"

namespace vorl::core {

// Scores a match by its token proximity: 1 / (proximity + 1), in 32-bit
// floats; a negative proximity gives no score (the match is dropped).
class RankByTokenProximity : public types::ScoringCriteria {
 public:
  std::vector<float> Score(const types::IndexedDoc& doc,
                           const types::Value& fields) const override;
};

// The shard index's handles of a rank's matches (handles[i] is match i's)
// and their epoch; see LookupResult.
struct MatchHandles {
  const std::vector<uint32_t>* handles = nullptr;
  uint64_t epoch = 0;
};

struct RankResult {
  types::ResultDocs docs;  // ScoredIDs when id-only, else ScoredDocs
  int64_t numDocs = 0;
};

template <typename List>
struct RankedList {
  List docs;
  int64_t numDocs = 0;  // matches scored, before the window
};

class Ranker {
 public:
  Ranker() = default;
  Ranker(const Ranker&) = delete;
  Ranker& operator=(const Ranker&) = delete;

  // Must be called once, before anything else; a second call is fatal
  // ("The Ranker can not be initialized twice."). With onlyID the ranker
  // keeps no text or attributes and ranks into ScoredIDs; with keepText it
  // still keeps the text (for Text), but returns none.
  void Init(bool onlyID = false, bool keepText = false);

  // Stores the document's fields and marks it known. The overloads with
  // content and attributes replace only what they give (ignored when
  // id-only); an earlier attribute stays when only content is given.
  void AddDoc(std::string_view docId, types::Value fields);
  void AddDoc(std::string_view docId, types::Value fields, std::string content);
  void AddDoc(std::string_view docId, types::Value fields, std::string content,
              types::Value attri);
  // The same with a text that may share its buffer with other documents
  // (of this ranker or others): the ranker keeps a reference, not a copy.
  void AddSharedDoc(std::string_view docId, types::Value fields, types::SharedText content,
                    types::Value attri);

  // The stored text of docId; empty when the ranker does not know it or
  // keeps no text. The result stays valid after the document is replaced or
  // removed.
  types::SharedText Text(std::string_view docId) const;

  // Keeps the matches whose stored text passes keep(text), in their order,
  // and drops the others (a match the ranker does not know, or whose text
  // it does not keep, is tried as an empty text). docs and `handles` (one
  // per match, of index epoch `epoch`, see MatchHandles; may be null) are
  // filtered alike. Every text is read under one hold of the lock, which
  // keep runs under.
  template <typename Keep>
  void KeepByText(std::vector<types::IndexedDoc>* docs, std::vector<uint32_t>* handles, uint64_t epoch,
                  Keep&& keep) const;

  // Forgets the document; unknown ids are ignored.
  void RemoveDoc(std::string_view docId);

  // Scores, orders and windows `docs`. Matches the ranker does not know and
  // matches with an empty score list are skipped and not counted. With
  // countDocsOnly the list stays empty and nothing is sorted. Negative
  // OutputOffset and MaxOutputs are read as 0.
  RankResult Rank(const std::vector<types::IndexedDoc>& docs, types::RankOpts options,
                  bool countDocsOnly) const;
  // Rank for a caller that sorts the merged lists of all shards itself:
  // without a window (MaxOutputs and OutputOffset 0) the list is left in
  // match order, since sorting it here would not change the final order.
  RankResult RankForMerge(const std::vector<types::IndexedDoc>& docs, types::RankOpts options) const;
  // The same, taking the matches' ids instead of copying them, and finding
  // the matches by `handles` when they are given (one per match).
  RankResult RankForMerge(std::vector<types::IndexedDoc>&& docs, MatchHandles handles,
                          types::RankOpts options) const;
  // The same, appending the results to *into instead of a list of their
  // own, so that the shards served by one thread fill one list. *into is
  // made the ranker's list type when it holds none (monostate). Returns the
  // number of matches scored, before the window.
  // REQUIRES: *into holds monostate or the ranker's list type.
  int64_t RankForMerge(std::vector<types::IndexedDoc>&& docs, MatchHandles handles, types::RankOpts options,
                       types::ResultDocs* into) const;
  RankedList<types::ScoredIDs> RankDocID(const std::vector<types::IndexedDoc>& docs,
                                         types::RankOpts options, bool countDocsOnly) const;
  RankedList<types::ScoredDocs> RankDocs(const std::vector<types::IndexedDoc>& docs,
                                         types::RankOpts options, bool countDocsOnly) const;

  // Number of known documents.
  size_t TEST_NumDocs() const;
  // Index handles whose slot the ranker remembers (stale ones included).
  size_t TEST_NumRememberedHandles() const;

 private:
  // What the ranker keeps per document. Shared pointers let Rank copy an
  // entry under the lock cheaply and build results outside it.
  struct Entry {
    std::shared_ptr<const types::Value> fields;
    // The text is the first contentLength bytes of `content`: versions of a
    // text that extend one another share one buffer.
    std::shared_ptr<const std::string> content;
    std::shared_ptr<const types::Value> attri;
    size_t contentLength = 0;
  };
  static constexpr uint32_t kFreeSlot = 0xffffffff;
  // 64 bytes: a rank reads one cache line per match.
  struct Slot {
    Entry entry;
    uint32_t id = kFreeSlot;  // where the id is in ids_; kFreeSlot while free
    uint32_t gen = 0;         // raised when the slot is freed
    bool live() const { return id != kFreeSlot; }
  };
  template <size_t N>
  class RunEntries;
  // A remembered slot: (gen << 32) | (slot + 1); 0 = none.
  using SlotRef = uint64_t;
  struct Remember {
    uint32_t handle;
    SlotRef ref;
  };

  void CheckInitialized() const;
  // The id of a live slot.
  std::string_view IdOf(const Slot& slot) const REQUIRES_SHARED(lock_);
  // Stores `docId` in ids_; returns where.
  uint32_t StoreId(std::string_view docId) REQUIRES(lock_);
  // Forgets a freed slot's id; rewrites ids_ without the freed ones once
  // they take most of it.
  void DropId(uint32_t at) REQUIRES(lock_);
  void Put(std::string_view docId, types::Value fields, types::SharedText* content,
           types::Value* attri);
  // The slot of a match, or null when the ranker does not know it. A slot
  // found by its id is added to *remember when the match has a handle.
  const Slot* Find(std::string_view docId, const MatchHandles& handles, size_t i,
                   std::vector<Remember>* remember) const REQUIRES_SHARED(lock_);
  // The id index: open addressing with linear probing over entries
  // (hash << 32) | (slot + 1), 0 for a free position.
  static uint32_t IdHash(std::string_view docId);
  // The slot of docId, or -1.
  int64_t FindSlot(std::string_view docId) const REQUIRES_SHARED(lock_);
  // The position holding docId, or the free position where it would go.
  size_t Probe(std::string_view docId, uint32_t hash) const REQUIRES_SHARED(lock_);
  void GrowIdIndex() REQUIRES(lock_);
  // Empties position `pos`, moving later entries of its probe run back.
  void EraseIdAt(size_t pos) REQUIRES(lock_);
  // Stores slots found by id under their handles.
  void RememberSlots(uint64_t epoch, const std::vector<Remember>& remember) const EXCLUDES(lock_);
  // Scores `docs` and appends the results to *out, unordered; returns the
  // number scored. Docs is a const or a consumable match list (ids are then
  // moved into the results).
  template <typename List, typename Docs>
  int64_t AppendRanked(Docs& docs, MatchHandles handles, const types::RankOpts& options, bool countDocsOnly,
                       List* out) const;
  // AppendRanked into a list of its own, then ordered and cut to the
  // window (left unordered when there is no window and !sortWithoutWindow).
  template <typename List, typename Docs>
  RankedList<List> RankList(Docs& docs, MatchHandles handles, const types::RankOpts& options,
                            bool countDocsOnly, bool sortWithoutWindow = true) const;
  template <typename Docs>
  RankResult RankAny(Docs& docs, MatchHandles handles, const types::RankOpts& options,
                     bool countDocsOnly, bool sortWithoutWindow) const;

  mutable base::SharedMutex lock_;
  // A node-based map would cost a heap node per id; ids live in their slots
  // and the index holds 8 bytes a position.
  std::vector<uint64_t> idIndex_ GUARDED_BY(lock_);
  size_t numIds_ GUARDED_BY(lock_) = 0;
  // Slots in fixed chunks: a growing vector would hold the old and the new
  // array at once (three times the slots) each time it doubles.
  class SlotChunks {
   public:
    Slot& operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const Slot& operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    size_t size() const { return size_; }
    void emplace_back() {
      if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Slot[]>(kChunk));
      ++size_;
    }

   private:
    static constexpr size_t kChunk = 1024;
    std::vector<std::unique_ptr<Slot[]>> chunks_;
    size_t size_ = 0;
  };
  SlotChunks slots_ GUARDED_BY(lock_);
  // The ids of the slots, each after its length as a varint: a string per
  // slot would take 32 bytes in it and a heap block for most ids.
  std::string ids_ GUARDED_BY(lock_);
  size_t freedIdBytes_ GUARDED_BY(lock_) = 0;
  std::vector<uint32_t> freeSlots_ GUARDED_BY(lock_);
  mutable std::vector<SlotRef> byHandle_ GUARDED_BY(lock_);  // by index handle, for byHandleEpoch_
  mutable uint64_t byHandleEpoch_ GUARDED_BY(lock_) = 0;
  bool idOnly_ = false;
  bool keepText_ = false;  // keep the text, also when idOnly_
  bool initialized_ = false;
};

template <typename Keep>
void Ranker::KeepByText(std::vector<types::IndexedDoc>* docs, std::vector<uint32_t>* handles, uint64_t epoch,
                        Keep&& keep) const {
  CheckInitialized();
  const MatchHandles byHandle{handles, epoch};
  // Matches found by id are remembered under their handles, so that
  // ranking them next finds them by handle.
  thread_local std::vector<Remember> remember;
  remember.clear();
  size_t kept = 0;
  {
    base::ReaderLock l(&lock_);
    for (size_t i = 0; i < docs->size(); ++i) {
      const Slot* slot = Find((*docs)[i].DocId, byHandle, i, &remember);
      std::string_view text;
      if (slot != nullptr && slot->entry.content != nullptr) {
        text = std::string_view(*slot->entry.content).substr(0, slot->entry.contentLength);
      }
      if (!keep(text)) continue;
      if (kept != i) {
        (*docs)[kept] = std::move((*docs)[i]);
        if (handles != nullptr) (*handles)[kept] = (*handles)[i];
      }
      ++kept;
    }
  }
  RememberSlots(epoch, remember);
  docs->resize(kept);
  if (handles != nullptr) handles->resize(kept);
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_RANKER_H_
