// The engine's option record, the rank options and their defaults.
#ifndef VORL_ENGINE_TYPES_ENGINE_INIT_OPTIONS_H_
#define VORL_ENGINE_TYPES_ENGINE_INIT_OPTIONS_H_

#include <memory>
#include <string>

#include "engine/types/indexer_init_options.h"
#include "engine/types/scoring_criteria.h"

namespace vorl::types {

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

#endif  // VORL_ENGINE_TYPES_ENGINE_INIT_OPTIONS_H_
