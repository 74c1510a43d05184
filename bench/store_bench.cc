// The persistent store's cost: index throughput with the store on, per kind,
// against the store off; and the time a new engine takes to reload 100,000
// stored documents, per kind.
//
//   build/bench/store_bench --benchmark_min_time=1x
//
// Documents are 24 words drawn from the shipped dictionary (about 150 bytes).
// Every Index with the store on returns only once its document is on disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vorl/engine.h"
#include "engine/store/codec.h"
#include "engine/store/store.h"
#include "engine/store_worker.h"
#include "hash/murmur.h"

namespace vorl {
namespace {

constexpr int kIndexDocs = 2000;
constexpr int kReloadDocs = 100000;
constexpr int kPartitions = 8;  // the default number of store partitions

const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    std::ifstream in(VORL_DATA_DIR "/dict/dictionary.txt");
    std::string line;
    while (w.size() < 5000 && std::getline(in, line)) {
      const size_t blank = line.find_first_of(" \t");
      if (blank > 0 && blank != std::string::npos) w.push_back(line.substr(0, blank));
    }
    if (w.empty()) w = {"alpha", "beta", "gamma", "delta"};
    return w;
  }();
  return words;
}

std::string MakeText(std::mt19937* rng) {
  const auto& words = Words();
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  std::string text;
  for (int i = 0; i < 24; ++i) text += words[pick(*rng)];
  return text;
}

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorl_store_bench_XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  return tmpl;
}

types::EngineOpts Opts(const std::string& folder, const std::string& kind) {
  types::EngineOpts o;
  o.ZemDict = VORL_DATA_DIR "/dict/dictionary.txt";
  if (!kind.empty()) {
    o.UseStore = true;
    o.StoreFolder = folder;
    o.StoreEngine = kind;
  }
  return o;
}

// Index throughput: kIndexDocs documents from state.range(0) calling
// threads, then Flush (which with the store on also waits for the writes).
// An empty kind is the store off.
void BM_Index(benchmark::State& state, const std::string& kind) {
  const int callers = static_cast<int>(state.range(0));
  std::mt19937 rng(1);
  std::vector<std::string> texts;
  for (int i = 0; i < kIndexDocs; ++i) texts.push_back(MakeText(&rng));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = NewTempDir();
    auto engine = std::make_unique<engine::Engine>();
    engine->Init(Opts(dir + "/index", kind));
    state.ResumeTiming();

    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
      threads.emplace_back([&, t] {
        for (int i = t; i < kIndexDocs; i += callers) {
          types::DocData doc;
          doc.Content = texts[i];
          engine->Index("doc" + std::to_string(i), std::move(doc));
        }
      });
    }
    for (auto& th : threads) th.join();
    engine->Flush();

    state.PauseTiming();
    engine->Close();
    engine.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kIndexDocs);
}

// A folder holding kReloadDocs documents in the partitions of `kind`,
// written straight through the store package, one thread per partition.
std::string PrepareStore(const std::string& kind) {
  const std::string folder = NewTempDir() + "/index";
  std::filesystem::create_directories(folder);
  std::vector<std::vector<int>> ids(kPartitions);
  for (int i = 0; i < kReloadDocs; ++i) {
    ids[hash::Sum32("doc" + std::to_string(i)) % kPartitions].push_back(i);
  }
  std::vector<std::thread> threads;
  for (int p = 0; p < kPartitions; ++p) {
    threads.emplace_back([&, p] {
      std::unique_ptr<store::Store> db;
      if (!store::OpenStore(engine::StorePartitionPath(folder, p), &db, kind).ok()) abort();
      std::mt19937 rng(p);
      for (int i : ids[p]) {
        types::DocData doc;
        doc.Content = MakeText(&rng);
        std::string bytes;
        store::EncodeDocData(doc, &bytes);
        if (!db->Set("doc" + std::to_string(i), bytes).ok()) abort();
      }
      db->Close();
    });
  }
  for (auto& th : threads) th.join();
  return folder;
}

// Reload: the time of Init of a new engine on a folder of kReloadDocs stored
// documents; Init returns once every one of them is indexed again.
void BM_Reload(benchmark::State& state, const std::string& kind) {
  const std::string folder = PrepareStore(kind);
  uint64_t indexed = 0;
  for (auto _ : state) {
    auto engine = std::make_unique<engine::Engine>();
    engine->Init(Opts(folder, kind));
    state.PauseTiming();
    indexed = engine->NumDocsIndexed();
    engine->Close();
    engine.reset();
    state.ResumeTiming();
  }
  if (indexed != kReloadDocs) state.SkipWithError("not every stored document came back");
  state.SetItemsProcessed(state.iterations() * kReloadDocs);
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
}

BENCHMARK_CAPTURE(BM_Index, store_off, std::string())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Index, ldb, std::string("ldb"))->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Index, bg, std::string("bg"))->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Index, bolt, std::string("bolt"))->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reload, ldb, std::string("ldb"))->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reload, bg, std::string("bg"))->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reload, bolt, std::string("bolt"))->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorl

BENCHMARK_MAIN();
