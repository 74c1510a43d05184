// The index of a real corpus, built the way the engine builds it: each
// document cut by the engine's own intake (TEST_BuildDocIndex) and routed to
// one of 8 shard Indexers by the routing hash of its id and text, then one
// forced flush. Reports bytes per posting of the merged index and times the
// lookups of a query list, each query cut by the engine's Tokens() and
// looked up on every shard.
//
// bytes_per_posting = every heap byte the 8 merged Indexers hold for tokens,
// postings and documents (Indexer::TEST_MemoryUsage: the token table's arena
// of texts and short lists, its slots and tags, the long lists with their
// skip tables, the id table, the per-handle arrays, all by capacity), divided
// by the number of (document, token) postings. The add cache is empty after
// the flush; the engine's ranker and store are not part of the index.
//
//   VORL_BENCH_CORPUS   JSON lines {"id": ..., "text": ...}
//                       (default /tmp/vorl-corpus/docs.jsonl)
//   VORL_BENCH_QUERIES  one query per line (default /tmp/vorl-corpus/queries.txt)
//
// Not part of CI (the corpus is generated separately); skipped when the
// corpus file is missing.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/core/indexer.h"
#include "engine/engine_impl.h"
#include "vorl/engine.h"
#include "vorl/options.h"
#include "hash/murmur.h"

namespace vorl {
namespace {

constexpr int kShards = 8;

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

struct CorpusIndex {
  std::unique_ptr<engine::Engine> engine;
  std::vector<std::unique_ptr<core::Indexer>> shards;
  size_t docs = 0;
  size_t postings = 0;
  // Queries cut into tokens; `multi` holds those of two or more tokens.
  std::vector<std::vector<std::string>> queries;
  std::vector<std::vector<std::string>> multi;
};

CorpusIndex* Build() {
  std::ifstream in(EnvOr("VORL_BENCH_CORPUS", "/tmp/vorl-corpus/docs.jsonl"));
  if (!in) return nullptr;
  auto* c = new CorpusIndex;
  types::EngineOpts opts;
  opts.ZemDict = VORL_DICTIONARY_FILE;
  opts.NumShards = 1;
  c->engine = std::make_unique<engine::Engine>();
  c->engine->Init(opts);
  auto indexerOpts = types::DefaultIndexerOpts();
  for (int s = 0; s < kShards; ++s) {
    c->shards.push_back(std::make_unique<core::Indexer>());
    c->shards.back()->Init(*indexerOpts);
  }
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    types::DocData data;
    const std::string id = j.value("id", "");
    data.Content = j.value("text", "");
    auto doc = engine::EngineAccess::Impl(*c->engine).TEST_BuildDocIndex(id, data);
    c->postings += doc->Keywords.size();
    ++c->docs;
    const uint32_t shard = hash::Sum32(id + data.Content) % kShards;
    c->shards[shard]->AddDocToCache(std::move(doc), false);
  }
  for (auto& s : c->shards) s->AddDocToCache(nullptr, true);

  std::ifstream q(EnvOr("VORL_BENCH_QUERIES", "/tmp/vorl-corpus/queries.txt"));
  while (std::getline(q, line)) {
    types::SearchReq req;
    req.Text = line;
    std::vector<std::string> tokens = c->engine->Tokens(req);
    if (tokens.empty()) continue;
    if (tokens.size() >= 2) c->multi.push_back(tokens);
    c->queries.push_back(std::move(tokens));
  }
  return c;
}

CorpusIndex* Corpus() {
  static CorpusIndex* c = Build();
  return c;
}

void BM_Corpus_Memory(benchmark::State& state) {
  CorpusIndex* c = Corpus();
  if (c == nullptr) return state.SkipWithError("no corpus");
  size_t bytes = 0;
  size_t tokens = 0;
  for (auto _ : state) {
    bytes = 0;
    tokens = 0;
    for (const auto& s : c->shards) {
      bytes += s->TEST_MemoryUsage();
      tokens += s->TEST_Tokens().size();
    }
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["docs"] = static_cast<double>(c->docs);
  state.counters["postings"] = static_cast<double>(c->postings);
  state.counters["index_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["bytes_per_posting"] =
      static_cast<double>(bytes) / static_cast<double>(c->postings);
}
BENCHMARK(BM_Corpus_Memory)->Iterations(1);

// Every query of the list on every shard, per iteration.
void RunQueries(benchmark::State& state, const std::vector<std::vector<std::string>>& queries) {
  CorpusIndex* c = Corpus();
  if (c == nullptr) return state.SkipWithError("no corpus");
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& tokens : queries) {
      for (const auto& s : c->shards) {
        core::LookupResult r = s->Lookup(tokens, {}, nullptr, false, nullptr);
        hits += r.numDocs;
        benchmark::DoNotOptimize(r);
      }
    }
  }
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Corpus_LookupAll(benchmark::State& state) { RunQueries(state, Corpus()->queries); }
void BM_Corpus_LookupMultiToken(benchmark::State& state) { RunQueries(state, Corpus()->multi); }
BENCHMARK(BM_Corpus_LookupAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Corpus_LookupMultiToken)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorl

BENCHMARK_MAIN();
