// The scoring-criterion contract and the default criterion, BM25.
#ifndef VORL_SCORING_CRITERIA_H_
#define VORL_SCORING_CRITERIA_H_

#include <vector>

#include "vorl/index.h"

namespace vorl::types {

// Computes a match's score list. Lists compare lexicographically, higher
// first (see ScoresRankBefore in search_response.h); an empty list drops the
// match from the result.
//
// Thread safety: Score is called from several rank workers at once and must
// not depend on shared mutable state.
class ScoringCriteria {
 public:
  virtual ~ScoringCriteria() = default;
  // `fields` is the document's DocData::Fields as the ranker stored it (null
  // when absent).
  virtual std::vector<float> Score(const IndexedDoc& doc, const Value& fields) const = 0;
};

// Exactly one entry: the match's BM25.
class RankByBM25 : public ScoringCriteria {
 public:
  std::vector<float> Score(const IndexedDoc& doc, const Value& fields) const override;
};

}  // namespace vorl::types

#endif  // VORL_SCORING_CRITERIA_H_
