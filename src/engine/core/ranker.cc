#include "engine/core/ranker.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "base/log.h"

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
  if (doc.TokenProximity < 0) return {};
  return {1.0f / (static_cast<float>(doc.TokenProximity) + 1.0f)};
}

void Ranker::CheckInitialized() const {
  if (!initialized_) base::FatalLine("The Ranker has not been initialized.");
}

void Ranker::Init(bool onlyID) {
  if (initialized_) base::FatalLine("The Ranker can not be initialized twice.");
  initialized_ = true;
  idOnly_ = onlyID;
}

void Ranker::Put(std::string_view docId, Value fields, std::string* content, Value* attri) {
  CheckInitialized();
  // An absent value is kept as no pointer at all (it reads the same); most
  // documents carry neither fields nor attributes.
  auto share = [](Value&& v) {
    return v.is_null() ? nullptr : std::make_shared<const Value>(std::move(v));
  };
  std::shared_ptr<const Value> sharedFields = share(std::move(fields));
  std::shared_ptr<const std::string> sharedContent;
  std::shared_ptr<const Value> sharedAttri;
  const bool withAttri = !idOnly_ && attri != nullptr;
  if (!idOnly_ && content != nullptr) {
    sharedContent = std::make_shared<const std::string>(std::move(*content));
  }
  if (withAttri) sharedAttri = share(std::move(*attri));
  std::unique_lock l(lock_);
  auto it = docs_.find(docId);
  if (it == docs_.end()) it = docs_.emplace(std::string(docId), Entry{}).first;
  Entry& e = it->second;
  e.fields = std::move(sharedFields);
  if (sharedContent) e.content = std::move(sharedContent);
  if (withAttri) e.attri = std::move(sharedAttri);
}

void Ranker::AddDoc(std::string_view docId, Value fields) {
  Put(docId, std::move(fields), nullptr, nullptr);
}

void Ranker::AddDoc(std::string_view docId, Value fields, std::string content) {
  Put(docId, std::move(fields), &content, nullptr);
}

void Ranker::AddDoc(std::string_view docId, Value fields, std::string content, Value attri) {
  Put(docId, std::move(fields), &content, &attri);
}

void Ranker::RemoveDoc(std::string_view docId) {
  CheckInitialized();
  std::unique_lock l(lock_);
  auto it = docs_.find(docId);
  if (it != docs_.end()) docs_.erase(it);
}

bool Ranker::Lookup(std::string_view docId, Entry* out) const {
  std::shared_lock l(lock_);
  auto it = docs_.find(docId);
  if (it == docs_.end()) return false;
  *out = it->second;
  return true;
}

template <typename List>
RankedList<List> Ranker::RankList(const std::vector<IndexedDoc>& docs, const RankOpts& options,
                                  bool countDocsOnly, bool sortWithoutWindow) const {
  constexpr bool kWithDocs = std::is_same_v<List, ScoredDocs>;
  static const Value kAbsent;
  static const types::RankByBM25 kDefaultCriterion;
  const types::ScoringCriteria& criterion =
      options.ScoringCriteria ? *options.ScoringCriteria : kDefaultCriterion;

  RankedList<List> out;
  for (const IndexedDoc& match : docs) {
    Entry entry;
    if (!Lookup(match.DocId, &entry)) continue;
    std::vector<float> scores = criterion.Score(match, entry.fields ? *entry.fields : kAbsent);
    if (scores.empty()) continue;
    ++out.numDocs;
    if (countDocsOnly) continue;
    typename List::value_type item;
    item.DocId = match.DocId;
    item.Scores = std::move(scores);
    item.TokenSnippetLocs = match.TokenSnippetLocs;
    item.TokenLocs = match.TokenLocs;
    if constexpr (kWithDocs) {
      item.Content = types::SharedText::Of(std::move(entry.content));
      item.Attri = types::SharedValue::Of(std::move(entry.attri));
      item.Fields = types::SharedValue::Of(std::move(entry.fields));
    }
    out.docs.push_back(std::move(item));
  }
  if (countDocsOnly) return out;
  if (!sortWithoutWindow && options.OutputOffset <= 0 && options.MaxOutputs <= 0) return out;

  types::SortScored(&out.docs, options.ReverseOrder);
  const int64_t n = static_cast<int64_t>(out.docs.size());
  const int64_t offset = std::max<int64_t>(options.OutputOffset, 0);
  const int64_t max = std::max<int64_t>(options.MaxOutputs, 0);
  const int64_t start = std::min(offset, n);
  const int64_t end = max == 0 ? n : std::min(offset + max, n);
  if (start > 0 || end < n) {
    out.docs.erase(out.docs.begin() + end, out.docs.end());
    out.docs.erase(out.docs.begin(), out.docs.begin() + start);
  }
  return out;
}

RankedList<ScoredIDs> Ranker::RankDocID(const std::vector<IndexedDoc>& docs, RankOpts options,
                                        bool countDocsOnly) const {
  CheckInitialized();
  return RankList<ScoredIDs>(docs, options, countDocsOnly);
}

RankedList<ScoredDocs> Ranker::RankDocs(const std::vector<IndexedDoc>& docs, RankOpts options,
                                        bool countDocsOnly) const {
  CheckInitialized();
  return RankList<ScoredDocs>(docs, options, countDocsOnly);
}

RankResult Ranker::RankForMerge(const std::vector<IndexedDoc>& docs, RankOpts options) const {
  CheckInitialized();
  RankResult result;
  if (idOnly_) {
    auto r = RankList<ScoredIDs>(docs, options, false, /*sortWithoutWindow=*/false);
    result.docs = std::move(r.docs);
    result.numDocs = r.numDocs;
  } else {
    auto r = RankList<ScoredDocs>(docs, options, false, /*sortWithoutWindow=*/false);
    result.docs = std::move(r.docs);
    result.numDocs = r.numDocs;
  }
  return result;
}

RankResult Ranker::Rank(const std::vector<IndexedDoc>& docs, RankOpts options,
                        bool countDocsOnly) const {
  CheckInitialized();
  RankResult result;
  if (idOnly_) {
    auto r = RankList<ScoredIDs>(docs, options, countDocsOnly);
    result.docs = std::move(r.docs);
    result.numDocs = r.numDocs;
  } else {
    auto r = RankList<ScoredDocs>(docs, options, countDocsOnly);
    result.docs = std::move(r.docs);
    result.numDocs = r.numDocs;
  }
  return result;
}

size_t Ranker::TEST_NumDocs() const {
  std::shared_lock l(lock_);
  return docs_.size();
}

}  // namespace vorl::core
