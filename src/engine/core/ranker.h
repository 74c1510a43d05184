// Ranker: one shard's per-document data for ranking, and the ranking itself.
//
// The ranker keeps each known document's scoring fields and, unless it is
// id-only, its text and attributes. Rank scores the shard's matches with a
// criterion, drops those without a score, sorts best first and cuts a window.
//
// Thread safety: AddDoc, RemoveDoc and Rank may run concurrently. Rank holds
// the lock only around the map reads of one match and calls the criterion
// outside it, so criteria run on several threads at once.
#ifndef VORL_ENGINE_CORE_RANKER_H_
#define VORL_ENGINE_CORE_RANKER_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/types/engine_init_options.h"
#include "engine/types/index.h"
#include "engine/types/scoring_criteria.h"
#include "engine/types/search_response.h"

namespace vorl::core {

// Scores a match by its token proximity: 1 / (proximity + 1), in 32-bit
// floats; a negative proximity gives no score (the match is dropped).
class RankByTokenProximity : public types::ScoringCriteria {
 public:
  std::vector<float> Score(const types::IndexedDoc& doc,
                           const types::Value& fields) const override;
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
  // keeps no text or attributes and ranks into ScoredIDs.
  void Init(bool onlyID = false);

  // Stores the document's fields and marks it known. The overloads with
  // content and attributes replace only what they give (ignored when
  // id-only); an earlier attribute stays when only content is given.
  void AddDoc(std::string_view docId, types::Value fields);
  void AddDoc(std::string_view docId, types::Value fields, std::string content);
  void AddDoc(std::string_view docId, types::Value fields, std::string content,
              types::Value attri);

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
  RankedList<types::ScoredIDs> RankDocID(const std::vector<types::IndexedDoc>& docs,
                                         types::RankOpts options, bool countDocsOnly) const;
  RankedList<types::ScoredDocs> RankDocs(const std::vector<types::IndexedDoc>& docs,
                                         types::RankOpts options, bool countDocsOnly) const;

  // Number of known documents.
  size_t TEST_NumDocs() const;

 private:
  // What the ranker keeps per document. Shared pointers let Rank copy an
  // entry under the lock cheaply and build results outside it.
  struct Entry {
    std::shared_ptr<const types::Value> fields;
    std::shared_ptr<const std::string> content;
    std::shared_ptr<const types::Value> attri;
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void CheckInitialized() const;
  void Put(std::string_view docId, types::Value fields, std::string* content,
           types::Value* attri);
  // Scores and collects; returns false for a match to skip.
  bool Lookup(std::string_view docId, Entry* out) const;
  template <typename List>
  RankedList<List> RankList(const std::vector<types::IndexedDoc>& docs,
                            const types::RankOpts& options, bool countDocsOnly,
                            bool sortWithoutWindow = true) const;

  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> docs_;  // GUARDED_BY(lock_)
  bool idOnly_ = false;
  bool initialized_ = false;
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_RANKER_H_
