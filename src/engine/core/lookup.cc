// The read side of the Indexer: plain and logic lookups, BM25 and proximity.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "base/log.h"
#include "engine/core/indexer.h"

namespace vorl::core {

using types::IndexedDoc;

namespace {

// A hit of the logic path: the id, nothing scored.
IndexedDoc IdOnlyDoc(std::string_view id) {
  IndexedDoc doc;
  doc.DocId = std::string(id);
  return doc;
}

// cost + |next - current - len|, saturating at the largest int64_t: the
// locations come from callers and may lie anywhere in the 64-bit range.
// REQUIRES: cost >= 0.
int64_t AddLinkCost(int64_t cost, int64_t next, int64_t current, int64_t len) {
  __int128 gap = static_cast<__int128>(next) - current - len;
  if (gap < 0) gap = -gap;
  const __int128 sum = cost + gap;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return sum > kMax ? kMax : static_cast<int64_t>(sum);
}

// Calls on(h) for each handle h that every cursor holds, ascending, until
// on returns false or a cursor runs out. cursors[0] proposes candidates and
// the others skip ahead to each (put the most selective first); one that
// passes it sends the lead ahead to where it stands. After on(h) the lead
// steps once, so a handle the lead holds twice is offered twice.
// REQUIRES: n >= 1.
template <typename Cursor, typename On>
void Intersect(Cursor* cursors, size_t n, On&& on) {
  Cursor& lead = cursors[0];
  while (lead.Valid()) {
    const DocHandle candidate = lead.handle();
    DocHandle ahead = candidate;
    for (size_t k = 1; k < n && ahead == candidate; ++k) {
      if (!cursors[k].SeekGE(candidate)) return;
      ahead = cursors[k].handle();
    }
    if (ahead != candidate) {
      lead.SeekGE(ahead);
      continue;
    }
    if (!on(candidate)) return;
    lead.Next();
  }
}

}  // namespace

LookupResult Indexer::Lookup(const std::vector<std::string>& tokens,
                             const std::vector<std::string>& labels,
                             const types::DocIdSet* docIds, bool countDocsOnly,
                             const types::Logic* logic) const {
  CheckInitialized();
  base::ReaderLock t(&tableLock_);
  if (numDocs_ == 0) return {};
  if (logic != nullptr) {
    const bool anyKeyword = !tokens.empty() || !labels.empty();
    if ((anyKeyword && (logic->Must || logic->Should || logic->NotIn)) ||
        !logic->Expr.Must.empty() || !logic->Expr.Should.empty()) {
      std::vector<std::string> keywords = tokens;
      keywords.insert(keywords.end(), labels.begin(), labels.end());
      return LogicLookup(docIds, countDocsOnly, keywords, *logic);
    }
  }
  return internalLookup(tokens, labels, docIds, countDocsOnly);
}

// One keyword of a plain lookup: its list, and for a token the documents
// BM25 counts and the idf. Keywords with the same text share one cursor.
struct Indexer::LookupTerm {
  PostingView list;
  size_t count = 0;   // documents of the token, dead postings left out
  float idf = 0;
  uint32_t cursor = 0;  // index into the lookup's cursors
};

LookupResult Indexer::internalLookup(const std::vector<std::string>& tokens,
                                     const std::vector<std::string>& labels,
                                     const types::DocIdSet* docIds, bool countDocsOnly) const {
  LookupResult result;
  const size_t numTokens = tokens.size();
  const size_t numKeywords = numTokens + labels.size();
  if (numKeywords == 0) return result;
  auto keyword = [&](size_t i) -> const std::string& {
    return i < numTokens ? tokens[i] : labels[i - numTokens];
  };
  // The working lists live per thread and keep their capacity, so a lookup
  // allocates nothing but its result.
  struct Scratch {
    std::vector<LookupTerm> terms;
    std::vector<uint32_t> distinct, byLength, position;
    std::vector<PostingList::Cursor> cursors;
  };
  thread_local Scratch scratch;
  std::vector<LookupTerm>& terms = scratch.terms;
  terms.assign(numKeywords, LookupTerm{});
  for (size_t i = 0; i < numKeywords; ++i) {
    if (!table_.Find(keyword(i), &terms[i].list)) return result;
  }
  const float avgDocLen = totalTokenLen_ / static_cast<float>(numDocs_);
  // Documents per token as BM25 counts them (dead postings left out), and
  // each token's idf, the same for every hit of this lookup.
  for (size_t i = 0; i < numTokens; ++i) {
    LookupTerm& term = terms[i];
    term.count = LiveCount(term.list);
    term.idf = static_cast<float>(
        std::log2(static_cast<double>(numDocs_) / static_cast<double>(term.count) + 1));
  }

  // The shortest list proposes candidates and the others skip ahead to
  // them, the most selective rejecting first. A repeated keyword (such as
  // the blank between the words of a phrase) has one cursor for all its
  // copies: a skipping cursor stands on the first posting at or after the
  // candidate whatever else it was asked, so the copies would all stand
  // where it stands. The leading keyword's own copies get a skipping cursor
  // of their own, since the lead steps through a run of postings of one
  // handle while a skipping cursor stays on its first.
  std::vector<uint32_t>& distinct = scratch.distinct;  // keyword indexes, first of each text
  distinct.clear();
  for (size_t i = 0; i < numKeywords; ++i) {
    size_t same = 0;
    while (same < distinct.size() && keyword(distinct[same]) != keyword(i)) ++same;
    if (same == distinct.size()) distinct.push_back(static_cast<uint32_t>(i));
    terms[i].cursor = static_cast<uint32_t>(same);
  }
  std::vector<uint32_t>& byLength = scratch.byLength;
  byLength.resize(distinct.size());
  for (uint32_t k = 0; k < byLength.size(); ++k) byLength[k] = k;
  // A stable insertion sort: a handful of lists, and no buffer to allocate.
  auto length = [&](uint32_t k) { return terms[distinct[k]].list.size(); };
  for (size_t k = 1; k < byLength.size(); ++k) {
    const uint32_t moving = byLength[k];
    size_t at = k;
    for (; at > 0 && length(moving) < length(byLength[at - 1]); --at) byLength[at] = byLength[at - 1];
    byLength[at] = moving;
  }
  const uint32_t driver = distinct[byLength[0]];  // the first shortest keyword
  const uint32_t leadText = terms[driver].cursor;
  bool leadRepeated = false;
  for (size_t i = 0; i < numKeywords; ++i) leadRepeated |= i != driver && terms[i].cursor == leadText;
  std::vector<uint32_t>& position = scratch.position;
  position.resize(distinct.size());
  std::vector<PostingList::Cursor>& cursors = scratch.cursors;
  cursors.clear();
  cursors.emplace_back(terms[driver].list);
  if (leadRepeated) cursors.emplace_back(terms[driver].list);
  for (uint32_t k = 1; k < byLength.size(); ++k) {
    position[byLength[k]] = static_cast<uint32_t>(cursors.size());
    cursors.emplace_back(terms[distinct[byLength[k]]].list);
  }
  position[leadText] = 1;  // the lead's copies: the twin (unused without one)
  for (LookupTerm& term : terms) term.cursor = position[term.cursor];
  terms[driver].cursor = 0;
  if (!countDocsOnly) {
    // A single list's hits are nearly the whole list; an intersection's are
    // at most the shortest one, usually a handful per shard.
    const size_t bound = terms[driver].list.size();
    const size_t expected = cursors.size() == 1 ? bound : std::min<size_t>(bound, 8);
    result.docs.reserve(expected);
    result.handles.reserve(expected);
  }
  // Ranks of the hits, needed only when handle order is not id order.
  std::vector<uint32_t> ranks;
  std::vector<types::Locations> locs(indexType_ == types::kIndexLocations ? numTokens : 0);
  Intersect(cursors.data(), cursors.size(), [&](DocHandle candidate) {
    tableLock_.AssertReaderHeld();
    const DocEntry& e = docs_[candidate];
    if (e.state != kDocStateIndexed ||
        (docIds != nullptr && !docIds->contains(IdOf(candidate)))) {
      return true;
    }
    ++result.numDocs;
    if (countDocsOnly) return true;
    IndexedDoc doc;
    doc.DocId = std::string(IdOf(candidate));
    bool scored = true;
    if (indexType_ == types::kIndexLocations) {
      size_t withLocations = 0;
      for (size_t i = 0; i < numTokens; ++i) {
        if (cursors[terms[i].cursor].numStarts() > 0) ++withLocations;
      }
      if (withLocations < numTokens) {
        scored = false;  // only the id
      } else if (numTokens > 0) {
        // A labels-only query has no token to measure: proximity 0, no locations.
        std::vector<const types::Locations*> locPtrs(numTokens);
        for (size_t i = 0; i < numTokens; ++i) {
          cursors[terms[i].cursor].starts(&locs[i]);
          locPtrs[i] = &locs[i];
        }
        auto [proximity, snippetLocs] = computeTokenProximity(locPtrs, tokens);
        doc.TokenProximity = static_cast<int32_t>(proximity);
        doc.TokenSnippetLocs = std::move(snippetLocs);
        doc.TokenLocs = locs;
      }
    }
    if (scored &&
        (indexType_ == types::kIndexFrequencies || indexType_ == types::kIndexLocations)) {
      doc.BM25 = Bm25(candidate, terms, numTokens, cursors, avgDocLen);
    }
    if (!handleOrderIsIdOrder_) ranks.push_back(e.rank);
    result.docs.push_back(std::move(doc));
    result.handles.push_back(candidate);
    return true;
  });
  return Finish(&ranks, &result);
}

LookupResult Indexer::Finish(std::vector<uint32_t>* ranks, LookupResult* result) const {
  // Hits were found in ascending handle order; results go by descending id.
  auto& docs = result->docs;
  auto& handles = result->handles;
  result->epoch = epoch_;
  if (handleOrderIsIdOrder_) {
    std::reverse(docs.begin(), docs.end());
    std::reverse(handles.begin(), handles.end());
    return std::move(*result);
  }
  std::vector<uint32_t> order(docs.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [ranks](uint32_t a, uint32_t b) { return (*ranks)[a] > (*ranks)[b]; });
  std::vector<IndexedDoc> sorted;
  sorted.reserve(docs.size());
  std::vector<DocHandle> sortedHandles;
  sortedHandles.reserve(docs.size());
  for (uint32_t i : order) {
    sorted.push_back(std::move(docs[i]));
    sortedHandles.push_back(handles[i]);
  }
  docs.swap(sorted);
  handles.swap(sortedHandles);
  return std::move(*result);
}

float Indexer::Bm25(DocHandle h, const std::vector<LookupTerm>& terms, size_t numTokens,
                    const std::vector<PostingList::Cursor>& cursors, float avgDocLen) const {
  const types::BM25Parameters* params = bm25_.get();
  const float d = docs_[h].tokenLen;
  float score = 0;
  for (size_t i = 0; i < numTokens; ++i) {
    const LookupTerm& term = terms[i];
    const PostingList::Cursor& cursor = cursors[term.cursor];
    float frequency = 0;
    if (indexType_ == types::kIndexFrequencies) {
      frequency = cursor.frequency();
    } else if (indexType_ == types::kIndexLocations) {
      frequency = static_cast<float>(cursor.numStarts());
    }
    if (term.count == 0 || !(frequency > 0) || params == nullptr || avgDocLen == 0) continue;
    const float k1 = params->K1;
    const float b = params->B;
    const float idf = term.idf;
    // The grouping is part of the result: 32-bit rounding happens at each step.
    const float numerator = (idf * frequency) * (1 + k1);
    const float denominator = frequency + (((1 - b) + ((b * d) / avgDocLen)) * k1);
    score = numerator / denominator + score;
  }
  return score;
}

std::pair<int64_t, std::vector<int64_t>> Indexer::computeTokenProximity(
    const std::vector<const types::Locations*>& locs, const std::vector<std::string>& tokens) {
  const size_t n = locs.size();
  std::vector<int64_t> tokenLocs(n, 0);
  if (n == 0) return {0, tokenLocs};
  std::vector<std::vector<size_t>> path(n);
  for (size_t i = 1; i < n; ++i) path[i].assign(locs[i]->size(), 0);

  const types::Locations* current = locs[0];
  std::vector<int64_t> currentMin(current->size(), 0);
  std::vector<int64_t> nextMin;
  for (size_t i = 1; i < n; ++i) {
    const types::Locations& next = *locs[i];
    const int64_t prevLen = static_cast<int64_t>(tokens[i - 1].size());
    nextMin.assign(next.size(), -1);
    size_t iNext = 0;
    for (size_t iCurrent = 0; iCurrent < current->size(); ++iCurrent) {
      if (currentMin[iCurrent] == -1) continue;
      const int64_t currentLocation = (*current)[iCurrent];
      while (iNext + 1 < next.size() && next[iNext + 1] < currentLocation) ++iNext;
      for (size_t c = iNext; c <= iNext + 1 && c < next.size(); ++c) {
        const int64_t value = AddLinkCost(currentMin[iCurrent], next[c], currentLocation, prevLen);
        if (nextMin[c] == -1 || value < nextMin[c]) {
          nextMin[c] = value;
          path[i][c] = iCurrent;
        }
      }
    }
    current = &next;
    currentMin.swap(nextMin);
  }

  size_t cursor = 0;
  int64_t minimum = -1;
  for (size_t j = 0; j < currentMin.size(); ++j) {
    if (currentMin[j] != -1 && (minimum == -1 || currentMin[j] < minimum)) {
      minimum = currentMin[j];
      cursor = j;
    }
  }
  for (size_t i = n; i-- > 0;) {
    if (i < n - 1) cursor = path[i + 1][cursor];
    tokenLocs[i] = (*locs[i])[cursor];
  }
  return {minimum, tokenLocs};
}

Indexer::HandleList Indexer::Decode(const PostingView& list) const {
  HandleList out;
  out.reserve(list.size());
  for (PostingList::Cursor c(list); c.Valid(); c.Next()) {
    if (!docs_[c.handle()].dead) out.push_back(c.handle());
  }
  return out;
}

std::vector<DocHandle> Indexer::IdOrderedHandles(const PostingView& list) const {
  std::vector<DocHandle> out = Decode(list);
  if (!handleOrderIsIdOrder_) SortByIdOrder(&out);
  return out;
}

bool Indexer::Contains(const HandleList& list, DocHandle h) {
  return std::binary_search(list.begin(), list.end(), h);
}

bool Indexer::findInMustTable(const std::vector<HandleList>& table, DocHandle h) {
  for (const auto& t : table) {
    if (!Contains(t, h)) return false;
  }
  return true;
}

bool Indexer::findInShouldTable(const std::vector<HandleList>& table, DocHandle h) {
  if (table.empty()) return true;
  for (const auto& t : table) {
    if (Contains(t, h)) return true;
  }
  return false;
}

bool Indexer::findInNotInTable(const std::vector<HandleList>& table, DocHandle h) {
  for (const auto& t : table) {
    if (Contains(t, h)) return true;
  }
  return false;
}

LookupResult Indexer::LogicLookup(const types::DocIdSet* docIds, bool countDocsOnly,
                                  const std::vector<std::string>& logicExpr,
                                  const types::Logic& logic) const {
  LookupResult result;
  const types::Expr& expr = logic.Expr;
  const auto& mustWords = !expr.Must.empty() ? expr.Must : logicExpr;
  const auto& shouldWords = !expr.Should.empty() ? expr.Should : mustWords;
  const auto& notInWords = !expr.NotIn.empty() ? expr.NotIn : shouldWords;
  const bool mustMode = logic.Must || !expr.Must.empty();
  const bool shouldMode = logic.Should || !expr.Should.empty();
  const bool notInMode = logic.NotIn || !expr.NotIn.empty();

  PostingView list;
  std::vector<PostingView> mustTable;
  if (mustMode && !mustWords.empty()) {
    for (const auto& w : mustWords) {
      if (!table_.Find(w, &list)) return result;
      mustTable.push_back(list);
    }
  }
  std::vector<PostingView> shouldTable;
  if (shouldMode) {
    for (const auto& w : shouldWords) {
      if (table_.Find(w, &list)) shouldTable.push_back(list);
    }
    if (shouldTable.empty()) return result;
  }
  std::vector<HandleList> notInTable;
  if (notInMode && !notInWords.empty()) {
    for (const auto& w : notInWords) {
      if (table_.Find(w, &list)) notInTable.push_back(Decode(list));
    }
  }

  if (mustMode) {
    // The Must flag without any Must word matches nothing.
    if (mustTable.empty()) return result;
    std::vector<HandleList> others;
    for (size_t i = 1; i < mustTable.size(); ++i) others.push_back(Decode(mustTable[i]));
    std::vector<HandleList> should;
    for (const auto& t : shouldTable) should.push_back(Decode(t));
    const std::vector<DocHandle> ids = IdOrderedHandles(mustTable[0]);
    for (size_t p = ids.size(); p-- > 0;) {
      const DocHandle h = ids[p];
      std::string_view id = IdOf(h);
      if (docIds != nullptr && !docIds->contains(id)) continue;
      if (findInMustTable(others, h) && findInShouldTable(should, h) &&
          !findInNotInTable(notInTable, h)) {
        ++result.numDocs;
        if (!countDocsOnly) result.docs.push_back(IdOnlyDoc(id));
      }
    }
    return result;
  }
  if (shouldMode) return unionTable(shouldTable, notInTable, countDocsOnly);

  // NotIn alone: every id of every NotIn word, in word order, duplicates kept.
  if (!notInMode) return result;
  for (const auto& w : notInWords) {
    if (!table_.Find(w, &list)) continue;
    for (DocHandle h : IdOrderedHandles(list)) {
      ++result.numDocs;
      if (!countDocsOnly) result.docs.push_back(IdOnlyDoc(IdOf(h)));
    }
  }
  return result;
}

LookupResult Indexer::unionTable(const std::vector<PostingView>& table,
                                 const std::vector<HandleList>& notInTable,
                                 bool countDocsOnly) const {
  LookupResult result;
  std::unordered_set<DocHandle> kept;
  for (const auto& t : table) {
    for (DocHandle h : IdOrderedHandles(t)) {
      if (findInNotInTable(notInTable, h)) continue;
      // Ids are interned, so equal handles are exactly equal ids.
      if (!kept.insert(h).second) continue;
      ++result.numDocs;
      if (!countDocsOnly) result.docs.push_back(IdOnlyDoc(IdOf(h)));
    }
  }
  return result;
}

}  // namespace vorl::core

namespace vorl::core {

LookupResult Indexer::SubstringCandidates(const std::vector<std::string>& terms,
                                          const std::vector<std::string>& words,
                                          const std::vector<std::string>& labels,
                                          const types::DocIdSet* docIds) const {
  return SubstringCandidates(SubstringQuery(terms), words, labels, docIds);
}

LookupResult Indexer::SubstringCandidates(const SubstringQuery& query, const std::vector<std::string>& words,
                                          const std::vector<std::string>& labels,
                                          const types::DocIdSet* docIds) const {
  CheckInitialized();
  base::ReaderLock t(&tableLock_);
  LookupResult result;
  // A term no text is long enough for, or a trigram no document holds,
  // rules out every document.
  if (numDocs_ == 0 || query.terms.empty() || query.longestTerm > maxTextBytes_) return result;
  // The query's words: those the shard knows score where the candidate
  // holds them, each with the idf and in the order Lookup uses.
  struct Word {
    PostingList::Cursor cursor;
    float idf;
  };
  // The working lists live per thread and keep their capacity.
  struct Scratch {
    std::vector<std::pair<size_t, TrigramIndex::List>> lists;  // by weight
    std::vector<std::string> unions;
    std::vector<TrigramIndex::Cursor> cursors;
    std::vector<PostingList::Cursor> labels;
    std::vector<Word> words;
  };
  thread_local Scratch scratch;
  auto& lists = scratch.lists;
  lists.clear();
  // Sized before any is written: a list points into its string.
  if (scratch.unions.size() < query.keys.size()) scratch.unions.resize(query.keys.size());
  size_t numUnions = 0;
  for (uint32_t key : query.keys) {
    TrigramIndex::Hit hit;
    if (!trigrams_.Find(key, &hit)) return result;
    result.supersets = result.supersets || !hit.exact;
    if (hit.spill.begin != hit.spill.end) {
      // A key frequent only since a later merge: its older documents are
      // in its bucket.
      TrigramIndex::Union(hit.list, hit.spill, &scratch.unions[numUnions++], &hit.list);
    }
    lists.emplace_back(hit.list.Weight(), hit.list);
  }
  // The shortest list proposes candidates, the others skip ahead to them.
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TrigramIndex::Cursor>& cursors = scratch.cursors;
  cursors.clear();
  for (const auto& [weight, list] : lists) cursors.emplace_back(list);
  // Labels must be carried as on the plain path.
  std::vector<PostingList::Cursor>& labelCursors = scratch.labels;
  labelCursors.clear();
  for (const std::string& label : labels) {
    PostingView list;
    if (!table_.Find(label, &list)) return result;
    labelCursors.emplace_back(list);
  }

  std::vector<Word>& scored = scratch.words;
  scored.clear();
  const types::BM25Parameters* params = bm25_.get();
  const float avgDocLen = totalTokenLen_ / static_cast<float>(numDocs_);
  const bool bm25 = params != nullptr && avgDocLen != 0 &&
                    (indexType_ == types::kIndexFrequencies || indexType_ == types::kIndexLocations);
  if (bm25) {
    for (const std::string& w : words) {
      PostingView list;
      if (!table_.Find(w, &list)) continue;
      const size_t count = LiveCount(list);
      if (count == 0) continue;
      const float idf =
          static_cast<float>(std::log2(static_cast<double>(numDocs_) / static_cast<double>(count) + 1));
      scored.push_back(Word{PostingList::Cursor(list), idf});
    }
  }
  auto score = [&](DocHandle h) {
    tableLock_.AssertReaderHeld();
    const float d = docs_[h].tokenLen;
    float sum = 0;
    for (Word& w : scored) {
      if (!w.cursor.Valid() || w.cursor.handle() > h) continue;
      if (!w.cursor.SeekGE(h) || w.cursor.handle() != h) continue;
      const float frequency = indexType_ == types::kIndexFrequencies
                                  ? w.cursor.frequency()
                                  : static_cast<float>(w.cursor.numStarts());
      if (!(frequency > 0)) continue;
      const float k1 = params->K1;
      const float b = params->B;
      const float numerator = (w.idf * frequency) * (1 + k1);
      const float denominator = frequency + (((1 - b) + ((b * d) / avgDocLen)) * k1);
      sum = numerator / denominator + sum;
    }
    return sum;
  };

  std::vector<uint32_t> ranks;
  // A list may hold a handle twice (a merge puts a new posting before an
  // old one of the same handle); a document is a candidate once.
  int64_t lastTaken = -1;
  auto take = [&](DocHandle h) {
    tableLock_.AssertReaderHeld();
    if (static_cast<int64_t>(h) == lastTaken) return true;
    lastTaken = h;
    const DocEntry& e = docs_[h];
    if (e.state != kDocStateIndexed) return true;
    if (docIds != nullptr && !docIds->contains(IdOf(h))) return true;
    for (PostingList::Cursor& c : labelCursors) {
      if (!c.SeekGE(h) || c.handle() != h) return true;
    }
    IndexedDoc doc;
    doc.DocId = std::string(IdOf(h));
    if (bm25) doc.BM25 = score(h);
    if (!handleOrderIsIdOrder_) ranks.push_back(e.rank);
    result.docs.push_back(std::move(doc));
    result.handles.push_back(h);
    ++result.numDocs;
    return true;
  };

  if (cursors.empty()) {
    // Terms shorter than a trigram: every document is a candidate.
    for (DocHandle h = 0; h < docs_.size(); ++h) take(h);
    return Finish(&ranks, &result);
  }
  Intersect(cursors.data(), cursors.size(), take);
  return Finish(&ranks, &result);
}

}  // namespace vorl::core
