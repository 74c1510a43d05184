#include "engine/core/indexer.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/log.h"
#include "engine/core/merge_gate.h"

namespace vorl::core {

namespace {

constexpr std::string_view kFlushId = "0";

// Zeroed scratch for a merge. A large one (a flush of a big corpus: tens of
// MB per shard) is written in scattered places and comes from huge pages,
// where it costs far fewer page faults and TLB misses than from the heap; a
// small one comes from the heap, which costs no system call.
template <typename T>
class MergeScratch {
 public:
  explicit MergeScratch(size_t n) : mapped_(n * sizeof(T) >= kMappedBytes ? n : 0) {
    // Fresh mappings are zero-filled.
    if (mapped_.size() == 0 && n > 0) heap_.reset(new T[n]());
    p_ = mapped_.size() > 0 ? mapped_.data() : heap_.get();
  }
  T* data() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  static constexpr size_t kMappedBytes = size_t{1} << 20;
  MappedArray<T> mapped_;
  std::unique_ptr<T[]> heap_;
  T* p_ = nullptr;
};

// Released handles below which a removal batch never renumbers.
constexpr size_t kMinReleasedToRenumber = 64;

// Dead documents below which their postings are never purged.
constexpr size_t kMinDeadToPurge = 64;

// Parked bytes from which a merge counts as large: it is followed by a heap
// trim (and takes its turn at the merge gate).
std::atomic<size_t> largeMergeBytes{size_t{4} << 20};

// Parked bytes from which a merge takes its turn at the merge gate. A
// console flush merges every shard at once, and even merges of a few hundred
// KiB each (a corpus of a few MB) peak together without it.
constexpr size_t kGatedMergeBytes = size_t{256} << 10;

// Parked bytes of the merges not yet followed by a trim, all shards.
std::atomic<size_t> untrimmedMergeBytes{0};
constexpr size_t kTrimAfterMergeBytes = size_t{1} << 20;

void TrimHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

using types::DocIndex;
using types::DocsId;
using types::DocsIndex;
using types::IndexedDoc;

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
  {
    base::WriterLock t(&tableLock_);  // alone here; taken for the analysis
    table_.SetIndexType(indexType_);
  }
  initialized_ = true;
}

int64_t Indexer::FindHandle(std::string_view docId) const { return ids_.Find(docId); }

DocHandle Indexer::Intern(std::string_view docId) {
  const int64_t found = ids_.Find(docId);
  if (found >= 0) return static_cast<DocHandle>(found);
  // Never reused: a merge appends new handles after every posted one.
  const DocHandle h = ids_.Add(docId);
  docs_.emplace_back();
  return h;
}

// Frees the id once nothing refers to it: no state and no postings.
void Indexer::ReleaseIfUnused(DocHandle h) {
  DocEntry& e = docs_[h];
  if (e.state != kDocStateAbsent || e.refs != 0 || !ids_.Live(h)) return;
  e = DocEntry{};
  ids_.Release(h);
}

void Indexer::RankNewHandles(DocHandle first) {
  const DocHandle end = static_cast<DocHandle>(docs_.size());
  if (first >= end) return;
  // Released handles drop out of the id order as it is rebuilt.
  while (!byId_.empty() && !ids_.Live(byId_.back())) byId_.pop_back();
  if (byId_.empty() || IdOf(byId_.back()) < IdOf(first)) {
    // The common case: the new ids sort after every older one.
    uint32_t rank = byId_.empty() ? 0 : docs_[byId_.back()].rank + 1;
    for (DocHandle h = first; h < end; ++h) {
      docs_[h].rank = rank++;
      byId_.push_back(h);
    }
    return;
  }
  handleOrderIsIdOrder_ = false;
  std::vector<DocHandle> merged;
  merged.reserve(byId_.size() + (end - first));
  size_t i = 0;
  for (DocHandle h = first; h < end; ++h) {
    while (i < byId_.size() && (!ids_.Live(byId_[i]) || IdOf(byId_[i]) < IdOf(h))) {
      if (ids_.Live(byId_[i])) merged.push_back(byId_[i]);
      ++i;
    }
    merged.push_back(h);
  }
  for (; i < byId_.size(); ++i) {
    if (ids_.Live(byId_[i])) merged.push_back(byId_[i]);
  }
  byId_.swap(merged);
  for (size_t r = 0; r < byId_.size(); ++r) docs_[byId_[r]].rank = static_cast<uint32_t>(r);
}

void Indexer::OrderNewHandles(DocHandle first) {
  const DocHandle end = static_cast<DocHandle>(docs_.size());
  if (end - first > 1) {
    std::vector<DocHandle> order(end - first);
    for (DocHandle h = first; h < end; ++h) order[h - first] = h;
    std::sort(order.begin(), order.end(),
              [this](DocHandle a, DocHandle b) REQUIRES_SHARED(tableLock_) { return IdOf(a) < IdOf(b); });
    std::vector<DocEntry> fresh;
    fresh.reserve(order.size());
    for (DocHandle h : order) fresh.push_back(docs_[h]);
    std::copy(fresh.begin(), fresh.end(), docs_.begin() + first);
    ids_.Permute(first, order);
  }
  RankNewHandles(first);
}

void Indexer::SortByIdOrder(std::vector<DocHandle>* handles) const {
  if (handleOrderIsIdOrder_) {
    std::sort(handles->begin(), handles->end());
    return;
  }
  std::sort(handles->begin(), handles->end(),
            [this](DocHandle a, DocHandle b) REQUIRES_SHARED(tableLock_) { return docs_[a].rank < docs_[b].rank; });
}

bool Indexer::HasDoc(std::string_view docId) const {
  base::ReaderLock t(&tableLock_);
  int64_t h = FindHandle(docId);
  return h >= 0 && docs_[h].state == kDocStateIndexed;
}

void Indexer::AddDocToCache(std::shared_ptr<const DocIndex> doc, bool forceUpdate, DocText text) {
  ParkAndMerge(doc.get(), forceUpdate, &text);
}

void Indexer::AddDocToCache(PackedDoc doc, bool forceUpdate, DocText text) {
  ParkAndMerge(doc.empty() ? nullptr : &doc, forceUpdate, &text);
}

template <typename Doc>
void Indexer::ParkAndMerge(const Doc* doc, bool forceUpdate, DocText* text) {
  CheckInitialized();
  base::WriterLock lock(&addCacheLock_);
  if (doc != nullptr && addCache_.docs.size() >= docCacheSize_) {
    // Every slot holds a document waiting for the removal of its old
    // version: apply the pending removals and merge before parking more.
    const size_t parkedBytes = addCacheBytes_;
    ParkedBatch batch = TakeAddBatch(true);
    lock.Unlock();
    MergeTaken(&batch, parkedBytes, /*forced=*/false);
    lock.Lock();
  }
  if (doc != nullptr) {
    ParkedDoc& parked = addCache_.docs.emplace_back(*doc, indexType_, addCache_.tokens.get());
    if (text->buffer() != nullptr) parked.SetText(std::move(*text));
    addCacheBytes_ += parked.keywordBytes();
  }
  if (addCache_.docs.size() < docCacheSize_ && !forceUpdate) return;
  const size_t parkedBytes = addCacheBytes_;
  ParkedBatch batch = TakeAddBatch(forceUpdate);
  lock.Unlock();
  MergeTaken(&batch, parkedBytes, forceUpdate);
}

void Indexer::MergeTaken(ParkedBatch* batch, size_t parkedBytes, bool forced) {
  const size_t large = largeMergeBytes.load(std::memory_order_relaxed);
  if (parkedBytes < std::min(kGatedMergeBytes, large)) {
    MergeBatch(batch);
    untrimmedMergeBytes.fetch_add(parkedBytes, std::memory_order_relaxed);
    return;
  }
  // Sizable merges of all shards take turns, so that their transients (the
  // parked keywords, the fresh lists, the arena) do not all peak at once.
  MergeGate::Pass pass(MergeGate::ForLargeMerges());
  MergeBatch(batch);
  // A large merge frees many small blocks (the parked keywords, the old
  // lists); hand the free pages back before the next merge grows the heap.
  // So does a sizable one a flush forced, while the next shard's waits: the
  // merges of a flush would otherwise stack their freed blocks. Other
  // sizable merges leave the trim to the next flush.
  if (parkedBytes < large && !forced) {
    untrimmedMergeBytes.fetch_add(parkedBytes, std::memory_order_relaxed);
    return;
  }
  TrimHeap();
}

void Indexer::MergeBatch(ParkedBatch* batch) {
  if (beforeMergeHook_) beforeMergeHook_();
  // Stable, so that of several versions of one id parked in this shard the
  // one that arrived last is merged. The documents stay where they are.
  std::vector<ParkedDoc*> byId;
  byId.reserve(batch->docs.size());
  for (ParkedDoc& d : batch->docs) byId.push_back(&d);
  std::stable_sort(byId.begin(), byId.end(), [](const ParkedDoc* a, const ParkedDoc* b) {
    return types::DocIdLess(a->id(), b->id());
  });
  MergeParked(batch->tokens.get(), byId);
}

Indexer::ParkedBatch Indexer::TakeAddBatch(bool forceUpdate) {
  // The cache becomes the batch, compacted in place to the documents that
  // can be merged now; the few that wait for a removal are set aside.
  ParkedBatch batch = std::move(addCache_);
  addCache_ = ParkedBatch{};
  addCacheBytes_ = 0;
  std::deque<ParkedDoc> waiting;
  {
    base::WriterLock r(&removeCacheLock_);
    base::WriterLock t(&tableLock_);
    const DocHandle firstNew = static_cast<DocHandle>(docs_.size());
    auto& docs = batch.docs;
    ReserveNewIds(docs);
    size_t ready = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
      ParkedDoc& d = docs[i];
      int64_t h = FindHandle(d.id());
      int state = h < 0 ? kDocStateAbsent : docs_[h].state;
      if (state == kDocStateIndexed || state == kDocStateRemoving) {
        if (state == kDocStateIndexed) {
          // A new version of an indexed document: its old version goes first.
          removeCache_.emplace_back(d.id());
          docs_[h].state = kDocStateRemoving;
          --numDocs_;
        }
        waiting.push_back(std::move(d));
        continue;
      }
      if (state == kDocStateAbsent) docs_[Intern(d.id())].state = kDocStateAdding;
      if (ready != i) docs[ready] = std::move(d);
      ++ready;
    }
    docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(ready), docs.end());
    OrderNewHandles(firstNew);
  }
  if (RemoveDocToCache(kFlushId, forceUpdate)) {
    // The removals are applied, so the waiting documents go in as well.
    batch.docs.insert(batch.docs.begin(), std::make_move_iterator(waiting.begin()),
                      std::make_move_iterator(waiting.end()));
    return batch;
  }
  // The waiting documents stay parked, their texts moved to the cache's own
  // table (the batch's goes with the batch).
  for (auto& d : waiting) {
    d.MoveTokens(*batch.tokens, addCache_.tokens.get());
    addCacheBytes_ += d.keywordBytes();
  }
  addCache_.docs = std::move(waiting);
  return batch;
}

void Indexer::ReserveNewIds(const std::deque<ParkedDoc>& docs) {
  // The versions of an id parked one after the other count once; versions
  // further apart may be counted twice, which only leaves some room.
  size_t ids = 0;
  size_t bytes = 0;
  std::string_view last;
  for (const ParkedDoc& d : docs) {
    const std::string_view id = d.id();
    if (id == last || FindHandle(id) >= 0) continue;
    last = id;
    ++ids;
    bytes += IdTable::EncodedSize(id);
  }
  // Small batches grow the tables as usual.
  constexpr size_t kMinReserved = 1024;
  if (ids < kMinReserved) return;
  ids_.Reserve(ids, bytes);
  if (docs_.capacity() - docs_.size() < ids) docs_.reserve(docs_.size() + ids);
}

bool Indexer::RemoveDocToCache(std::string_view docId, bool forceUpdate) {
  CheckInitialized();
  base::WriterLock r(&removeCacheLock_);
  if (docId != kFlushId) {
    base::WriterLock t(&tableLock_);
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
    r.Unlock();
    types::SortDocsId(&batch);
    RemoveDocs(batch);
    return true;
  }
  return false;
}

void Indexer::AddDocs(const DocsIndex& docs) {
  CheckInitialized();
  ParkedBatch parked;
  std::vector<ParkedDoc*> inOrder;
  for (const auto& d : docs) {
    inOrder.push_back(&parked.docs.emplace_back(*d, indexType_, parked.tokens.get()));
  }
  MergeParked(parked.tokens.get(), inOrder);
}

void Indexer::MergeParked(ParkedTokens* parked, const std::vector<ParkedDoc*>& docs) {
  const ParkedTokens& tokens = *parked;
  base::WriterLock t(&tableLock_);
  ForgetDeadCounts();  // lists change

  // Pass 1: choose the documents to merge and update the document table.
  // Ids met for the first time are interned here, in id order.
  const DocHandle firstNew = static_cast<DocHandle>(docs_.size());
  std::vector<std::pair<DocHandle, ParkedDoc*>> merged;
  for (size_t i = 0; i < docs.size(); ++i) {
    const ParkedDoc& d = *docs[i];
    if (i + 1 < docs.size() && docs[i + 1]->id() == d.id()) continue;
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
    docs_[h].state = kDocStateIndexed;
    ++numDocs_;
    merged.emplace_back(h, docs[i]);
  }
  RankNewHandles(firstNew);

  // Pass 2: the new postings of every token, in handle order, encoded into
  // one buffer. A first walk over the parked keywords sizes every token's
  // list; the second writes each posting in its place (the handle's
  // distance, then the parked payload, which is already encoded as a
  // posting's) and frees each parked document once it is laid out.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  MergeTrigrams(merged);
  struct Fresh {
    uint32_t count = 0;  // postings
    DocHandle last = 0;  // handle of the last posting
    uint32_t begin = 0;  // offset of the list in `bytes`
    uint32_t end = 0;    // while writing: where the next posting goes
    uint32_t skip = 0;   // first skip entry in `skips`
  };
  std::vector<Fresh> fresh(tokens.size());  // by parked token number
  std::vector<uint32_t> order;              // tokens by first posting
  order.reserve(tokens.size());
  for (const auto& [h, d] : merged) {
    d->ForEachPayload([&, h = h](uint32_t token, std::string_view payload) {
      Fresh& f = fresh[token];
      if (f.count == 0) order.push_back(token);
      f.end += static_cast<uint32_t>(VarintSize(h - f.last) + payload.size());
      f.last = h;
      ++f.count;
    });
  }
  size_t totalBytes = 0;
  size_t totalSkips = 0;
  for (uint32_t token : order) {
    Fresh& f = fresh[token];
    const size_t bytes = f.end;
    if (totalBytes + bytes > std::numeric_limits<uint32_t>::max()) {
      base::FatalLine("The token table of a shard exceeds 4 GiB.");
    }
    f.begin = f.end = static_cast<uint32_t>(totalBytes);
    totalBytes += bytes;
    f.skip = static_cast<uint32_t>(totalSkips);
    totalSkips += (f.count - 1) / PostingList::kBlock;
    f.count = 0;
  }
  // Written in scattered places (one run per token), then copied into the
  // lists.
  MergeScratch<char> bytes(totalBytes);
  MergeScratch<PostingSkip> skips(totalSkips);
  for (const auto& [h, d] : merged) {
    d->ForEachPayload([&, h = h](uint32_t token, std::string_view payload) {
      Fresh& f = fresh[token];
      if (f.count > 0 && f.count % PostingList::kBlock == 0) {
        skips[f.skip + f.count / PostingList::kBlock - 1] = PostingSkip{h, f.end - f.begin};
      }
      char* p = EncodeVarint(bytes.data() + f.end, f.count == 0 ? h : h - f.last);
      if (payload.size() == 1) {
        *p++ = payload[0];
      } else {
        std::memcpy(p, payload.data(), payload.size());
        p += payload.size();
      }
      f.end = static_cast<uint32_t>(p - bytes.data());
      f.last = h;
      ++f.count;
    });
    docs_[h].refs += static_cast<uint32_t>(d->numKeywords());
    d->Release();
  }
  // Every posting is in `bytes` now: the documents' blocks go before the
  // lists grow.
  parked->FreeDocuments();
  const auto freshView = [&](const Fresh& f) {
    PostingView v;
    v.data = bytes.data() + f.begin;
    v.bytes = f.end - f.begin;
    v.count = f.count;
    v.numSkips = static_cast<uint32_t>((f.count - 1) / PostingList::kBlock);
    v.skips = v.numSkips > 0 ? skips.data() + f.skip : nullptr;
    v.indexType = static_cast<int8_t>(indexType_);
    return v;
  };

  // Pass 3: one pass per touched token list. New handles usually come after
  // every posted one, and the new postings are appended. The arena is sized
  // first, so that it grows once.
  size_t newTokens = 0;
  size_t newBytes = 0;
  PostingView old;
  const bool emptyTable = table_.size() == 0;
  for (uint32_t token : order) {
    const Fresh& f = fresh[token];
    const std::string_view text = tokens.Text(token);
    const bool found = !emptyTable && table_.Find(text, &old);
    newTokens += !found;
    const size_t count = f.count + (found ? old.size() : 0);
    const size_t listBytes = (f.end - f.begin) + (found ? old.bytes + kMaxVarintBytes : 0);
    // The record: the text and its length, then a short list's count,
    // length and bytes, or a long list's number.
    newBytes += VarintSize(text.size()) + text.size();
    if (count <= PostingList::kBlock) {
      newBytes += VarintSize(uint64_t{count} << 1) + VarintSize(listBytes) + listBytes;
    } else {
      newBytes += 3;  // the number of one of up to a million long lists
    }
  }
  table_.Reserve(table_.size() + newTokens, newBytes);
  for (uint32_t token : order) {
    const Fresh& f = fresh[token];
    const std::string_view text = tokens.Text(token);
    const PostingView add = freshView(f);
    if (table_.AddIfAbsent(text, add, f.last, &old)) continue;
    PostingList::Cursor a(add);
    PostingList out(indexType_);
    const DocHandle oldLast = old.Last();
    if (a.handle() > oldLast) {
      out = PostingList(old, oldLast);
      out.AppendList(add);
    } else {
      // A handle at or below the list's last one: merge, a new posting
      // before an old one with the same handle.
      PostingList::Cursor o(old);
      while (a.Valid() || o.Valid()) {
        PostingList::Cursor& c = (a.Valid() && (!o.Valid() || a.handle() <= o.handle())) ? a : o;
        out.AppendEncoded(c.handle(), c.payload());
        c.Next();
      }
    }
    table_.Put(text, std::move(out));
  }
  table_.Tidy();
  ids_.ShrinkToFit();
  if (docs_.capacity() > docs_.size() + docs_.size() / 8) docs_.shrink_to_fit();
  if (byId_.capacity() > byId_.size() + byId_.size() / 8) byId_.shrink_to_fit();
}

void Indexer::MergeTrigrams(const std::vector<std::pair<DocHandle, ParkedDoc*>>& merged) {
  // One (trigram, handle) pair per posting, in handle order, then sorted
  // by trigram keeping that order: each trigram's handles come ascending,
  // as its list keeps them.
  size_t windows = 0;
  for (const auto& [h, d] : merged) windows += d->text().get().size();
  if (windows == 0) return;
  TrigramPairs pairs;
  pairs.reserve(windows);  // at most one pair per byte; pages not written cost nothing
  std::vector<uint32_t> keys;
  for (const auto& [h, d] : merged) {
    const std::string_view text = d->text().get();
    if (text.empty()) continue;
    maxTextBytes_ = std::max<uint32_t>(maxTextBytes_, text.size() > UINT32_MAX ? UINT32_MAX : text.size());
    TrigramKeys(text, &keys);
    for (uint32_t k : keys) pairs.push_back((uint64_t{k} << 32) | h);
    docs_[h].refs += static_cast<uint32_t>(keys.size());
    d->ReleaseText();
  }
  if (pairs.empty()) return;
  // Least significant 12 bits of the key first, then the rest, each pass
  // stable; both counts are taken in one read.
  constexpr int kDigitBits = 12;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  std::vector<size_t> low(kDigits + 1), high(kDigits + 1);
  for (uint64_t x : pairs) {
    ++low[((x >> 32) & (kDigits - 1)) + 1];
    ++high[((x >> (32 + kDigitBits)) & (kDigits - 1)) + 1];
  }
  for (size_t b = 0; b < kDigits; ++b) {
    low[b + 1] += low[b];
    high[b + 1] += high[b];
  }
  const size_t n = pairs.size();
  MappedArray<uint64_t> spare(n);
  uint64_t* const data = pairs.data();
  for (size_t i = 0; i < n; ++i) spare[low[(data[i] >> 32) & (kDigits - 1)]++] = data[i];
  for (size_t i = 0; i < n; ++i) data[high[(spare[i] >> (32 + kDigitBits)) & (kDigits - 1)]++] = spare[i];
  trigrams_.Merge(pairs);
}

bool Indexer::TrimAfterMerges() {
  if (untrimmedMergeBytes.load(std::memory_order_relaxed) < kTrimAfterMergeBytes) return false;
  untrimmedMergeBytes.store(0, std::memory_order_relaxed);
  TrimHeap();
  return true;
}

size_t Indexer::TEST_SetLargeMergeBytes(size_t bytes) { return largeMergeBytes.exchange(bytes); }

void Indexer::RemoveDocs(const DocsId& docs) {
  CheckInitialized();
  base::WriterLock t(&tableLock_);
  // A removed document leaves the id table at once, but its postings stay in
  // the lists, marked dead: lookups skip them and leave them out of a list's
  // document count. So a batch costs its own documents, not a visit to every
  // list; the dead postings are purged in one pass once the dead documents
  // are a good share of the shard.
  for (const auto& id : docs) {
    int64_t found = FindHandle(id);
    if (found < 0) continue;  // nothing to subtract or delete
    const DocHandle h = static_cast<DocHandle>(found);
    DocEntry& e = docs_[h];
    totalTokenLen_ -= e.tokenLen;
    e.tokenLen = 0;
    e.state = kDocStateAbsent;
    if (e.refs == 0) {
      ReleaseIfUnused(h);
      continue;
    }
    e.dead = true;
    ids_.Release(h);
    dead_.push_back(h);
  }
  std::sort(dead_.begin(), dead_.end());
  ForgetDeadCounts();
  // Handles are not reused; once released ones outnumber the live ones,
  // number the live ones densely again.
  const size_t live = ids_.size();
  const size_t released = docs_.size() - live;
  const bool renumber = released >= kMinReleasedToRenumber && released > live;
  if (renumber || (dead_.size() >= kMinDeadToPurge && 4 * dead_.size() > live)) PurgeDead();
  if (renumber) Renumber();
}

void Indexer::PurgeDeadFrom(TokenTable* table, int indexType) {
  table->Rewrite([&](std::string_view, const PostingView& list, PostingList* out) {
    tableLock_.AssertHeld();
    size_t removed = 0;
    for (PostingList::Cursor c(list); c.Valid(); c.Next()) removed += docs_[c.handle()].dead;
    if (removed == 0) return TokenTable::Action::kKeep;
    if (removed == list.size()) return TokenTable::Action::kErase;
    *out = PostingList(indexType);
    out->AppendKept(list, [&](DocHandle h) {
      tableLock_.AssertHeld();
      return !docs_[h].dead;
    });
    return TokenTable::Action::kReplace;
  });
}

void Indexer::PurgeDead() {
  if (dead_.empty()) return;
  PurgeDeadFrom(&table_, indexType_);
  if (!trigrams_.empty()) {
    trigrams_.Filter([&](DocHandle h) {
      tableLock_.AssertHeld();
      return !docs_[h].dead;
    });
  }
  for (DocHandle h : dead_) docs_[h] = DocEntry{};
  ForgetDeadCounts();
  dead_.clear();
  dead_.shrink_to_fit();
}

size_t Indexer::LiveCount(const PostingView& list) const {
  if (dead_.empty()) return list.size();
  // A long list's count is worked out once and kept until the table changes.
  const bool keep = list.size() > PostingList::kBlock;
  if (keep) {
    base::MutexLock g(&deadCountLock_);
    auto it = deadCounts_.find(list.data);
    if (it != deadCounts_.end()) return list.size() - it->second;
  }
  // Intersect the list with the dead handles, each side skipping ahead to
  // the other: a short list costs its own postings, a long one the seeks.
  size_t dead = 0;
  auto d = dead_.begin();
  for (PostingList::Cursor c(list); c.Valid() && d != dead_.end();) {
    if (*d < c.handle()) {
      d = std::lower_bound(d, dead_.end(), c.handle());
    } else if (*d > c.handle()) {
      c.SeekGE(*d);
    } else {
      ++dead;  // the next posting may hold the same handle
      c.Next();
    }
  }
  if (keep) {
    base::MutexLock g(&deadCountLock_);
    deadCounts_.emplace(list.data, dead);
  }
  return list.size() - dead;
}

void Indexer::ForgetDeadCounts() {
  base::MutexLock g(&deadCountLock_);
  deadCounts_.clear();
}

void Indexer::Renumber() {
  constexpr DocHandle kNone = 0xffffffff;
  // Handles now name other ids: lookups report the new epoch.
  ++epoch_;
  std::vector<DocHandle> remap(docs_.size(), kNone);
  DocHandle next = 0;
  for (size_t h = 0; h < docs_.size(); ++h) {
    if (!ids_.Live(static_cast<DocHandle>(h))) continue;
    remap[h] = next;
    if (next != h) docs_[next] = docs_[h];
    ++next;
  }
  ids_.Compact();
  docs_.resize(next);
  docs_.shrink_to_fit();
  std::vector<DocHandle> byId;
  byId.reserve(next);
  for (DocHandle h : byId_) {
    if (remap[h] != kNone) byId.push_back(remap[h]);
  }
  byId_.swap(byId);
  // The new numbers keep the old order, so every list stays ascending.
  const auto renumbered = [&](int indexType) {
    return [&remap, indexType](std::string_view, const PostingView& list, PostingList* out) {
      *out = PostingList(indexType);
      for (PostingList::Cursor c(list); c.Valid(); c.Next()) {
        out->AppendEncoded(remap[c.handle()], c.payload());
      }
      return TokenTable::Action::kReplace;
    };
  };
  table_.Rewrite(renumbered(indexType_));
  if (!trigrams_.empty()) trigrams_.Renumber(remap);
}

SearchIndexResult Indexer::searchIndex(const std::vector<std::string>& ids, int start, int end,
                                       std::string_view docId) {
  if (start == static_cast<int>(ids.size())) return {start, false};
  std::string_view first = ids[start];
  if (docId < first) return {start, false};
  if (docId == first) return {start, true};
  std::string_view last = ids[end];
  if (docId > last) return {end + 1, false};
  if (docId == last) return {end, true};
  while (end - start > 1) {
    int middle = (start + end) / 2;
    std::string_view m = ids[middle];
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
  base::ReaderLock t(&tableLock_);
  return numDocs_;
}

float Indexer::totalTokenLen() const {
  base::ReaderLock t(&tableLock_);
  return totalTokenLen_;
}

float Indexer::docTokenLen(std::string_view docId) const {
  base::ReaderLock t(&tableLock_);
  int64_t h = FindHandle(docId);
  return h < 0 ? 0 : docs_[h].tokenLen;
}

int Indexer::docState(std::string_view docId) const {
  base::ReaderLock t(&tableLock_);
  int64_t h = FindHandle(docId);
  return h < 0 ? kDocStateAbsent : docs_[h].state;
}

std::vector<std::string> Indexer::TEST_Tokens() const {
  base::ReaderLock t(&tableLock_);
  std::vector<std::string> out;
  table_.ForEach([&](std::string_view k, const PostingView& list) {
    tableLock_.AssertReaderHeld();
    if (LiveCount(list) > 0) out.emplace_back(k);
  });
  std::sort(out.begin(), out.end());
  return out;
}

bool Indexer::TEST_List(std::string_view token, PostingView* out) const {
  base::ReaderLock t(&tableLock_);
  return table_.Find(token, out);
}

bool Indexer::TEST_Postings(std::string_view token, PostingsSnapshot* out) const {
  base::ReaderLock t(&tableLock_);
  PostingView list;
  if (!table_.Find(token, &list)) return false;
  struct Entry {
    DocHandle h;
    float frequency;
    types::Locations starts;
  };
  std::vector<Entry> entries;
  for (PostingList::Cursor c(list); c.Valid(); c.Next()) {
    if (docs_[c.handle()].dead) continue;
    Entry e{c.handle(), c.frequency(), {}};
    c.starts(&e.starts);
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return false;
  std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) REQUIRES_SHARED(tableLock_) {
    return docs_[a.h].rank < docs_[b.h].rank;
  });
  *out = PostingsSnapshot{};
  for (auto& e : entries) {
    out->docIds.emplace_back(IdOf(e.h));
    if (indexType_ == types::kIndexFrequencies) out->frequencies.push_back(e.frequency);
    if (indexType_ == types::kIndexLocations) out->locations.push_back(std::move(e.starts));
  }
  return true;
}

size_t Indexer::TEST_AddCacheSize() const {
  base::ReaderLock a(&addCacheLock_);
  return addCache_.docs.size();
}

size_t Indexer::TEST_RemoveCacheSize() const {
  base::ReaderLock r(&removeCacheLock_);
  return removeCache_.size();
}

size_t Indexer::TEST_NumInternedIds() const {
  base::ReaderLock t(&tableLock_);
  return ids_.size();
}

size_t Indexer::TEST_TrigramMemoryUsage() const {
  base::ReaderLock t(&tableLock_);
  return trigrams_.MemoryUsage();
}

size_t Indexer::TEST_NumHandles() const {
  base::ReaderLock t(&tableLock_);
  return docs_.size();
}

size_t Indexer::TEST_MemoryUsage() const {
  base::ReaderLock t(&tableLock_);
  // Every heap byte of the token table (texts, short lists, slots, long
  // lists with their skip tables), the id table and the per-handle arrays,
  // by capacity.
  size_t bytes = table_.MemoryUsage() + trigrams_.MemoryUsage() + ids_.MemoryUsage();
  bytes += docs_.capacity() * sizeof(DocEntry) + byId_.capacity() * sizeof(DocHandle) +
           dead_.capacity() * sizeof(DocHandle);
  return bytes;
}

}  // namespace vorl::core
