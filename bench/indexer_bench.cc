// Benchmarks of one shard's index: the merge of a large flush, re-add and
// removal batches of 10% of the documents, lookups and ranking.
//
// Corpus: synthetic documents of 100 tokens drawn from a Zipf-distributed
// vocabulary of 200,000 tokens, ids of 40-80 bytes shaped like the console's
// ("<mtime>|<path>.MIND.HTML#<sheet>"). VORL_BENCH_DOCS sets the number of
// documents of the merge and lookup benchmarks (default 200000).
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/indexer.h"
#include "engine/core/ranker.h"
#include "vorl/index.h"
#include "vorl/options.h"
#include "vorl/search_response.h"

namespace vorl::core {
namespace {

constexpr int kVocabulary = 200000;
constexpr int kTokensPerDoc = 100;

int CorpusSize() {
  static const int n = [] {
    const char* env = std::getenv("VORL_BENCH_DOCS");
    int v = env ? std::atoi(env) : 0;
    return v > 0 ? v : 200000;
  }();
  return n;
}

std::string TokenText(int rank) { return "w" + std::to_string(rank); }

class Zipf {
 public:
  explicit Zipf(int n) : cdf_(n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      sum += 1.0 / (i + 1);
      cdf_[i] = sum;
    }
    for (double& c : cdf_) c /= sum;
  }
  int operator()(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<int>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

std::string MakeId(std::mt19937_64& rng, int i) {
  // 40-80 bytes: mtime in ms, a path below the root, sometimes a sheet.
  std::string id = std::to_string(1700000000000LL + static_cast<int64_t>(rng() % 100000000000LL));
  id += "/maps/team-" + std::to_string(rng() % 40) + "/project-" + std::to_string(i);
  size_t target = 40 + rng() % 41;
  std::string tail = ".MIND.HTML";
  if (rng() % 2) tail += "#Sheet " + std::to_string(rng() % 9);
  while (id.size() + tail.size() < target) id += static_cast<char>('a' + rng() % 26);
  return id + tail;
}

std::shared_ptr<types::DocIndex> MakeDoc(std::string id, const Zipf& zipf, std::mt19937_64& rng) {
  std::vector<int> ranks(kTokensPerDoc);
  for (int& r : ranks) r = zipf(rng);
  std::sort(ranks.begin(), ranks.end());
  auto d = std::make_shared<types::DocIndex>();
  d->DocId = std::move(id);
  d->TokenLen = kTokensPerDoc;
  for (size_t i = 0; i < ranks.size();) {
    size_t j = i;
    while (j < ranks.size() && ranks[j] == ranks[i]) ++j;
    types::KeywordIndex k;
    k.Text = TokenText(ranks[i]);
    k.Frequency = static_cast<float>(j - i);
    d->Keywords.push_back(std::move(k));
    i = j;
  }
  return d;
}

struct Corpus {
  std::vector<std::shared_ptr<const types::DocIndex>> docs;
  size_t postings = 0;
};

const Corpus& GetCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    Zipf zipf(kVocabulary);
    std::mt19937_64 rng(42);
    for (int i = 0; i < CorpusSize(); ++i) {
      auto d = MakeDoc(MakeId(rng, i), zipf, rng);
      c.postings += d->Keywords.size();
      c.docs.push_back(std::move(d));
    }
    return c;
  }();
  return corpus;
}

types::IndexerOpts MergeOpts(size_t docs) {
  types::IndexerOpts o;
  o.IndexType = types::kIndexFrequencies;
  o.DocCacheSize = static_cast<int>(docs + 1);  // nothing merges before the flush
  o.BM25Parameters = types::DefaultBM25Parameters();
  return o;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Parks every document, then merges them with one flush.
void BM_Merge(benchmark::State& state) {
  const Corpus& corpus = GetCorpus();
  size_t postings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t heapBefore = HeapInUse();
    auto ix = std::make_unique<Indexer>();
    ix->Init(MergeOpts(corpus.docs.size()));
    state.ResumeTiming();
    for (const auto& d : corpus.docs) ix->AddDocToCache(d, false);
    ix->AddDocToCache(nullptr, true);
    state.PauseTiming();
    postings = corpus.postings;
    state.counters["heap_bytes_per_posting"] =
        static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(postings);
    state.counters["index_bytes_per_posting"] =
        static_cast<double>(ix->TEST_MemoryUsage()) / static_cast<double>(postings);
    state.counters["postings"] = static_cast<double>(postings);
    ix.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.docs.size()));
  state.counters["postings_per_s"] = benchmark::Counter(
      static_cast<double>(postings) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// An index of the first n documents of the corpus, shared by the batch
// benchmarks, with a new version of each of its first 10%.
struct BatchFixture {
  std::unique_ptr<Indexer> ix;
  std::vector<std::shared_ptr<const types::DocIndex>> newVersions;
  std::vector<std::shared_ptr<const types::DocIndex>> oldVersions;
};

BatchFixture& Fixture(size_t n) {
  static std::map<size_t, BatchFixture> fixtures;
  auto it = fixtures.find(n);
  if (it != fixtures.end()) return it->second;
  const Corpus& corpus = GetCorpus();
  n = std::min(n, corpus.docs.size());
  BatchFixture f;
  f.ix = std::make_unique<Indexer>();
  f.ix->Init(MergeOpts(n));
  for (size_t i = 0; i < n; ++i) f.ix->AddDocToCache(corpus.docs[i], false);
  f.ix->AddDocToCache(nullptr, true);
  for (size_t i = 0; i < n / 10; ++i) {
    auto d = std::make_shared<types::DocIndex>(*corpus.docs[(i + n / 2) % n]);
    d->DocId = corpus.docs[i]->DocId;
    f.newVersions.push_back(d);
    f.oldVersions.push_back(corpus.docs[i]);
  }
  return fixtures.emplace(n, std::move(f)).first->second;
}

// Re-adds 10% of the documents: their old versions are removed and the new
// ones merged in the same forced flush.
void BM_ReAddBatch(benchmark::State& state) {
  BatchFixture& f = Fixture(static_cast<size_t>(state.range(0)));
  bool useNew = true;
  for (auto _ : state) {
    const auto& batch = useNew ? f.newVersions : f.oldVersions;
    for (const auto& d : batch) f.ix->AddDocToCache(d, false);
    f.ix->AddDocToCache(nullptr, true);
    useNew = !useNew;
  }
  state.SetComplexityN(state.range(0));
  state.counters["docs_in_batch"] = static_cast<double>(f.newVersions.size());
}
BENCHMARK(BM_ReAddBatch)
    ->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)
    ->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime()->Complexity();

// Removes 10% of the documents in one batch (the re-add that restores the
// index between rounds is not timed).
void BM_RemoveBatch(benchmark::State& state) {
  BatchFixture& f = Fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (const auto& d : f.oldVersions) f.ix->RemoveDocToCache(d->DocId, false);
    f.ix->RemoveDocToCache("0", true);
    state.PauseTiming();
    for (const auto& d : f.oldVersions) f.ix->AddDocToCache(d, false);
    f.ix->AddDocToCache(nullptr, true);
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveBatch)
    ->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)
    ->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime()->Complexity();

// Removes 16 documents in one forced batch, as a caller that removes a few
// documents and flushes does (the re-add between rounds is not timed). Such a
// batch should cost its own documents, not a pass over every list.
void BM_RemoveFew(benchmark::State& state) {
  BatchFixture& f = Fixture(static_cast<size_t>(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<const types::DocIndex>> batch;
    for (size_t i = 0; i < 16; ++i) batch.push_back(f.oldVersions[next++ % f.oldVersions.size()]);
    for (const auto& d : batch) f.ix->RemoveDocToCache(d->DocId, false);
    f.ix->RemoveDocToCache("0", true);
    state.PauseTiming();
    for (const auto& d : batch) f.ix->AddDocToCache(d, false);
    f.ix->AddDocToCache(nullptr, true);
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveFew)
    ->Arg(50000)->Arg(200000)
    ->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

// Lookups over the index of the whole corpus. Ranks: 3 is frequent (in most
// documents), 300 is common, 20000 rare.
Indexer& LookupIndex() {
  static std::once_flag once;
  static Indexer* ix;
  std::call_once(once, [] { ix = Fixture(GetCorpus().docs.size()).ix.get(); });
  return *ix;
}

void RunLookup(benchmark::State& state, const std::vector<std::string>& tokens) {
  Indexer& ix = LookupIndex();
  int64_t hits = 0;
  for (auto _ : state) {
    LookupResult r = ix.Lookup(tokens, {}, nullptr, false, nullptr);
    hits = r.numDocs;
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Lookup_1Frequent(benchmark::State& s) { RunLookup(s, {TokenText(3)}); }
void BM_Lookup_1Rare(benchmark::State& s) { RunLookup(s, {TokenText(20000)}); }
void BM_Lookup_2FrequentCommon(benchmark::State& s) { RunLookup(s, {TokenText(3), TokenText(300)}); }
void BM_Lookup_2RareFrequent(benchmark::State& s) { RunLookup(s, {TokenText(20000), TokenText(3)}); }
void BM_Lookup_4Mixed(benchmark::State& s) {
  RunLookup(s, {TokenText(1), TokenText(30), TokenText(300), TokenText(3000)});
}
BENCHMARK(BM_Lookup_1Frequent)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Lookup_1Rare)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Lookup_2FrequentCommon)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Lookup_2RareFrequent)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Lookup_4Mixed)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();

// Ranks and sorts 10,000 hits with BM25, keeping text and attributes.
void BM_Rank10000(benchmark::State& state) {
  Ranker r;
  r.Init();
  std::mt19937_64 rng(7);
  std::vector<types::IndexedDoc> hits(10000);
  for (size_t i = 0; i < hits.size(); ++i) {
    hits[i].DocId = "1700000000000/maps/team/project-" + std::to_string(i) + ".MIND.HTML";
    hits[i].BM25 = std::uniform_real_distribution<float>(0, 20)(rng);
    r.AddDoc(hits[i].DocId, types::Value(), std::string(200, 'x'));
  }
  types::RankOpts opts = *types::DefaultRankOpts();
  for (auto _ : state) {
    RankResult res = r.Rank(hits, opts, false);
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hits.size()));
}
BENCHMARK(BM_Rank10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorl::core

BENCHMARK_MAIN();
