// The read side of the Indexer: plain and logic lookups, BM25 and proximity.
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

}  // namespace

LookupResult Indexer::Lookup(const std::vector<std::string>& tokens,
                             const std::vector<std::string>& labels,
                             const types::DocIdSet* docIds, bool countDocsOnly,
                             const types::Logic* logic) const {
  CheckInitialized();
  std::shared_lock t(tableLock_);
  if (numDocs_ == 0) return {};
  std::vector<std::string> keywords = tokens;
  keywords.insert(keywords.end(), labels.begin(), labels.end());
  if (logic != nullptr) {
    if (!keywords.empty() && (logic->Must || logic->Should || logic->NotIn)) {
      return LogicLookup(docIds, countDocsOnly, keywords, *logic);
    }
    if (!logic->Expr.Must.empty() || !logic->Expr.Should.empty()) {
      return LogicLookup(docIds, countDocsOnly, keywords, *logic);
    }
  }
  return internalLookup(keywords, tokens, docIds, countDocsOnly);
}

LookupResult Indexer::internalLookup(const std::vector<std::string>& keywords,
                                     const std::vector<std::string>& tokens,
                                     const types::DocIdSet* docIds, bool countDocsOnly) const {
  LookupResult result;
  if (keywords.empty()) return result;
  std::vector<const KeywordIndices*> table;
  table.reserve(keywords.size());
  for (const auto& k : keywords) {
    auto it = table_.find(k);
    if (it == table_.end()) return result;
    table.push_back(&it->second);
  }
  std::vector<int> indexPointers(keywords.size());
  for (size_t i = 0; i < table.size(); ++i) {
    indexPointers[i] = static_cast<int>(table[i]->docIds.size()) - 1;
  }
  const float avgDocLen = totalTokenLen_ / static_cast<float>(numDocs_);
  const size_t numTokens = tokens.size();

  for (; indexPointers[0] >= 0; --indexPointers[0]) {
    const DocHandle base = table[0]->docIds[indexPointers[0]];
    const std::string_view baseDocId = IdOf(base);
    if (docIds != nullptr && !docIds->contains(baseDocId)) continue;

    bool inAll = true;
    for (size_t i = 1; i < table.size(); ++i) {
      SearchIndexResult r = searchIndex(*table[i], 0, indexPointers[i], baseDocId);
      if (r.found) {
        indexPointers[i] = r.position;
        continue;
      }
      // Every later candidate is smaller still: nothing more can match.
      if (r.position == 0) return result;
      indexPointers[i] = r.position - 1;
      inAll = false;
      break;
    }
    if (!inAll) continue;
    if (docs_[base].state != kDocStateIndexed) continue;

    IndexedDoc doc;
    doc.DocId = std::string(baseDocId);
    if (indexType_ == types::kIndexLocations) {
      size_t withLocations = 0;
      for (size_t i = 0; i < numTokens; ++i) {
        if (!table[i]->locations[indexPointers[i]].empty()) ++withLocations;
      }
      if (withLocations < numTokens) {
        ++result.numDocs;
        if (!countDocsOnly) result.docs.push_back(std::move(doc));
        continue;
      }
      // A labels-only query has no token to measure: proximity 0, no locations.
      if (numTokens > 0) {
        std::vector<const types::Locations*> locs(numTokens);
        for (size_t i = 0; i < numTokens; ++i) {
          locs[i] = &table[i]->locations[indexPointers[i]];
        }
        auto [proximity, snippetLocs] = computeTokenProximity(locs, tokens);
        doc.TokenProximity = static_cast<int32_t>(proximity);
        doc.TokenSnippetLocs = std::move(snippetLocs);
        doc.TokenLocs.resize(numTokens);
        for (size_t i = 0; i < numTokens; ++i) doc.TokenLocs[i] = *locs[i];
      }
    }
    if (indexType_ == types::kIndexFrequencies || indexType_ == types::kIndexLocations) {
      doc.BM25 = Bm25(baseDocId, table, indexPointers, numTokens, avgDocLen);
    }
    ++result.numDocs;
    if (!countDocsOnly) result.docs.push_back(std::move(doc));
  }
  return result;
}

float Indexer::Bm25(std::string_view docId, const std::vector<const KeywordIndices*>& table,
                    const std::vector<int>& indexPointers, size_t numTokens,
                    float avgDocLen) const {
  const types::BM25Parameters* params = bm25_.get();
  int64_t h = FindHandle(docId);
  const float d = h < 0 ? 0.0f : docs_[h].tokenLen;
  const double n = static_cast<double>(numDocs_);
  float score = 0;
  for (size_t i = 0; i < numTokens; ++i) {
    const KeywordIndices& t = *table[i];
    float frequency = 0;
    if (indexType_ == types::kIndexFrequencies) {
      frequency = t.frequencies[indexPointers[i]];
    } else if (indexType_ == types::kIndexLocations) {
      frequency = static_cast<float>(t.locations[indexPointers[i]].size());
    }
    if (t.docIds.empty() || !(frequency > 0) || params == nullptr || avgDocLen == 0) continue;
    const float k1 = params->K1;
    const float b = params->B;
    const float idf =
        static_cast<float>(std::log2(n / static_cast<double>(t.docIds.size()) + 1));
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

bool Indexer::Contains(const KeywordIndices& indices, std::string_view docId) const {
  return searchIndex(indices, 0, static_cast<int>(indices.docIds.size()) - 1, docId).found;
}

bool Indexer::findInMustTable(const std::vector<const KeywordIndices*>& table,
                              std::string_view docId) const {
  for (const auto* t : table) {
    if (!Contains(*t, docId)) return false;
  }
  return true;
}

bool Indexer::findInShouldTable(const std::vector<const KeywordIndices*>& table,
                                std::string_view docId) const {
  if (table.empty()) return true;
  for (const auto* t : table) {
    if (Contains(*t, docId)) return true;
  }
  return false;
}

bool Indexer::findInNotInTable(const std::vector<const KeywordIndices*>& table,
                               std::string_view docId) const {
  for (const auto* t : table) {
    if (Contains(*t, docId)) return true;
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

  std::vector<const KeywordIndices*> mustTable;
  if (mustMode && !mustWords.empty()) {
    for (const auto& w : mustWords) {
      auto it = table_.find(w);
      if (it == table_.end()) return result;
      mustTable.push_back(&it->second);
    }
  }
  std::vector<const KeywordIndices*> shouldTable;
  if (shouldMode) {
    for (const auto& w : shouldWords) {
      auto it = table_.find(w);
      if (it != table_.end()) shouldTable.push_back(&it->second);
    }
    if (shouldTable.empty()) return result;
  }
  std::vector<const KeywordIndices*> notInTable;
  if (notInMode && !notInWords.empty()) {
    for (const auto& w : notInWords) {
      auto it = table_.find(w);
      if (it != table_.end()) notInTable.push_back(&it->second);
    }
  }

  if (mustMode) {
    // The Must flag without any Must word matches nothing.
    if (mustTable.empty()) return result;
    const std::vector<const KeywordIndices*> others(mustTable.begin() + 1, mustTable.end());
    const auto& ids = mustTable[0]->docIds;
    for (size_t p = ids.size(); p-- > 0;) {
      std::string_view id = IdOf(ids[p]);
      if (docIds != nullptr && !docIds->contains(id)) continue;
      if (findInMustTable(others, id) && findInShouldTable(shouldTable, id) &&
          !findInNotInTable(notInTable, id)) {
        ++result.numDocs;
        if (!countDocsOnly) result.docs.push_back(IdOnlyDoc(id));
      }
    }
    return result;
  }
  if (shouldMode) return unionTable(shouldTable, notInTable, countDocsOnly);

  // NotIn alone: every id of every NotIn word, in word order, duplicates kept.
  for (const auto* t : notInTable) {
    for (DocHandle h : t->docIds) {
      ++result.numDocs;
      if (!countDocsOnly) result.docs.push_back(IdOnlyDoc(IdOf(h)));
    }
  }
  return result;
}

LookupResult Indexer::unionTable(const std::vector<const KeywordIndices*>& table,
                                 const std::vector<const KeywordIndices*>& notInTable,
                                 bool countDocsOnly) const {
  LookupResult result;
  std::unordered_set<DocHandle> kept;
  for (const auto* t : table) {
    for (DocHandle h : t->docIds) {
      std::string_view id = IdOf(h);
      if (findInNotInTable(notInTable, id)) continue;
      // Ids are interned, so equal handles are exactly equal ids.
      if (!kept.insert(h).second) continue;
      ++result.numDocs;
      if (!countDocsOnly) result.docs.push_back(IdOnlyDoc(id));
    }
  }
  return result;
}

}  // namespace vorl::core
