// Options of a shard's Indexer: what the postings keep and the BM25 constants.
#ifndef VORL_ENGINE_TYPES_INDEXER_INIT_OPTIONS_H_
#define VORL_ENGINE_TYPES_INDEXER_INIT_OPTIONS_H_

#include <memory>

namespace vorl::types {

// What the postings keep per document and token (IndexerOpts::IndexType).
// Any other value is stored and looked up like kIndexDocIds.
inline constexpr int kIndexDocIds = 0;      // the document id only; BM25 stays 0
inline constexpr int kIndexFrequencies = 1;  // the token's Frequency; BM25
inline constexpr int kIndexLocations = 2;    // the token's Starts; BM25 and proximity

// DocCacheSize used when the options give 0.
inline constexpr int kDefaultDocCacheSize = 300000;

// BM25 constants.
struct BM25Parameters {
  float K1 = 0;  // Default record: 2.0
  float B = 0;   // Default record: 0.75
};

struct IndexerOpts {
  // One of the kIndex* values. A value-initialised record holds 0; the shared
  // default record holds kIndexFrequencies.
  int IndexType = 0;
  // Documents a shard parks before merging them (and half the removals it
  // parks). 0 is read as kDefaultDocCacheSize by Init.
  int DocCacheSize = 0;
  // Null means BM25 is not computed. Shared, not copied: the engine reads the
  // referenced record at every lookup.
  std::shared_ptr<::vorl::types::BM25Parameters> BM25Parameters;

  // Fills the one default of this record: DocCacheSize 0 becomes 300000.
  // IndexType and BM25Parameters are left as they are.
  void Init();
};

// The process-wide default records (single instances shared by every engine
// that uses them): BM25 {K1 2.0, B 0.75}; IndexerOpts {IndexType 1,
// DocCacheSize 0, BM25Parameters = DefaultBM25Parameters()}.
// Thread safety: creating them is safe from any thread; callers that write
// into them (EngineOpts::Init does not need to) must synchronise themselves.
std::shared_ptr<BM25Parameters> DefaultBM25Parameters();
std::shared_ptr<IndexerOpts> DefaultIndexerOpts();

}  // namespace vorl::types

#endif  // VORL_ENGINE_TYPES_INDEXER_INIT_OPTIONS_H_
