/*
 * Implements the Ranker's storage and its ranking. Put places each id in a dense slot reached
 * through an open-addressed hash index (idIndex_), with the id's bytes kept in ids_ after a varint
 * length. RemoveDoc frees the slot, raises its generation, shifts the probe run back and may
 * compact ids_. AppendRanked reads entries in runs of 64 under the reader lock, found by
 * remembered index handle or by id hash, then scores them outside the lock. RankList and RankAny
 * sort and window the result, and RememberSlots records slots found by id under the writer lock
 * afterwards. Init must run before any other call.
 */
#include "engine/core/ranker.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <new>
#include <type_traits>
#include <variant>

#include "base/log.h"
#include "base/short_key.h"
#include "engine/core/varint.h"

namespace vorl::core {

using types::IndexedDoc;
using types::RankOpts;
using types::ScoredDoc;
using types::ScoredDocs;
using types::ScoredID;
using types::ScoredIDs;
using types::Value;

std::vector<float> RankByTokenProximity::Score(const IndexedDoc& doc,
                                               const Value& /*fields*/) const {
  // An empty score list makes AppendRanked skip the match. Example: proximity 0 gives 1.0,
  // proximity 3 gives 0.25.
  if (doc.TokenProximity < 0) return {};
  return {1.0f / (static_cast<float>(doc.TokenProximity) + 1.0f)};
}

void Ranker::CheckInitialized() const {
  if (!initialized_) base::FatalLine("The Ranker has not been initialized.");
}

void Ranker::Init(bool onlyID, bool keepText) {
  if (initialized_) base::FatalLine("The Ranker can not be initialized twice.");
  initialized_ = true;
  idOnly_ = onlyID;
  // Text is always kept when not id-only; with onlyID it is kept only when keepText asks for it.
  keepText_ = keepText || !onlyID;
}

void Ranker::Put(std::string_view docId, Value fields, types::SharedText* content, Value* attri) {
  CheckInitialized();
  // An absent value is kept as no pointer at all (it reads the same); most
  // documents carry neither fields nor attributes.
  auto share = [](Value&& v) {
    return v.is_null() ? nullptr : std::make_shared<const Value>(std::move(v));
  };
  // The shared values and the hash are built before the writer lock is taken, so their allocation
  // does not hold up readers.
  std::shared_ptr<const Value> sharedFields = share(std::move(fields));
  std::shared_ptr<const Value> sharedAttri;
  const bool withContent = keepText_ && content != nullptr;
  const bool withAttri = !idOnly_ && attri != nullptr;
  // When attri is not taken, e.attri is never touched below, so an earlier attribute survives a
  // content-only AddDoc.
  if (withAttri) sharedAttri = share(std::move(*attri));
  const uint32_t hash = IdHash(docId);
  base::WriterLock l(&lock_);
  // Probe masks with size - 1 and stops only at a zero entry, so the index needs its first 64
  // positions before any probe.
  if (idIndex_.empty()) GrowIdIndex();
  size_t pos = Probe(docId, hash);
  if (idIndex_[pos] == 0) {
    // Keeps the index at most half full, which also guarantees Probe a zero to stop at. Example:
    // 64 positions and 32 ids give 2 * 33 = 66 > 64, so the index grows to 128. The position is
    // probed again because growing moves entries.
    if (2 * (numIds_ + 1) > idIndex_.size()) {
      GrowIdIndex();
      pos = Probe(docId, hash);
    }
    uint32_t slot;
    // Slots freed by RemoveDoc are reused first; their generation was already raised, so handles
    // remembered for the old id no longer match.
    if (freeSlots_.empty()) {
      slots_.emplace_back();
      slot = static_cast<uint32_t>(slots_.size() - 1);
    } else {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    }
    slots_[slot].id = StoreId(docId);
    // The slot is stored plus one so that 0 stays the free marker. The hash in the upper half lets
    // Probe skip comparing ids for most colliding entries.
    idIndex_[pos] = (uint64_t{hash} << 32) | (uint64_t{slot} + 1);
    ++numIds_;
  }
  // For a known id the entry is updated in place. Fields are always replaced, and an absent value
  // replaces them with null.
  Entry& e = slots_[static_cast<uint32_t>(idIndex_[pos]) - 1].entry;
  e.fields = std::move(sharedFields);
  if (withContent) {
    e.contentLength = content->get().size();
    // An empty text needs no buffer (none reads as empty).
    e.content = e.contentLength == 0 ? nullptr : content->buffer();
  }
  if (withAttri) e.attri = std::move(sharedAttri);
}

namespace {

// A text kept for the document's lifetime, without the spare room a text
// built by appending carries (up to as much again as the text).
types::SharedText KeepText(std::string&& text) {
  // Shrinks only when spare capacity exceeds an eighth of the size. Example: size 800 with
  // capacity 1000 (> 900) shrinks; capacity 850 is kept.
  if (text.capacity() > text.size() + text.size() / 8) text.shrink_to_fit();
  return types::SharedText::Of(std::make_shared<const std::string>(std::move(text)));
}

}  // namespace

void Ranker::AddDoc(std::string_view docId, Value fields) {
  Put(docId, std::move(fields), nullptr, nullptr);
}

void Ranker::AddDoc(std::string_view docId, Value fields, std::string content) {
  types::SharedText text = keepText_ ? KeepText(std::move(content)) : types::SharedText();
  Put(docId, std::move(fields), &text, nullptr);
}

void Ranker::AddDoc(std::string_view docId, Value fields, std::string content, Value attri) {
  types::SharedText text = keepText_ ? KeepText(std::move(content)) : types::SharedText();
  Put(docId, std::move(fields), &text, &attri);
}

void Ranker::AddSharedDoc(std::string_view docId, Value fields, types::SharedText content, Value attri) {
  // No KeepText here: the shared buffer is kept as given.
  Put(docId, std::move(fields), &content, &attri);
}

types::SharedText Ranker::Text(std::string_view docId) const {
  CheckInitialized();
  base::ReaderLock l(&lock_);
  const int64_t slot = FindSlot(docId);
  if (slot < 0) return {};
  const Entry& e = slots_[static_cast<size_t>(slot)].entry;
  // The result holds its own reference to the buffer, so it outlives a later replace or RemoveDoc.
  return types::SharedText::Prefix(e.content, e.contentLength);
}

void Ranker::RemoveDoc(std::string_view docId) {
  CheckInitialized();
  // Declared before the lock guard, so it is destroyed after the lock is released. Any text or
  // values it was the last holder of are freed outside the lock.
  Entry gone;  // freed after the lock is released
  base::WriterLock l(&lock_);
  if (idIndex_.empty()) return;
  const size_t pos = Probe(docId, IdHash(docId));
  if (idIndex_[pos] == 0) return;
  const uint32_t index = static_cast<uint32_t>(idIndex_[pos]) - 1;
  Slot& slot = slots_[index];
  gone = std::move(slot.entry);
  slot.entry = Entry{};
  const uint32_t id = slot.id;
  // The slot is marked free before DropId, so a compaction of ids_ skips it; its old offset is
  // saved in `id`.
  slot.id = kFreeSlot;
  ++slot.gen;  // handles remembered for this slot no longer match
  freeSlots_.push_back(index);
  EraseIdAt(pos);
  --numIds_;
  DropId(id);
}

std::string_view Ranker::IdOf(const Slot& slot) const {
  // On 64-bit builds a Slot must be exactly 64 bytes.
  static_assert(sizeof(void*) != 8 || sizeof(Slot) == 64);
  const char* p = ids_.data() + slot.id;
  const size_t size = GetVarint(p);
  return std::string_view(p, size);
}

uint32_t Ranker::StoreId(std::string_view docId) {
  // Offsets must stay below kFreeSlot, since that value marks a free slot; kMaxVarintBytes covers
  // the length prefix.
  if (ids_.size() + docId.size() + kMaxVarintBytes >= kFreeSlot) {
    base::FatalLine("The document ids of a shard exceed 4 GiB.");
  }
  const uint32_t at = static_cast<uint32_t>(ids_.size());
  PutVarint(&ids_, docId.size());
  ids_.append(docId);
  return at;
}

void Ranker::DropId(uint32_t at) {
  const char* p = ids_.data() + at;
  const size_t size = GetVarint(p);
  // The freed bytes are the varint prefix plus the id itself.
  freedIdBytes_ += static_cast<size_t>(p - (ids_.data() + at)) + size;
  // Compacts only once at least 4096 bytes are freed and they make up at least half of ids_.
  // Example: with ids_ at 10000 bytes, 5000 freed bytes compact, 4999 do not. Compaction rewrites
  // the offset of every live slot.
  if (freedIdBytes_ < 4096 || 2 * freedIdBytes_ < ids_.size()) return;
  std::string kept;
  kept.reserve(ids_.size() - freedIdBytes_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.live()) continue;
    const std::string_view id = IdOf(slot);
    slot.id = static_cast<uint32_t>(kept.size());
    PutVarint(&kept, id.size());
    kept.append(id);
  }
  ids_.swap(kept);
  freedIdBytes_ = 0;
}

uint32_t Ranker::IdHash(std::string_view docId) { return base::ShortKeyHash(docId); }

size_t Ranker::Probe(std::string_view docId, uint32_t hash) const {
  const size_t mask = idIndex_.size() - 1;
  // The index size is a power of two (64, then doubled), so the mask wraps the probe. The loop
  // ends because the index is never more than half full.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t e = idIndex_[i];
    if (e == 0) return i;
    if (static_cast<uint32_t>(e >> 32) == hash && IdOf(slots_[static_cast<uint32_t>(e) - 1]) == docId) return i;
  }
}

int64_t Ranker::FindSlot(std::string_view docId) const {
  if (idIndex_.empty()) return -1;
  const uint64_t e = idIndex_[Probe(docId, IdHash(docId))];
  return e == 0 ? -1 : static_cast<int64_t>(static_cast<uint32_t>(e) - 1);
}

void Ranker::GrowIdIndex() {
  // Entries are rehashed from the hash stored in their upper 32 bits, so no id is read again.
  std::vector<uint64_t> bigger(std::max<size_t>(64, 2 * idIndex_.size()), 0);
  const size_t mask = bigger.size() - 1;
  for (const uint64_t e : idIndex_) {
    if (e == 0) continue;
    size_t i = (e >> 32) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = e;
  }
  idIndex_.swap(bigger);
}

// Backward-shift deletion keeps every entry reachable from its home position, so no tombstones are
// needed.
void Ranker::EraseIdAt(size_t pos) {
  // Each later entry of the run moves back into the hole unless its home
  // lies cyclically in (hole, its position]: then it is found from there.
  const size_t mask = idIndex_.size() - 1;
  size_t hole = pos;
  for (size_t j = (pos + 1) & mask; idIndex_[j] != 0; j = (j + 1) & mask) {
    const size_t home = (idIndex_[j] >> 32) & mask;
    // Example with 8 positions and the hole at 2: an entry at 4 with home 3 satisfies 2 < 3 <= 4
    // and stays. An entry at 5 with home 1 cannot be reached from its home past the hole, so it
    // moves to 2 and the hole becomes 5.
    const bool reachable = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (reachable) continue;
    idIndex_[hole] = idIndex_[j];
    hole = j;
  }
  idIndex_[hole] = 0;
}

const Ranker::Slot* Ranker::Find(std::string_view docId, const MatchHandles& handles, size_t i,
                                 std::vector<Remember>* remember) const {
  const bool withHandle = handles.handles != nullptr;
  // Remembered handles are used only for the current epoch. The bound, nonzero, live and
  // generation checks reject stale or unknown handles, which then fall back to the hash lookup.
  if (withHandle && handles.epoch == byHandleEpoch_) {
    const uint32_t h = (*handles.handles)[i];
    if (h < byHandle_.size() && byHandle_[h] != 0) {
      const SlotRef ref = byHandle_[h];
      const uint32_t slot = static_cast<uint32_t>(ref) - 1;
      const Slot& s = slots_[slot];
      if (s.live() && s.gen == static_cast<uint32_t>(ref >> 32)) return &s;
    }
  }
  const int64_t found = FindSlot(docId);
  if (found < 0) return nullptr;
  const Slot& s = slots_[static_cast<size_t>(found)];
  // Only slots for an epoch at least the current one are remembered, since RememberSlots discards
  // older ones.
  if (withHandle && handles.epoch >= byHandleEpoch_) {
    remember->push_back({(*handles.handles)[i], (SlotRef{s.gen} << 32) | (static_cast<SlotRef>(found) + 1)});
  }
  return &s;
}

void Ranker::RememberSlots(uint64_t epoch, const std::vector<Remember>& remember) const {
  if (remember.empty()) return;
  base::WriterLock l(&lock_);
  if (epoch < byHandleEpoch_) return;  // the index has renumbered since
  // A newer epoch renumbers the handles, so everything remembered for the old one is dropped.
  if (epoch > byHandleEpoch_) {
    byHandle_.clear();
    byHandleEpoch_ = epoch;
  }
  uint32_t top = 0;
  for (const Remember& r : remember) top = std::max(top, r.handle);
  // Grows to at least the top handle plus one, and at least twofold, so repeated ranks seldom
  // resize.
  if (top >= byHandle_.size()) byHandle_.resize(std::max<size_t>(size_t{top} + 1, byHandle_.size() * 2));
  // A slot freed since it was found keeps its old generation here and is
  // simply not used.
  for (const Remember& r : remember) byHandle_[r.handle] = r.ref;
}

// Up to N ranker entries on the stack, constructed only as far as they are
// used: most ranks see a handful of matches, and 64 shared-pointer triples
// built and destroyed per rank would cost more than the matches.
template <size_t N>
class Ranker::RunEntries {
 public:
  RunEntries() = default;
  RunEntries(const RunEntries&) = delete;
  RunEntries& operator=(const RunEntries&) = delete;
  // Only the entries Grow constructed are destroyed, since the bytes beyond built_ hold no
  // objects.
  ~RunEntries() {
    for (size_t k = 0; k < built_; ++k) (*this)[k].~Entry();
  }
  // Makes entries [0, n) usable. REQUIRES: n <= N.
  void Grow(size_t n) {
    // Entries are constructed once and then reused by every later run of the same rank.
    for (; built_ < n; ++built_) new (&bytes_[built_ * sizeof(Entry)]) Entry();
  }
  Entry& operator[](size_t k) { return *std::launder(reinterpret_cast<Entry*>(&bytes_[k * sizeof(Entry)])); }

 private:
  alignas(Entry) unsigned char bytes_[N * sizeof(Entry)];
  size_t built_ = 0;
};

template <typename List, typename Docs>
int64_t Ranker::AppendRanked(Docs& docs, MatchHandles handles, const RankOpts& options, bool countDocsOnly,
                             List* out) const {
  constexpr bool kWithDocs = std::is_same_v<List, ScoredDocs>;
  constexpr bool kConsume = !std::is_const_v<Docs>;
  static const Value kAbsent;
  static const types::RankByBM25 kDefaultCriterion;
  const types::ScoringCriteria& criterion =
      options.ScoringCriteria ? *options.ScoringCriteria : kDefaultCriterion;
  // Handles that are not one per match are ignored, and every match is found by id.
  if (handles.handles != nullptr && handles.handles->size() != docs.size()) handles = MatchHandles{};

  int64_t numDocs = 0;
  // Room for every match, growing an appended list at least twofold so
  // that a shard's run of appends never moves it more than once.
  if (!countDocsOnly && out->capacity() - out->size() < docs.size()) {
    // Example: out with size 100 and capacity 128 and 50 matches has only 28 spare, so it reserves
    // max(150, 256) = 256.
    out->reserve(std::max(out->size() + docs.size(), out->empty() ? 0 : 2 * out->capacity()));
  }
  std::vector<Remember> remember;
  // The data of a run of matches is read under one hold of the lock; the
  // criterion runs outside it.
  constexpr size_t kRun = 64;
  RunEntries<kRun> entries;  // as many as the longest run needs
  bool known[kRun];
  for (size_t first = 0; first < docs.size(); first += kRun) {
    const size_t n = std::min(kRun, docs.size() - first);
    entries.Grow(n);
    {
      base::ReaderLock l(&lock_);
      for (size_t k = 0; k < n; ++k) {
        const Slot* slot = Find(docs[first + k].DocId, handles, first + k, &remember);
        known[k] = slot != nullptr;
        // Only shared pointers are copied under the lock; Score and building the result happen
        // after it is released.
        if (known[k]) entries[k] = slot->entry;
      }
    }
    for (size_t k = 0; k < n; ++k) {
      if (!known[k]) continue;
      Entry& entry = entries[k];
      auto& match = docs[first + k];
      std::vector<float> scores = criterion.Score(match, entry.fields ? *entry.fields : kAbsent);
      if (scores.empty()) {
        // Resetting drops this rank's references to the document's data as soon as it is not
        // needed.
        entry = Entry{};
        continue;
      }
      ++numDocs;
      if (countDocsOnly) {
        entry = Entry{};
        continue;
      }
      typename List::value_type& item = out->emplace_back();
      if constexpr (kConsume) {
        item.DocId = std::move(match.DocId);
        item.TokenSnippetLocs = std::move(match.TokenSnippetLocs);
        item.TokenLocs = std::move(match.TokenLocs);
      } else {
        item.DocId = match.DocId;
        item.TokenSnippetLocs = match.TokenSnippetLocs;
        item.TokenLocs = match.TokenLocs;
      }
      item.Scores = std::move(scores);
      if constexpr (kWithDocs) {
        // Moves the entry's references into the result, leaving the run entry empty for the next
        // run.
        item.Content = types::SharedText::Prefix(std::move(entry.content), entry.contentLength);
        item.Attri = types::SharedValue::Of(std::move(entry.attri));
        item.Fields = types::SharedValue::Of(std::move(entry.fields));
      } else {
        entry = Entry{};
      }
    }
  }
  RememberSlots(handles.epoch, remember);
  return numDocs;
}

template <typename List, typename Docs>
RankedList<List> Ranker::RankList(Docs& docs, MatchHandles handles, const RankOpts& options,
                                  bool countDocsOnly, bool sortWithoutWindow) const {
  RankedList<List> out;
  out.numDocs = AppendRanked(docs, handles, options, countDocsOnly, &out.docs);
  if (countDocsOnly) return out;
  // With no window and no sort requested, the list stays in match order.
  if (!sortWithoutWindow && options.OutputOffset <= 0 && options.MaxOutputs <= 0) return out;

  types::SortScored(&out.docs, options.ReverseOrder);
  const int64_t n = static_cast<int64_t>(out.docs.size());
  const int64_t offset = std::max<int64_t>(options.OutputOffset, 0);
  const int64_t max = std::max<int64_t>(options.MaxOutputs, 0);
  const int64_t start = std::min(offset, n);
  // A MaxOutputs of 0 means no limit. Example: with n = 10, offset 3 and max 4 the window is [3,
  // 7); with offset 12 it is [10, 10), which is empty.
  const int64_t end = max == 0 ? n : std::min(offset + max, n);
  if (start > 0 || end < n) {
    // The tail is cut first so the head erase still uses valid positions.
    out.docs.erase(out.docs.begin() + end, out.docs.end());
    out.docs.erase(out.docs.begin(), out.docs.begin() + start);
  }
  return out;
}

RankedList<ScoredIDs> Ranker::RankDocID(const std::vector<IndexedDoc>& docs, RankOpts options,
                                        bool countDocsOnly) const {
  CheckInitialized();
  return RankList<ScoredIDs>(docs, MatchHandles{}, options, countDocsOnly);
}

RankedList<ScoredDocs> Ranker::RankDocs(const std::vector<IndexedDoc>& docs, RankOpts options,
                                        bool countDocsOnly) const {
  CheckInitialized();
  return RankList<ScoredDocs>(docs, MatchHandles{}, options, countDocsOnly);
}

template <typename Docs>
RankResult Ranker::RankAny(Docs& docs, MatchHandles handles, const RankOpts& options,
                           bool countDocsOnly, bool sortWithoutWindow) const {
  CheckInitialized();
  RankResult result;
  if (idOnly_) {
    auto r = RankList<ScoredIDs>(docs, handles, options, countDocsOnly, sortWithoutWindow);
    result.docs = std::move(r.docs);
    result.numDocs = r.numDocs;
  } else {
    auto r = RankList<ScoredDocs>(docs, handles, options, countDocsOnly, sortWithoutWindow);
    result.docs = std::move(r.docs);
    result.numDocs = r.numDocs;
  }
  return result;
}

RankResult Ranker::RankForMerge(const std::vector<IndexedDoc>& docs, RankOpts options) const {
  return RankAny(docs, MatchHandles{}, options, false, /*sortWithoutWindow=*/false);
}

RankResult Ranker::RankForMerge(std::vector<IndexedDoc>&& docs, MatchHandles handles,
                                RankOpts options) const {
  return RankAny(docs, handles, options, false, /*sortWithoutWindow=*/false);
}

int64_t Ranker::RankForMerge(std::vector<IndexedDoc>&& docs, MatchHandles handles, RankOpts options,
                             types::ResultDocs* into) const {
  CheckInitialized();
  // With a window, each shard's results are ranked, sorted and cut on their own, then moved into
  // *into.
  if (options.OutputOffset > 0 || options.MaxOutputs > 0) {
    // A window is cut per shard first; its few results are then moved over.
    RankResult r = RankAny(docs, handles, options, false, /*sortWithoutWindow=*/false);
    std::visit(
        [into](auto& got) {
          using List = std::decay_t<decltype(got)>;
          if constexpr (!std::is_same_v<List, std::monostate>) {
            if (std::holds_alternative<std::monostate>(*into)) into->template emplace<List>();
            List& list = std::get<List>(*into);
            list.insert(list.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
          }
        },
        r.docs);
    return r.numDocs;
  }
  // Without a window the results are appended straight into *into, unsorted, for the merging
  // caller to order.
  auto append = [&](auto* list) { return AppendRanked(docs, handles, options, false, list); };
  if (idOnly_) {
    if (std::holds_alternative<std::monostate>(*into)) into->emplace<ScoredIDs>();
    return append(&std::get<ScoredIDs>(*into));
  }
  if (std::holds_alternative<std::monostate>(*into)) into->emplace<ScoredDocs>();
  return append(&std::get<ScoredDocs>(*into));
}

RankResult Ranker::Rank(const std::vector<IndexedDoc>& docs, RankOpts options,
                        bool countDocsOnly) const {
  // Rank always sorts, even without a window.
  return RankAny(docs, MatchHandles{}, options, countDocsOnly, /*sortWithoutWindow=*/true);
}

size_t Ranker::TEST_NumDocs() const {
  base::ReaderLock l(&lock_);
  return numIds_;
}

size_t Ranker::TEST_NumRememberedHandles() const {
  base::ReaderLock l(&lock_);
  size_t n = 0;
  // Counts every nonzero reference, including those whose slot has since been freed.
  for (SlotRef r : byHandle_) n += r != 0;
  return n;
}

}  // namespace vorl::core
