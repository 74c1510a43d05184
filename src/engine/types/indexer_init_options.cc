/*
 * Fills IndexerOpts defaults and builds each process-wide default record once, on first call. The
 * default IndexerOpts holds the very BM25Parameters record DefaultBM25Parameters returns, so a
 * write through either is seen by both.
 */
#include "vorl/options.h"

namespace vorl::types {

void IndexerOpts::Init() {
  if (DocCacheSize == 0) DocCacheSize = kDefaultDocCacheSize;
}

std::shared_ptr<BM25Parameters> DefaultBM25Parameters() {
  static const std::shared_ptr<BM25Parameters> params =
      std::make_shared<BM25Parameters>(BM25Parameters{2.0f, 0.75f});
  return params;
}

std::shared_ptr<IndexerOpts> DefaultIndexerOpts() {
  static const std::shared_ptr<IndexerOpts> opts = [] {
    auto o = std::make_shared<IndexerOpts>();
    o->IndexType = kIndexFrequencies;
    o->DocCacheSize = 0;
    o->BM25Parameters = DefaultBM25Parameters();
    return o;
  }();
  return opts;
}

}  // namespace vorl::types
