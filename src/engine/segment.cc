// Document intake: counting and queueing, the segmenter worker and the ways
// a document's text becomes tokens.
#include <string_view>

#include "base/check.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "engine/core/indexer.h"
#include "engine/engine_impl.h"
#include "engine/pinyin.h"
#include "hash/murmur.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"

namespace vorl::engine {
namespace {

constexpr std::string_view kForceId = "0";

// Items of `text` split at every single blank; two blanks in a row give an
// empty item.
std::vector<std::string> SplitAtBlanks(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

// The texts of a batch as the rankers keep them. A text that is a prefix
// of the next one in the batch (a sheet's versions: topics; topics and
// labels; all three) becomes a view of the buffer that holds the longest of
// the run, whichever shards the versions go to. A text shares only a buffer
// at most twice its length, so a removed or replaced long version cannot
// keep much more alive than the versions that still use its buffer.
std::vector<types::SharedText> ShareTexts(std::vector<segmenterReq>* requests) {
  std::vector<types::SharedText> texts(requests->size());
  std::shared_ptr<const std::string> buffer;  // that of the text after this one
  std::string_view next;                      // the text after this one
  for (size_t i = requests->size(); i-- > 0;) {
    std::string& content = (*requests)[i].data.Content;
    // An empty text needs no buffer, and the force marker stores none.
    if (content.empty() || (*requests)[i].docId == kForceId) continue;
    const bool extends = buffer != nullptr && content.size() <= next.size() &&
                         2 * content.size() >= buffer->size() &&
                         std::string_view(content) == next.substr(0, content.size());
    if (!extends) {
      // Kept for the document's lifetime: without the spare room a text
      // built by appending carries.
      if (content.capacity() > content.size() + content.size() / 8) content.shrink_to_fit();
      buffer = std::make_shared<const std::string>(std::move(content));
    }
    texts[i] = types::SharedText::Prefix(buffer, extends ? content.size() : buffer->size());
    next = texts[i].get();
  }
  return texts;
}

// Whether `request` is a later version of `before`: the same id, a text
// that begins with the earlier one.
bool Extends(const segmenterReq& request, const segmenterReq* before) {
  if (before == nullptr || before->docId != request.docId) return false;
  const std::string& text = request.data.Content;
  const std::string& earlier = before->data.Content;
  return earlier.size() <= text.size() && std::string_view(text).starts_with(earlier);
}

// One item per UTF-8 sequence (an invalid byte is an item of its own).
std::vector<std::string> SplitCharacters(std::string_view text) {
  std::vector<std::string> out;
  base::ForEachRune(text, [&](char32_t, size_t pos, int width) { out.emplace_back(text.substr(pos, width)); });
  return out;
}

// A shard's order to merge everything it has parked.
indexerAddDocReq FlushOrder() {
  indexerAddDocReq order;
  order.forceUpdate = true;
  return order;
}

}  // namespace

// ---- Requests.

void EngineImpl::Index(const std::string& docId, types::DocData data, bool forceUpdate) {
  if (!initOptions.UseStore || docId == kForceId) {
    internalIndexDoc(docId, std::move(data), forceUpdate);
    return;
  }
  mustBeInitialized();
  // On disk first: what the store refuses is not indexed, so the index
  // holds what a restart would bring back.
  const uint32_t partition = storePartition(docId);
  std::lock_guard<std::mutex> order(*storeOrderMu[partition]);
  storeIndexDocReq write;
  write.docId = docId;
  write.data = data;
  if (!storeSend(partition, std::move(write)).ok()) return;
  internalIndexDoc(docId, std::move(data), forceUpdate);
}

segmenterReq EngineImpl::makeSegmenterReq(std::string docId, types::DocData data, bool force) {
  mustBeInitialized();
  if (docId != kForceId) numIndexingReqs.fetch_add(1);
  if (force) numForceUpdatingReqs.fetch_add(1);
  segmenterReq request;
  request.docId = std::move(docId);
  request.data = std::move(data);
  request.forceUpdate = force;
  return request;
}

void EngineImpl::internalIndexDoc(const std::string& docId, types::DocData data, bool force) {
  // Built first: it checks that the engine (and so the queue) exists.
  segmenterReq request = makeSegmenterReq(docId, std::move(data), force);
  startIntakeCrew();
  segmenterChan->Send(std::move(request));
}

void EngineImpl::IndexBatch(std::vector<IndexRequest> docs) {
  if (initOptions.UseStore) {
    // Each document waits for its store write anyway.
    for (IndexRequest& d : docs) Index(d.DocId, std::move(d.Data), d.ForceUpdate);
    return;
  }
  mustBeInitialized();
  std::vector<segmenterReq> requests;
  requests.reserve(docs.size());
  for (IndexRequest& d : docs) requests.push_back(makeSegmenterReq(std::move(d.DocId), std::move(d.Data), d.ForceUpdate));
  startIntakeCrew();
  segmenterChan->SendAll(std::move(requests));
}

void EngineImpl::RemoveDoc(const std::string& docId, bool forceUpdate) {
  mustBeInitialized();
  const bool is_force_id = docId == kForceId;
  std::unique_lock<std::mutex> order;
  if (initOptions.UseStore && !is_force_id) {
    // Deleted on disk first: a removal the store refuses is not made, so a
    // restart cannot undo it.
    const uint32_t partition = storePartition(docId);
    order = std::unique_lock<std::mutex>(*storeOrderMu[partition]);
    if (!storeRemoveDoc(docId, partition).ok()) return;
  }
  if (!is_force_id) numRemovingReqs.fetch_add(1);
  if (forceUpdate) numForceUpdatingReqs.fetch_add(1);
  if (is_force_id && !forceUpdate) return;
  // The removal rides the intake road behind the adds queued before it, so
  // an Index followed by a RemoveDoc of the same id ends removed.
  segmenterReq request;
  request.docId = docId;
  request.forceUpdate = forceUpdate;
  request.remove = true;
  startIntakeCrew();
  segmenterChan->Send(std::move(request));
}

bool EngineImpl::HasDoc(const std::string& docId) const {
  for (const auto& indexer : indexers) {
    if (indexer->HasDoc(docId)) return true;
  }
  return false;
}

// ---- SegmenterImpl worker.

void EngineImpl::segmenterWorker() {
  const int shards = initOptions.NumShards;
  // The versions of a sheet come one after the other and each extends the
  // one before, so the last cut is worth keeping.
  CutCache cache;
  // Likewise their routing hashes: a version's key (the id, then the text)
  // begins with the key of the one before.
  hash::GrowingSum32 route;
  while (std::optional<base::BatchChan<segmenterReq>::Batch> batch = segmenterChan->Recv()) {
    ShardWork work;
    work.adds.resize(static_cast<size_t>(shards));
    work.ranks.resize(static_cast<size_t>(shards));
    // Substring mode verifies candidates against the text: the rankers keep
    // it then also with IDOnly, and each document's add request shares it,
    // for the index to read its trigrams when it merges the document.
    const bool keepText = !initOptions.IDOnly || initOptions.Substring;
    std::vector<types::SharedText> texts;
    std::vector<size_t> addAt(initOptions.Substring ? batch->items.size() : 0);
    std::vector<uint32_t> shardOf(batch->items.size());
    const segmenterReq* routed = nullptr;  // the last document `route` hashed
    for (size_t i = 0; i < batch->items.size(); ++i) {
      segmenterReq& request = batch->items[i];
      if (request.remove) {
        // Every shard, on the add road, so it applies after the adds handed
        // on before it (the rankers' part follows below).
        for (int s = 0; s < shards; ++s) {
          indexerAddDocReq removal;
          removal.forceUpdate = request.forceUpdate;
          removal.remove = true;
          removal.removeId = request.docId;
          work.adds[s].push_back(std::move(removal));
        }
        continue;
      }
      if (request.docId == kForceId) {
        if (request.forceUpdate) {
          for (auto& adds : work.adds) {
            indexerAddDocReq order = FlushOrder();
            order.ticket = request.ticket;
            adds.push_back(std::move(order));
          }
        }
        continue;
      }
      // RouteById keeps every version of an id in one shard, where a new
      // one replaces the old.
      uint32_t hash = 0;
      if (initOptions.RouteById) {
        hash = hash::Sum32(request.docId);
      } else {
        if (!Extends(request, routed)) route.Reset();
        hash = route.Sum(request.docId, request.data.Content);
        routed = &request;
      }
      shardOf[i] = hash % static_cast<uint32_t>(shards);
      const int shard = static_cast<int>(shardOf[i]);
      // Without starts the parked documents stay small; their Frequency is
      // all the other index types read.
      work.adds[shard].push_back(buildAddReq(request, &cache));
      if (initOptions.Substring) addAt[i] = work.adds[shard].size() - 1;
      if (request.forceUpdate) {
        for (int other = 0; other < shards; ++other) {
          if (other != shard) work.adds[other].push_back(FlushOrder());
        }
      }
    }
    // The texts are moved into shared buffers once every document is cut.
    if (keepText) texts = ShareTexts(&batch->items);
    for (size_t i = 0; i < batch->items.size(); ++i) {
      segmenterReq& request = batch->items[i];
      if (request.remove) {
        if (request.docId == kForceId) continue;
        for (auto& ranks : work.ranks) {
          rankerAddDocReq& unrank = ranks.emplace_back();
          unrank.docId = request.docId;
          unrank.remove = true;
        }
        continue;
      }
      if (request.docId == kForceId) {
        if (request.ticket != nullptr) {
          for (auto& ranks : work.ranks) ranks.emplace_back().ticket = request.ticket;
        }
        continue;
      }
      const int shard = static_cast<int>(shardOf[i]);
      if (initOptions.Substring) work.adds[shard][addAt[i]].text = texts[i];
      rankerAddDocReq& rank = work.ranks[shard].emplace_back();
      rank.docId = std::move(request.docId);
      rank.fields = std::move(request.data.Fields);
      if (keepText) rank.content = std::move(texts[i]);
      rank.attri = std::move(request.data.Attri);
    }
    if (!deliverInOrder(batch->seq, std::move(work))) return;
  }
}

bool EngineImpl::deliverInOrder(uint64_t seq, ShardWork work) {
  // A worker runs at most this many batches ahead of the oldest one not yet
  // handed on, so a long document cannot make the others pile up work.
  const uint64_t max_ahead = 4 * static_cast<uint64_t>(std::max(initOptions.NumZemThreads, 1));
  base::MutexLock lock(&reorderMu);
  lock.Wait(&reorderCv, [&] {
    reorderMu.AssertHeld();
    return seq < reorderNext + max_ahead || reorderClosed;
  });
  if (reorderClosed) return false;
  reorderReady.emplace(seq, std::move(work));
  // Whoever hands on takes every batch that is next in line, its own and
  // those parked by others.
  if (reorderSending) return true;
  reorderSending = true;
  bool ok = true;
  while (ok) {
    auto it = reorderReady.begin();
    if (it == reorderReady.end() || it->first != reorderNext) break;
    ShardWork next = std::move(it->second);
    reorderReady.erase(it);
    lock.Unlock();
    ok = sendShardWork(&next);
    lock.Lock();
    ++reorderNext;
    reorderCv.notify_all();
  }
  reorderSending = false;
  return ok;
}

bool EngineImpl::sendShardWork(ShardWork* work) {
  for (size_t shard = 0; shard < work->adds.size(); ++shard) {
    if (!work->adds[shard].empty() && !indexerAddDocChans[shard]->SendAll(std::move(work->adds[shard]))) {
      return false;
    }
    if (!work->ranks[shard].empty() && !rankerAddDocChans[shard]->SendAll(std::move(work->ranks[shard]))) {
      return false;
    }
  }
  return true;
}


size_t EngineImpl::countSegmentedWords(const segmenterReq& request, bool keepStarts, CutCache* cache) const {
  VORL_DCHECK(cache != nullptr);
  CutCache& c = *cache;
  const std::string& content = request.data.Content;
  const std::span<const int64_t> ends = segmenter->CutEnds(content, initOptions.ZemMode, &c.memo);
  // A segment's word is the bytes it spans in the text with ASCII capitals
  // lowered, which is what the segmenter itself cuts.
  const std::string_view view = c.memo.Lowered();
  size_t from = 0;
  if (c.valid && c.keepStarts == keepStarts && c.memo.ReusedPieces() > 0) {
    // The cut went on from the last text's: its segments are the first ones
    // and are counted already.
    c.words.Extend(view);
    from = c.counted;
  } else {
    c.words.Reset(view, ends.size());
  }
  int64_t start = from == 0 ? 0 : ends[from - 1];
  if (stopTokens.size() == 0) {
    c.words.AddRun(start, ends.subspan(from), keepStarts);
  } else {
    for (size_t i = from; i < ends.size(); ++i) {
      const int64_t end = ends[i];
      if (!stopTokens.IsStopToken(view.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)))) {
        c.words.Add(start, end, keepStarts);
      }
      start = end;
    }
  }
  c.counted = ends.size();
  c.keepStarts = keepStarts;
  c.valid = true;
  return ends.size();
}

std::shared_ptr<const types::DocIndex> EngineImpl::buildSegmentedDocIndex(const segmenterReq& request,
                                                                      bool keepStarts,
                                                                      CutCache* cache) const {
  CutCache local;
  CutCache& c = cache != nullptr ? *cache : local;
  const size_t segments = countSegmentedWords(request, keepStarts, &c);
  auto doc = std::make_shared<types::DocIndex>();
  doc->DocId = request.docId;
  doc->TokenLen = static_cast<float>(segments);
  doc->Keywords.reserve(c.words.words().size());
  for (const WordTable::Word& w : c.words.words()) {
    types::KeywordIndex& k = doc->Keywords.emplace_back();
    k.Text.assign(c.words.Text(w));
    k.Frequency = static_cast<float>(w.count);
    if (keepStarts) k.Starts = c.words.Starts(w);
  }
  return doc;
}

core::PackedDoc EngineImpl::packSegmentedDoc(const segmenterReq& request, CutCache* cache) const {
  const size_t segments = countSegmentedWords(request, /*keepStarts=*/false, cache);
  const std::vector<WordTable::Word>& words = cache->words.words();
  size_t textBytes = 0;
  for (const WordTable::Word& w : words) textBytes += w.size;
  core::PackedDoc doc(request.docId, static_cast<float>(segments), words.size(), textBytes);
  for (const WordTable::Word& w : words) doc.Add(cache->words.Text(w), w.hash, static_cast<float>(w.count));
  return doc;
}

bool EngineImpl::onlySegmented(const types::DocData& data) const {
  const int u = initOptions.Using;
  // ZemMode adds sub-words beside the words: the map road does that.
  return !data.Content.empty() && !initOptions.PinYin && data.Labels.empty() && !initOptions.ZemMode &&
         ((u == 0 && !initOptions.NotUseZem && data.Tokens.empty()) || u == 1);
}

indexerAddDocReq EngineImpl::buildAddReq(const segmenterReq& request, CutCache* cache) const {
  indexerAddDocReq add;
  add.forceUpdate = request.forceUpdate;
  if (!keepStarts && onlySegmented(request.data)) {
    add.packed = packSegmentedDoc(request, cache);
  } else {
    add.doc = buildDocIndex(request, keepStarts, cache);
  }
  return add;
}

std::shared_ptr<const types::DocIndex> EngineImpl::buildDocIndex(const segmenterReq& request, bool keepStarts,
                                                             CutCache* cache) const {
  // The common road (a segmented text and nothing else) without a string
  // per word.
  if (onlySegmented(request.data)) return buildSegmentedDocIndex(request, keepStarts, cache);
  TokensMap map = makeTokensMap(request);
  // Labels are search terms without positions; they do not count as tokens.
  for (const std::string& label : request.data.Labels) {
    if ((initOptions.NotUseZem || !stopTokens.IsStopToken(label)) && !map.tokens.contains(label)) {
      map.tokens.emplace(label, types::Locations{});
    }
  }
  auto doc = std::make_shared<types::DocIndex>();
  doc->DocId = request.docId;
  doc->TokenLen = static_cast<float>(map.numTokens);
  doc->Keywords.reserve(map.tokens.size());
  for (auto& [text, starts] : map.tokens) {
    types::KeywordIndex& k = doc->Keywords.emplace_back();
    k.Text = text;
    k.Frequency = static_cast<float>(starts.size());
    if (keepStarts) k.Starts = std::move(starts);
  }
  return doc;
}

std::shared_ptr<const types::DocIndex> EngineImpl::TEST_BuildDocIndex(const std::string& docId,
                                                                   const types::DocData& data,
                                                                   CutCache* cache) const {
  segmenterReq request;
  request.docId = docId;
  request.data = data;
  return buildDocIndex(request, /*keepStarts=*/true, cache);
}

core::PackedDoc EngineImpl::TEST_PackSegmentedDoc(const std::string& docId, const types::DocData& data,
                                              CutCache* cache) const {
  segmenterReq request;
  request.docId = docId;
  request.data = data;
  return packSegmentedDoc(request, cache);
}

// ---- Token maps.

void EngineImpl::applySuppliedTokens(const std::vector<types::TokenData>& tokens, TokensMap* out) const {
  for (const types::TokenData& t : tokens) {
    if (!stopTokens.IsStopToken(t.Text)) out->tokens[t.Text] = t.Locations;
  }
}

int64_t EngineImpl::applySegmentation(const std::string& text, TokensMap* out) const {
  if (initOptions.ZemMode) {
    // A word is found whole and by each sub-word the search-mode cut lists
    // for it, the query being cut the same way (Segment). So the text is cut
    // plainly (a text that is one word keeps it) and each word's sub-words
    // are indexed at its start, beside it.
    const segmenter::SegmentList segments = segmenter->internalSegment(text, false);
    for (const segmenter::Segment& seg : segments) {
      for (std::string& word : segmenter::tokenToSlice(seg.Token())) {
        if (stopTokens.IsStopToken(word)) continue;
        types::Locations& starts = out->tokens[std::move(word)];
        // A sub-word listed twice for one word counts once.
        if (starts.empty() || starts.back() != seg.Start()) starts.push_back(seg.Start());
      }
    }
    return static_cast<int64_t>(segments.size());
  }
  const segmenter::SegmentList segments = segmenter->internalSegment(text, false);
  for (const segmenter::Segment& seg : segments) {
    std::string word = segmenter::Join(seg.Token().text);
    if (stopTokens.IsStopToken(word)) continue;
    out->tokens[std::move(word)].push_back(seg.Start());
  }
  return static_cast<int64_t>(segments.size());
}

TokensMap EngineImpl::makeTokensMap(const segmenterReq& request) const {
  const std::string& content = request.data.Content;
  TokensMap map;
  if (!initOptions.NotUseZem || initOptions.Using != 0) {
    map = segmenterData(request);
  } else {
    if (!content.empty()) map = defaultTokens(base::ToLower(content));
    applySuppliedTokens(request.data.Tokens, &map);
    map.numTokens += static_cast<int64_t>(request.data.Tokens.size());
  }

  if (initOptions.PinYin) {
    const std::vector<std::string> forms = PinYin(content);
    for (size_t i = 0; i < forms.size(); ++i) {
      if (!stopTokens.IsStopToken(forms[i])) map.tokens[forms[i]] = types::Locations{static_cast<int64_t>(i)};
    }
    map.numTokens += static_cast<int64_t>(forms.size());
  }
  return map;
}

TokensMap EngineImpl::segmenterData(const segmenterReq& request) const {
  const std::string& content = request.data.Content;
  const std::vector<types::TokenData>& supplied = request.data.Tokens;
  const int u = initOptions.Using;
  TokensMap map;
  if (u == 0 && !content.empty()) {
    map.numTokens = applySegmentation(content, &map);
    applySuppliedTokens(supplied, &map);
    map.numTokens += static_cast<int64_t>(supplied.size());
  } else if (u == 1 && !content.empty()) {
    map.numTokens = applySegmentation(content, &map);
  } else if (u == 2 || ((u == 1 || u == 3) && content.empty())) {
    applySuppliedTokens(supplied, &map);
    map.numTokens = static_cast<int64_t>(supplied.size());
  } else {
    map = splitData(request);
  }
  return map;
}

TokensMap EngineImpl::splitData(const segmenterReq& request) const {
  const std::string& content = request.data.Content;
  const int u = initOptions.Using;
  TokensMap map;
  if (!content.empty()) {
    const std::string lowered = base::ToLower(content);
    if (u == 3) map.numTokens = applySegmentation(lowered, &map);
    if (u == 4) map = defaultTokens(lowered);
    if (u != 4) {
      const std::vector<std::string> chars = SplitCharacters(lowered);
      TokensMap split;
      ForSplitData(chars, chars.size(), &split);
      for (auto& [text, positions] : split.tokens) map.tokens[text] = std::move(positions);
      map.numTokens += split.numTokens;
    }
  }
  applySuppliedTokens(request.data.Tokens, &map);
  map.numTokens += static_cast<int64_t>(request.data.Tokens.size());
  return map;
}

TokensMap EngineImpl::defaultTokens(const std::string& content) const {
  const std::vector<std::string> items = SplitAtBlanks(content);
  TokensMap map;
  ForSplitData(items, items.size(), &map);
  return map;
}

void EngineImpl::ForSplitData(const std::vector<std::string>& strData, size_t num, TokensMap* out) const {
  int64_t numTokens = 0;
  std::string splitStr;
  const size_t n = std::min(num, strData.size());
  auto add = [&](const std::string& key) {
    if (stopTokens.IsStopToken(key)) return;
    ++numTokens;
    out->tokens[key].push_back(numTokens);
  };
  for (size_t i = 0; i < n; ++i) {
    const std::string& s = strData[i];
    if (s.empty()) continue;
    add(s);
    splitStr += s;
    add(splitStr);
    if (initOptions.Using == 6) {
      std::string splitsStr;
      for (size_t j = i + 1; j < strData.size(); ++j) {
        splitsStr += strData[j];
        add(splitsStr);
      }
    }
  }
  out->numTokens = numTokens;
}

// ---- Query side.

std::vector<std::string> EngineImpl::Segment(const std::string& content) const {
  std::vector<std::string> words;
  if (initOptions.ZemMode && !initOptions.Hmm) {
    // Each word of the plain cut with the sub-words the search-mode cut
    // lists for it, as documents are indexed: a query that is one word
    // keeps it (the search-mode cut of the query would drop it).
    words = segmenter::ToSlice(segmenter->internalSegment(content, false), {true});
  } else if (initOptions.ZemMode) {
    words = segmenter->CutSearch(content, {initOptions.Hmm});
  } else if (initOptions.Hmm) {
    words = segmenter->Cut(content, {true});
  } else {
    // The plain cut's words are the bytes its segments span (ASCII capitals
    // lowered), as the intake counts them: taken from the text, no word's
    // record is read from the dictionary (each from a page of its own).
    segmenter::CutMemo memo;
    const std::span<const int64_t> ends = segmenter->CutEnds(content, false, &memo);
    const std::string_view lowered = memo.Lowered();
    words.reserve(ends.size());
    int64_t start = 0;
    for (const int64_t end : ends) {
      words.emplace_back(lowered.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
      start = end;
    }
  }
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::string& w : words) {
    if (!stopTokens.IsStopToken(w)) out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> EngineImpl::Tokens(const types::SearchReq& request) const {
  std::vector<std::string> out;
  if (!request.Text.empty()) {
    const std::string lowered = base::ToLower(request.Text);
    out = initOptions.NotUseZem ? SplitAtBlanks(lowered) : Segment(lowered);
  }
  out.insert(out.end(), request.Tokens.begin(), request.Tokens.end());
  return out;
}

std::vector<std::string> EngineImpl::PinYin(const std::string& hans) const {
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (!stopTokens.IsStopToken(s)) out.push_back(s);
  };
  std::string prefix;
  for (const std::string& c : SplitCharacters(hans)) {
    add(c);
    prefix += c;
    add(prefix);
  }
  if (!initOptions.NotUseZem) {
    for (std::string& w : Segment(hans)) out.push_back(std::move(w));
  }
  std::string all, initials;
  for (const std::string& syllable : PinyinSyllables(hans)) {
    all += syllable;
    add(all);
    if (!syllable.empty()) {
      initials += syllable[0];
      add(initials);
    }
  }
  return out;
}

}  // namespace vorl::engine
