/*
 * Sorts index records and ids in place by DocIdLess on the id; std::sort is not stable, so equal
 * ids may end up in any order.
 */
#include "vorl/index.h"

#include <algorithm>

namespace vorl::types {

void SortDocsIndex(DocsIndex* docs) {
  std::sort(docs->begin(), docs->end(),
            [](const std::shared_ptr<const DocIndex>& a, const std::shared_ptr<const DocIndex>& b) {
              return DocIdLess(a->DocId, b->DocId);
            });
}

void SortDocsId(DocsId* ids) {
  std::sort(ids->begin(), ids->end(),
            [](const std::string& a, const std::string& b) { return DocIdLess(a, b); });
}

}  // namespace vorl::types
