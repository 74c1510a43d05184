#include "vorl/options.h"

#include <sched.h>

#include <thread>

#include "base/log.h"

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

// The default for an unset (0) field; a value below `minimum` would abort
// or hang the engine, so it takes the default too, with a log line.
void Fill(const char* name, int* field, int minimum, int fallback) {
  if (*field == 0) {
    *field = fallback;
  } else if (*field < minimum) {
    base::LogLine(base::StrFormat("EngineOpts.%s %d is below %d; using %d", name, *field, minimum, fallback));
    *field = fallback;
  }
}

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
  Fill("NumZemThreads", &NumZemThreads, 1, NumCPU());
  Fill("NumShards", &NumShards, 1, 8);
  Fill("IndexerBufLen", &IndexerBufLen, 0, NumCPU());
  Fill("NumIndexerThreads", &NumIndexerThreads, 1, NumCPU());
  Fill("RankerBufLen", &RankerBufLen, 0, NumCPU());
  Fill("NumRankerThreads", &NumRankerThreads, 1, NumCPU());
  if (!IndexerOpts) IndexerOpts = DefaultIndexerOpts();
  if (!IndexerOpts->BM25Parameters) IndexerOpts->BM25Parameters = DefaultBM25Parameters();
  if (!DefRankOpts) DefRankOpts = DefaultRankOpts();
  if (!DefRankOpts->ScoringCriteria) DefRankOpts->ScoringCriteria = DefaultRankOpts()->ScoringCriteria;
  Fill("StoreShards", &StoreShards, 1, 8);
}

}  // namespace vorl::types
