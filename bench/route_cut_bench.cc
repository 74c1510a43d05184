// Route cut throughput on real Chinese text: Cut with the HMM flag off (the
// dictionary cut) and on (word graph, route and HMM), CutSearch and CutAll,
// in bytes per second over the corpus cut line by line as queries are; and
// the time to load the built-in HMM tables.
//
// Corpus: --corpus=FILE (UTF-8 text), else $VORL_BENCH_CORPUS, else the
// Chinese text of the manpages-zh package that the build extracts for the
// segmenter benchmarks (tools/extract_zh_text). Cut line by line; only the
// first 1 MiB is used, to keep runs short.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segmenter/hmm/hmm_seg.h"
#include "segmenter/segmenter_impl.h"

namespace {

constexpr size_t kMaxCorpus = 1 << 20;

std::string g_corpus_path;

std::string LoadCorpusText() {
  std::string path = g_corpus_path;
  if (path.empty()) {
    const char* env = std::getenv("VORL_BENCH_CORPUS");
    path = env != nullptr ? env : VORL_CORPUS_FILE;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in || ss.str().empty()) {
    std::fprintf(stderr, "route_cut_bench: no corpus at %s (build the segmenter_corpus target)\n",
                 path.c_str());
    std::exit(1);
  }
  return ss.str();
}

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    const std::string text = LoadCorpusText();
    std::vector<std::string> out;
    size_t total = 0;
    size_t from = 0;
    while (from < text.size() && total < kMaxCorpus) {
      size_t nl = text.find('\n', from);
      if (nl == std::string::npos) nl = text.size();
      if (nl > from) {
        out.push_back(text.substr(from, nl - from));
        total += nl - from;
      }
      from = nl + 1;
    }
    return out;
  }();
  return lines;
}

int64_t LineBytes() {
  int64_t n = 0;
  for (const auto& l : Lines()) n += static_cast<int64_t>(l.size());
  return n;
}

const vorl::segmenter::SegmenterImpl& Seg() {
  static const vorl::segmenter::SegmenterImpl seg = [] {
    vorl::segmenter::SegmenterImpl s;
    const vorl::Status st = s.LoadDict({VORL_DICTIONARY_FILE});
    if (!st.ok()) {
      std::fprintf(stderr, "route_cut_bench: %s\n", st.message().c_str());
      std::exit(1);
    }
    return s;
  }();
  return seg;
}

template <typename Fn>
void RunOverCorpus(benchmark::State& state, Fn&& cut) {
  const auto& lines = Lines();
  Seg();
  size_t words = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto w = cut(line);
      words += w.size();
      benchmark::DoNotOptimize(w);
    }
  }
  state.SetBytesProcessed(state.iterations() * LineBytes());
  state.counters["words/line"] =
      static_cast<double>(words) / static_cast<double>(state.iterations() * lines.size());
}

void Cut_HmmOff(benchmark::State& state) {
  RunOverCorpus(state, [](const std::string& s) { return Seg().Cut(s, {false}); });
}
BENCHMARK(Cut_HmmOff)->Unit(benchmark::kMillisecond);

void Cut_HmmOn(benchmark::State& state) {
  RunOverCorpus(state, [](const std::string& s) { return Seg().Cut(s, {true}); });
}
BENCHMARK(Cut_HmmOn)->Unit(benchmark::kMillisecond);

void CutSearch_HmmOff(benchmark::State& state) {
  RunOverCorpus(state, [](const std::string& s) { return Seg().CutSearch(s, {false}); });
}
BENCHMARK(CutSearch_HmmOff)->Unit(benchmark::kMillisecond);

void CutSearch_HmmOn(benchmark::State& state) {
  RunOverCorpus(state, [](const std::string& s) { return Seg().CutSearch(s, {true}); });
}
BENCHMARK(CutSearch_HmmOn)->Unit(benchmark::kMillisecond);

void CutAll(benchmark::State& state) {
  RunOverCorpus(state, [](const std::string& s) { return Seg().CutAll(s); });
}
BENCHMARK(CutAll)->Unit(benchmark::kMillisecond);

// The HMM cutter alone, on every line.
void HmmCut(benchmark::State& state) {
  RunOverCorpus(state, [](const std::string& s) { return vorl::hmm::Cut(s); });
}
BENCHMARK(HmmCut)->Unit(benchmark::kMillisecond);

// Building the built-in emission tables, as program start does once.
void HmmLoadModel_BuiltIn(benchmark::State& state) {
  for (auto _ : state) vorl::hmm::LoadModel();
}
BENCHMARK(HmmLoadModel_BuiltIn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      g_corpus_path = argv[i] + 9;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
