#include "engine/core/indexer.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "base/log.h"

namespace vorl::core {

namespace {

constexpr std::string_view kFlushId = "0";

// Parked bytes from which a merge is followed by a heap trim.
constexpr size_t kTrimAfterBytes = size_t{4} << 20;

void TrimHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

using types::DocIndex;
using types::DocsId;
using types::DocsIndex;
using types::IndexedDoc;

// The new postings of one token in an add batch. The text lives in the
// batch's own arena: the parked documents are freed before the lists are
// merged.
struct Pending {
  size_t textOffset = 0;
  size_t textSize = 0;
  size_t hash = 0;
  size_t count = 0;
  size_t offset = 0;
};

// Maps the token texts of one add batch to their Pending slot. Open
// addressing with linear probing: the batch looks up every keyword of every
// document, and a node-based map spends most of the merge there.
class TokenSlots {
 public:
  TokenSlots() : slots_(1024, 0), mask_(1023) {}

  uint32_t FindOrAdd(std::string_view text, std::vector<Pending>* pending, std::string* texts) {
    if (2 * (pending->size() + 1) > slots_.size()) Grow(*pending);
    const size_t hash = std::hash<std::string_view>{}(text);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const uint32_t v = slots_[i];
      if (v == 0) {
        pending->push_back(Pending{texts->size(), text.size(), hash});
        texts->append(text);
        slots_[i] = static_cast<uint32_t>(pending->size());
        return static_cast<uint32_t>(pending->size() - 1);
      }
      const Pending& p = (*pending)[v - 1];
      if (p.hash == hash && p.textSize == text.size() &&
          std::string_view(texts->data() + p.textOffset, p.textSize) == text) {
        return v - 1;
      }
    }
  }

 private:
  void Grow(const std::vector<Pending>& pending) {
    slots_.assign(slots_.size() * 2, 0);
    mask_ = slots_.size() - 1;
    for (size_t n = 0; n < pending.size(); ++n) {
      size_t i = pending[n].hash & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = static_cast<uint32_t>(n + 1);
    }
  }

  std::vector<uint32_t> slots_;  // 1 + index into pending; 0 = empty
  size_t mask_;
};

}  // namespace

void Indexer::CheckInitialized() const {
  if (!initialized_) base::FatalLine("The Indexer has not been initialized.");
}

void Indexer::Init(const types::IndexerOpts& options) {
  if (initialized_) base::FatalLine("The Indexer can not be initialized twice.");
  types::IndexerOpts opts = options;
  opts.Init();
  indexType_ = opts.IndexType;
  // A negative size would make every call flush; read it like the default.
  docCacheSize_ = opts.DocCacheSize > 0 ? static_cast<size_t>(opts.DocCacheSize)
                                        : static_cast<size_t>(types::kDefaultDocCacheSize);
  bm25_ = opts.BM25Parameters;
  initialized_ = true;
}

int64_t Indexer::FindHandle(std::string_view docId) const {
  auto it = idHandles_.find(docId);
  return it == idHandles_.end() ? -1 : static_cast<int64_t>(it->second);
}

DocHandle Indexer::Intern(std::string_view docId) {
  auto [it, inserted] = idHandles_.try_emplace(std::string(docId), 0);
  if (!inserted) return it->second;
  DocHandle h;
  if (!freeHandles_.empty()) {
    h = freeHandles_.back();
    freeHandles_.pop_back();
  } else {
    h = static_cast<DocHandle>(docs_.size());
    docs_.emplace_back();
  }
  docs_[h] = DocEntry{};
  docs_[h].id = &it->first;
  it->second = h;
  return h;
}

// Frees the id once nothing refers to it: no state and no postings.
void Indexer::ReleaseIfUnused(DocHandle h) {
  DocEntry& e = docs_[h];
  if (e.state != kDocStateAbsent || e.refs != 0 || e.id == nullptr) return;
  auto it = idHandles_.find(std::string_view(*e.id));
  e = DocEntry{};
  idHandles_.erase(it);
  freeHandles_.push_back(h);
}

bool Indexer::HasDoc(std::string_view docId) const {
  std::shared_lock t(tableLock_);
  int64_t h = FindHandle(docId);
  return h >= 0 && docs_[h].state == kDocStateIndexed;
}

void Indexer::AddDocToCache(std::shared_ptr<const DocIndex> doc, bool forceUpdate) {
  CheckInitialized();
  std::unique_lock lock(addCacheLock_);
  if (doc != nullptr && addCache_.size() >= docCacheSize_) {
    // Every slot holds a document waiting for the removal of its old
    // version: apply the pending removals and merge before parking more.
    ParkedBatch batch = TakeAddBatch(true);
    lock.unlock();
    MergeBatch(&batch);
    lock.lock();
  }
  if (doc != nullptr) {
    addCache_.emplace_back(*doc, indexType_);
    addCacheBytes_ += addCache_.back().keywordBytes();
    doc.reset();
  }
  if (addCache_.size() < docCacheSize_ && !forceUpdate) return;
  const size_t parkedBytes = addCacheBytes_;
  ParkedBatch batch = TakeAddBatch(forceUpdate);
  lock.unlock();
  MergeBatch(&batch);
  // A large merge frees many small blocks (the parked keywords, the old
  // lists); hand the free pages back instead of keeping them in the heap.
  if (parkedBytes >= kTrimAfterBytes) TrimHeap();
}

void Indexer::MergeBatch(ParkedBatch* batch) {
  if (beforeMergeHook_) beforeMergeHook_();
  // Stable, so that of several versions of one id parked in this shard the
  // one that arrived last is merged.
  std::stable_sort(batch->begin(), batch->end(), [](const ParkedDoc& a, const ParkedDoc& b) {
    return types::DocIdLess(a.id(), b.id());
  });
  MergeParked(batch);
}

Indexer::ParkedBatch Indexer::TakeAddBatch(bool forceUpdate) {
  ParkedBatch waiting;
  ParkedBatch ready;
  {
    std::unique_lock r(removeCacheLock_);
    std::unique_lock t(tableLock_);
    for (auto& d : addCache_) {
      int64_t h = FindHandle(d.id());
      int state = h < 0 ? kDocStateAbsent : docs_[h].state;
      if (state == kDocStateIndexed || state == kDocStateRemoving) {
        if (state == kDocStateIndexed) {
          // A new version of an indexed document: its old version goes first.
          removeCache_.push_back(d.id());
          docs_[h].state = kDocStateRemoving;
          --numDocs_;
        }
        waiting.push_back(std::move(d));
      } else {
        if (state == kDocStateAbsent) docs_[Intern(d.id())].state = kDocStateAdding;
        ready.push_back(std::move(d));
      }
    }
    ParkedBatch().swap(addCache_);
    addCacheBytes_ = 0;
  }
  if (RemoveDocToCache(kFlushId, forceUpdate)) {
    // The removals are applied, so the waiting documents go in as well.
    waiting.insert(waiting.end(), std::make_move_iterator(ready.begin()),
                   std::make_move_iterator(ready.end()));
    return waiting;
  }
  for (const auto& d : waiting) addCacheBytes_ += d.keywordBytes();
  addCache_ = std::move(waiting);
  return ready;
}

bool Indexer::RemoveDocToCache(std::string_view docId, bool forceUpdate) {
  CheckInitialized();
  std::unique_lock r(removeCacheLock_);
  if (docId != kFlushId) {
    std::unique_lock t(tableLock_);
    int64_t h = FindHandle(docId);
    if (h >= 0) {
      DocEntry& e = docs_[h];
      if (e.state == kDocStateIndexed) {
        removeCache_.emplace_back(docId);
        e.state = kDocStateRemoving;
        --numDocs_;
      } else if (e.state == kDocStateAdding) {
        e.state = kDocStateRemoving;
      }
    }
  }
  if (!removeCache_.empty() && (forceUpdate || removeCache_.size() >= docCacheSize_)) {
    DocsId batch;
    batch.swap(removeCache_);
    r.unlock();
    types::SortDocsId(&batch);
    RemoveDocs(batch);
    return true;
  }
  return false;
}

void Indexer::AddDocs(const DocsIndex& docs) {
  CheckInitialized();
  ParkedBatch parked;
  parked.reserve(docs.size());
  for (const auto& d : docs) parked.emplace_back(*d, indexType_);
  MergeParked(&parked);
}

void Indexer::MergeParked(ParkedBatch* batch) {
  std::unique_lock t(tableLock_);
  const ParkedBatch& docs = *batch;

  // Pass 1: choose the documents to merge, update the document table and
  // count the new postings of every token.
  std::vector<Pending> pending;
  std::string texts;
  TokenSlots tokenSlot;
  std::vector<uint32_t> keywordSlot;
  std::vector<std::pair<ParkedDoc*, DocHandle>> merged;
  for (size_t i = 0; i < docs.size(); ++i) {
    const ParkedDoc& d = docs[i];
    if (i + 1 < docs.size() && docs[i + 1].id() == d.id()) continue;
    int64_t found = FindHandle(d.id());
    if (found >= 0 && docs_[found].state == kDocStateRemoving) {
      // Removed while in this batch. Clear the state, or every later
      // version of the id would wait for a removal that never comes.
      docs_[found].state = kDocStateAbsent;
      ReleaseIfUnused(static_cast<DocHandle>(found));
      continue;
    }
    DocHandle h = found >= 0 ? static_cast<DocHandle>(found) : Intern(d.id());
    if (d.tokenLen() != 0) {
      docs_[h].tokenLen = d.tokenLen();
      totalTokenLen_ += d.tokenLen();
    }
    d.ForEachKeyword([&](std::string_view text, float, const types::Locations&) {
      const uint32_t slot = tokenSlot.FindOrAdd(text, &pending, &texts);
      ++pending[slot].count;
      keywordSlot.push_back(slot);
    });
    docs_[h].state = kDocStateIndexed;
    ++numDocs_;
    merged.emplace_back(&(*batch)[i], h);
  }

  // Pass 2: lay the new postings out token by token, already ascending
  // because the batch is.
  size_t total = 0;
  for (auto& p : pending) {
    p.offset = total;
    total += p.count;
  }
  std::vector<DocHandle> newIds(total);
  std::vector<float> newFreqs(indexType_ == types::kIndexFrequencies ? total : 0);
  std::vector<types::Locations> newLocs(indexType_ == types::kIndexLocations ? total : 0);
  {
    std::vector<size_t> cursor(pending.size());
    for (size_t s = 0; s < pending.size(); ++s) cursor[s] = pending[s].offset;
    size_t j = 0;
    for (const auto& [d, h] : merged) {
      d->ForEachKeyword([&](std::string_view, float frequency, const types::Locations& starts) {
        size_t p = cursor[keywordSlot[j++]]++;
        newIds[p] = h;
        if (indexType_ == types::kIndexFrequencies) newFreqs[p] = frequency;
        if (indexType_ == types::kIndexLocations) newLocs[p] = starts;
      });
      docs_[h].refs += static_cast<uint32_t>(d->numKeywords());
      d->ReleaseKeywords();
    }
  }

  // Pass 3: one merge pass per touched token list. An id equal to one
  // already in the list goes before it, as a one-by-one insertion would.
  std::vector<size_t> at;
  for (const auto& p : pending) {
    const size_t begin = p.offset;
    const size_t end = p.offset + p.count;
    const std::string_view text(texts.data() + p.textOffset, p.textSize);
    auto it = table_.find(text);
    if (it == table_.end()) {
      KeywordIndices ki;
      ki.docIds.assign(newIds.begin() + begin, newIds.begin() + end);
      if (indexType_ == types::kIndexFrequencies) {
        ki.frequencies.assign(newFreqs.begin() + begin, newFreqs.begin() + end);
      } else if (indexType_ == types::kIndexLocations) {
        ki.locations.assign(std::make_move_iterator(newLocs.begin() + begin),
                            std::make_move_iterator(newLocs.begin() + end));
      }
      table_.emplace(std::string(text), std::move(ki));
      continue;
    }
    KeywordIndices& ki = it->second;
    // Insertion points, found by binary search from the previous one.
    at.clear();
    auto from = ki.docIds.begin();
    for (size_t n = begin; n < end; ++n) {
      std::string_view id = IdOf(newIds[n]);
      from = std::lower_bound(from, ki.docIds.end(), id,
                              [this](DocHandle x, std::string_view y) { return IdOf(x) < y; });
      at.push_back(static_cast<size_t>(from - ki.docIds.begin()));
    }
    auto mergeInto = [&](auto& old, auto& fresh) {
      using Vec = std::remove_reference_t<decltype(old)>;
      Vec out;
      out.reserve(old.size() + (end - begin));
      size_t prev = 0;
      for (size_t n = 0; n < at.size(); ++n) {
        out.insert(out.end(), std::make_move_iterator(old.begin() + prev),
                   std::make_move_iterator(old.begin() + at[n]));
        out.push_back(std::move(fresh[begin + n]));
        prev = at[n];
      }
      out.insert(out.end(), std::make_move_iterator(old.begin() + prev),
                 std::make_move_iterator(old.end()));
      old.swap(out);
    };
    if (indexType_ == types::kIndexFrequencies) mergeInto(ki.frequencies, newFreqs);
    if (indexType_ == types::kIndexLocations) mergeInto(ki.locations, newLocs);
    mergeInto(ki.docIds, newIds);
  }
}

void Indexer::RemoveDocs(const DocsId& docs) {
  CheckInitialized();
  std::unique_lock t(tableLock_);
  std::vector<DocHandle> marked;
  bool anyPostings = false;
  for (const auto& id : docs) {
    int64_t found = FindHandle(id);
    if (found < 0) continue;  // nothing to subtract or delete
    DocEntry& e = docs_[found];
    totalTokenLen_ -= e.tokenLen;
    e.tokenLen = 0;
    e.state = kDocStateAbsent;
    if (!e.removing) {
      e.removing = true;
      marked.push_back(static_cast<DocHandle>(found));
      anyPostings = anyPostings || e.refs > 0;
    }
  }
  if (anyPostings) {
    // One compaction pass per token list; every list of the shard is visited.
    for (auto it = table_.begin(); it != table_.end();) {
      KeywordIndices& ki = it->second;
      const bool freqs = indexType_ == types::kIndexFrequencies;
      const bool locs = indexType_ == types::kIndexLocations;
      size_t top = 0;
      for (size_t p = 0; p < ki.docIds.size(); ++p) {
        DocHandle h = ki.docIds[p];
        if (docs_[h].removing) {
          --docs_[h].refs;
          continue;
        }
        if (top != p) {
          ki.docIds[top] = h;
          if (freqs) ki.frequencies[top] = ki.frequencies[p];
          if (locs) ki.locations[top] = std::move(ki.locations[p]);
        }
        ++top;
      }
      if (top == 0) {
        it = table_.erase(it);
        continue;
      }
      if (top != ki.docIds.size()) {
        ki.docIds.resize(top);
        if (freqs) ki.frequencies.resize(top);
        if (locs) ki.locations.resize(top);
        // Give memory back once a list has lost most of its entries.
        if (ki.docIds.capacity() > 2 * top + 8) {
          ki.docIds.shrink_to_fit();
          ki.frequencies.shrink_to_fit();
          ki.locations.shrink_to_fit();
        }
      }
      ++it;
    }
  }
  for (DocHandle h : marked) {
    docs_[h].removing = false;
    ReleaseIfUnused(h);
  }
}

SearchIndexResult Indexer::searchIndex(const KeywordIndices& indices, int start, int end,
                                       std::string_view docId) const {
  const auto& ids = indices.docIds;
  if (start == static_cast<int>(ids.size())) return {start, false};
  std::string_view first = IdOf(ids[start]);
  if (docId < first) return {start, false};
  if (docId == first) return {start, true};
  std::string_view last = IdOf(ids[end]);
  if (docId > last) return {end + 1, false};
  if (docId == last) return {end, true};
  while (end - start > 1) {
    int middle = (start + end) / 2;
    std::string_view m = IdOf(ids[middle]);
    if (m == docId) return {middle, true};
    if (docId <= m) {
      end = middle;
    } else {
      start = middle;
    }
  }
  return {end, false};
}

uint64_t Indexer::numDocs() const {
  std::shared_lock t(tableLock_);
  return numDocs_;
}

float Indexer::totalTokenLen() const {
  std::shared_lock t(tableLock_);
  return totalTokenLen_;
}

float Indexer::docTokenLen(std::string_view docId) const {
  std::shared_lock t(tableLock_);
  int64_t h = FindHandle(docId);
  return h < 0 ? 0 : docs_[h].tokenLen;
}

int Indexer::docState(std::string_view docId) const {
  std::shared_lock t(tableLock_);
  int64_t h = FindHandle(docId);
  return h < 0 ? kDocStateAbsent : docs_[h].state;
}

std::vector<std::string> Indexer::TEST_Tokens() const {
  std::shared_lock t(tableLock_);
  std::vector<std::string> out;
  for (const auto& [k, v] : table_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

bool Indexer::TEST_Postings(std::string_view token, PostingsSnapshot* out) const {
  std::shared_lock t(tableLock_);
  auto it = table_.find(token);
  if (it == table_.end()) return false;
  out->docIds.clear();
  for (DocHandle h : it->second.docIds) out->docIds.emplace_back(IdOf(h));
  out->frequencies = it->second.frequencies;
  out->locations = it->second.locations;
  return true;
}

const KeywordIndices* Indexer::TEST_Keyword(std::string_view token) const {
  std::shared_lock t(tableLock_);
  auto it = table_.find(token);
  return it == table_.end() ? nullptr : &it->second;
}

size_t Indexer::TEST_AddCacheSize() const {
  std::shared_lock a(addCacheLock_);
  return addCache_.size();
}

size_t Indexer::TEST_RemoveCacheSize() const {
  std::shared_lock r(removeCacheLock_);
  return removeCache_.size();
}

size_t Indexer::TEST_NumInternedIds() const {
  std::shared_lock t(tableLock_);
  return idHandles_.size();
}

size_t Indexer::TEST_MemoryUsage() const {
  std::shared_lock t(tableLock_);
  // Heap estimate: payload arrays by capacity, strings longer than the
  // in-place buffer, hash nodes and bucket arrays.
  auto stringHeap = [](const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
  };
  constexpr size_t kNodeOverhead = 2 * sizeof(void*);  // next pointer + cached hash
  size_t bytes = table_.bucket_count() * sizeof(void*);
  for (const auto& [k, ki] : table_) {
    bytes += sizeof(Table::value_type) + kNodeOverhead + stringHeap(k);
    bytes += ki.docIds.capacity() * sizeof(DocHandle);
    bytes += ki.frequencies.capacity() * sizeof(float);
    bytes += ki.locations.capacity() * sizeof(types::Locations);
    for (const auto& l : ki.locations) bytes += l.capacity() * sizeof(int64_t);
  }
  bytes += idHandles_.bucket_count() * sizeof(void*);
  for (const auto& [k, h] : idHandles_) {
    bytes += sizeof(std::pair<const std::string, DocHandle>) + kNodeOverhead + stringHeap(k);
  }
  bytes += docs_.capacity() * sizeof(DocEntry) + freeHandles_.capacity() * sizeof(DocHandle);
  return bytes;
}

}  // namespace vorl::core
