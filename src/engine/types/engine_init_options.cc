#include "engine/types/engine_init_options.h"

#include <sched.h>

#include <thread>

namespace vorl::types {

namespace {

int ReadNumCPU() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// Read during static initialisation so the value is the one at start.
const int kStartNumCPU = NumCPU();

}  // namespace

int NumCPU() {
  static const int n = ReadNumCPU();
  return n;
}

std::shared_ptr<RankOpts> DefaultRankOpts() {
  static const std::shared_ptr<RankOpts> opts = [] {
    auto o = std::make_shared<RankOpts>();
    o->ScoringCriteria = std::make_shared<RankByBM25>();
    return o;
  }();
  return opts;
}

void EngineOpts::Init() {
  (void)kStartNumCPU;
  if (NumZemThreads == 0) NumZemThreads = NumCPU();
  if (NumShards == 0) NumShards = 8;
  if (IndexerBufLen == 0) IndexerBufLen = NumCPU();
  if (NumIndexerThreads == 0) NumIndexerThreads = NumCPU();
  if (RankerBufLen == 0) RankerBufLen = NumCPU();
  if (NumRankerThreads == 0) NumRankerThreads = NumCPU();
  if (!IndexerOpts) IndexerOpts = DefaultIndexerOpts();
  if (!IndexerOpts->BM25Parameters) IndexerOpts->BM25Parameters = DefaultBM25Parameters();
  if (!DefRankOpts) DefRankOpts = DefaultRankOpts();
  if (!DefRankOpts->ScoringCriteria) DefRankOpts->ScoringCriteria = DefaultRankOpts()->ScoringCriteria;
  if (StoreShards == 0) StoreShards = 8;
}

}  // namespace vorl::types
