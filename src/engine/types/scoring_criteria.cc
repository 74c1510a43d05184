/*
 * Ranks an indexed document by its BM25 score alone, ignoring fields.
 */
#include "vorl/scoring_criteria.h"

namespace vorl::types {

std::vector<float> RankByBM25::Score(const IndexedDoc& doc, const Value& /*fields*/) const {
  return {doc.BM25};
}

}  // namespace vorl::types
