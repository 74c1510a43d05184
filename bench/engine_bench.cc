// Engine benchmarks on real Chinese text (the Chinese manual pages, the same
// corpus as the segmenter benchmarks) with the shipped dictionary and
// default options.
//
//   build/bench/engine_bench
//
// Intake_*: the whole pipeline (Index of every document, then Flush) against
//   a single-thread dictionary cut of the same documents; compare their
//   bytes_per_second.
// Search/*: an index of 100,000 documents; a frequent and a rare word, 1, 2
//   and 4 searching threads; p50_us/p99_us are per-thread latency
//   percentiles averaged over the threads.
// Idle: resident memory an initialised engine adds beyond the dictionary,
//   and processor time it uses over one idle second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "engine/engine.h"
#include "segmenter/segmenter.h"

namespace {

using vorl::engine::Engine;
using vorl::segmenter::Segmenter;

// Documents of about 200 bytes of whole lines, like mind-map topics.
std::vector<std::string> LoadDocs() {
  const std::string path = std::string(VORL_CORPUS_DIR) + "/zh_text.txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing corpus %s (build the segmenter_corpus target)\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> docs(1);
  std::string line;
  while (std::getline(in, line)) {
    if (docs.back().size() + line.size() > 200) docs.emplace_back();
    docs.back() += line;
    docs.back() += '\n';
  }
  return docs;
}

const std::vector<std::string>& Docs() {
  static const std::vector<std::string> docs = LoadDocs();
  return docs;
}

int64_t Bytes(const std::vector<std::string>& docs) {
  int64_t n = 0;
  for (const std::string& d : docs) n += static_cast<int64_t>(d.size());
  return n;
}

// The shipped dictionary, loaded once; engines share it through WithZem.
const Segmenter& LoadedSegmenter() {
  static const Segmenter* seg = [] {
    auto* s = new Segmenter();
    vorl::Status st = s->LoadDict({std::string(VORL_DICTIONARY_FILE)});
    if (!st.ok()) {
      std::fprintf(stderr, "dictionary: %s\n", st.message().c_str());
      std::exit(1);
    }
    return s;
  }();
  return *seg;
}

std::unique_ptr<Engine> DefaultEngine() {
  auto e = std::make_unique<Engine>();
  e->WithZem(LoadedSegmenter());
  e->Init(vorl::types::EngineOpts{});
  return e;
}

// ---- Intake.

void Intake_Pipeline(benchmark::State& state) {
  const std::vector<std::string>& docs = Docs();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Engine> e = DefaultEngine();
    state.ResumeTiming();
    for (size_t i = 0; i < docs.size(); ++i) {
      vorl::types::DocData d;
      d.Content = docs[i];
      e->Index("doc" + std::to_string(i), std::move(d));
    }
    e->Flush();
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(docs));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
BENCHMARK(Intake_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void Intake_SegmentOnlyOneThread(benchmark::State& state) {
  const std::vector<std::string>& docs = Docs();
  const Segmenter& seg = LoadedSegmenter();
  for (auto _ : state) {
    for (const std::string& d : docs) benchmark::DoNotOptimize(seg.internalSegment(d, false));
  }
  state.SetBytesProcessed(state.iterations() * Bytes(docs));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
BENCHMARK(Intake_SegmentOnlyOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// ---- Search.

constexpr int kIndexDocs = 100000;

struct SearchIndex {
  std::unique_ptr<Engine> engine;
  std::string frequent;  // word in the most documents
  std::string rare;      // word in about ten documents
  int frequent_docs = 0, rare_docs = 0;
};

// Han words of two or more characters, with their document counts.
std::map<std::string, int> DocumentFrequencies(const std::vector<std::string>& docs) {
  const Segmenter& seg = LoadedSegmenter();
  std::map<std::string, int> df;
  for (const std::string& d : docs) {
    std::map<std::string, bool> seen;
    for (const auto& s : seg.internalSegment(d, false)) {
      std::string w = s.Token().Text();
      if (vorl::base::RuneCount(w) < 2 || !vorl::base::IsHan(vorl::base::DecodeRune(w, 0).code)) continue;
      seen[w] = true;
    }
    for (const auto& [w, _] : seen) ++df[w];
  }
  return df;
}

const SearchIndex& Index100k() {
  static const SearchIndex* index = [] {
    auto* s = new SearchIndex();
    const std::vector<std::string>& docs = Docs();
    s->engine = DefaultEngine();
    for (int i = 0; i < kIndexDocs; ++i) {
      vorl::types::DocData d;
      d.Content = docs[static_cast<size_t>(i) % docs.size()];
      s->engine->Index("doc" + std::to_string(i), std::move(d));
    }
    s->engine->Flush();
    // Each corpus document appears kIndexDocs / docs.size() times or once more.
    std::map<std::string, int> df = DocumentFrequencies(docs);
    int best = 0;
    for (const auto& [w, n] : df) {
      if (n > best) best = n, s->frequent = w;
    }
    int rare_gap = 1 << 30;
    const int copies = std::max<int>(1, kIndexDocs / static_cast<int>(docs.size()));
    for (const auto& [w, n] : df) {
      const int gap = std::abs(n * copies - 10);
      if (gap < rare_gap) rare_gap = gap, s->rare = w;
    }
    return s;
  }();
  return *index;
}

void Search(benchmark::State& state) {
  const SearchIndex& index = Index100k();
  const bool frequent = state.range(0) == 0;
  vorl::types::SearchReq req;
  req.Text = frequent ? index.frequent : index.rare;
  std::vector<double> us;
  int64_t hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    vorl::types::SearchResp r = index.engine->Search(req);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    hits = r.NumDocs;
  }
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us.empty() ? 0.0 : us[static_cast<size_t>(p * (us.size() - 1))]; };
  state.counters["p50_us"] = benchmark::Counter(pct(0.5), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(pct(0.99), benchmark::Counter::kAvgThreads);
  state.counters["hits"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(frequent ? "frequent" : "rare");
}
BENCHMARK(Search)->Arg(0)->Arg(1)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->MinTime(2)
    ->Unit(benchmark::kMicrosecond);

// ---- Idle cost.

int64_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Idle(benchmark::State& state) {
  LoadedSegmenter();
  for (auto _ : state) {
    const int64_t before = ResidentBytes();
    std::unique_ptr<Engine> e = DefaultEngine();
    const int64_t after = ResidentBytes();
    const double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu1 = CpuSeconds();
    state.counters["engine_rss_kb"] = static_cast<double>(after - before) / 1024;
    state.counters["idle_cpu_ms_per_s"] = (cpu1 - cpu0) * 1000;
  }
}
BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
