// The engine's option records: the indexer's options with the BM25
// constants, the rank options and the engine's options, with their defaults.
#ifndef VORL_OPTIONS_H_
#define VORL_OPTIONS_H_

#include <memory>
#include <string>

#include "vorl/scoring_criteria.h"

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

// ---- Engine options.


// Number of logical processors available to the process, read once at
// program start and fixed for the life of the process (at least 1).
int NumCPU();

struct RankOpts {
  // Computes each hit's score list. Default record: RankByBM25.
  std::shared_ptr<const ::vorl::types::ScoringCriteria> ScoringCriteria;
  bool ReverseOrder = false;  // worst first instead of best first
  int OutputOffset = 0;       // number of best results to skip
  int MaxOutputs = 0;         // largest number of results; 0 means no limit
};

// The process-wide default rank options: RankByBM25, best first, no window.
std::shared_ptr<RankOpts> DefaultRankOpts();

// The engine's options. The engine copies the record at start; the records it
// references stay shared (DefRankOpts is read at every search, BM25Parameters
// at every lookup). A field left at 0 / empty / null takes the default noted.
struct EngineOpts {
  bool NotUseZem = false;  // no dictionary, no stop tokens, split at blanks
  int Using = 0;           // how a document's text becomes tokens
  std::string ZemDict;     // dictionary files; the engine defaults it to "zh"
  bool PinYin = false;     // also index pinyin forms
  std::string StopTokenFile;
  bool ZemMode = false;    // finer (search-mode) cut
  bool Hmm = false;        // query cut may use the HMM
  std::string Model;       // kept, never read

  int NumZemThreads = 0;      // Default: NumCPU()
  int NumShards = 0;          // Default: 8
  int IndexerBufLen = 0;      // Default: NumCPU()
  int NumIndexerThreads = 0;  // Default: NumCPU()
  int RankerBufLen = 0;       // Default: NumCPU()
  int NumRankerThreads = 0;   // Default: NumCPU()

  // Default: DefaultIndexerOpts().
  std::shared_ptr<::vorl::types::IndexerOpts> IndexerOpts;
  // Default: DefaultRankOpts().
  std::shared_ptr<RankOpts> DefRankOpts;

  bool StoreOnly = false;   // kept, never read
  bool UseStore = false;
  std::string StoreFolder;  // the engine defaults it to "./vorl-index"
  int StoreShards = 0;      // Default: 8
  std::string StoreEngine;
  bool IDOnly = false;      // results carry ids and scores only
  // Routes a document to its shard by its id alone instead of its id and
  // text, so an id has one live version: a new Index replaces the last one,
  // and a store reload answers as before the restart. Off by default.
  bool RouteById = false;
  // Substring mode: a query's Text is split at blanks into terms (a part in
  // double quotes is one term, blanks included), and a document matches
  // when its Content holds every term literally, ASCII capitals lowered in
  // both. Hits are scored by BM25 over those of the query's words (Tokens)
  // that are words of the document. Each shard also indexes the byte
  // trigrams of every Content, and the rankers keep the Content even with
  // IDOnly, to verify candidates. Requests that take the logic path are
  // not affected. Default: off.
  bool Substring = false;

  // Fills the defaults in place. A value of 0 or a null reference counts as
  // unset. A count or capacity below its minimum (1 for thread, shard and
  // partition counts; queue capacities cannot be negative) also takes the
  // default, with a log line, since the engine cannot run with it. When the referenced
  // IndexerOpts has no BM25Parameters, or the referenced RankOpts no
  // ScoringCriteria, the default is written into that record, also when it
  // is the caller's own. Text fields, flags, Using and
  // IndexerOpts->DocCacheSize are not touched.
  void Init();
};

}  // namespace vorl::types

#endif  // VORL_OPTIONS_H_
