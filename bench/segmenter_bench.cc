// Segmenter benchmarks: loading the shipped dictionary, and cutting real
// Chinese and mixed Chinese/ASCII text (the Chinese manual pages), side by
// side with the friso segmenter in its packaged default configuration.
//
//   build/bench/segmenter_bench --benchmark_min_time=2
//
// Both segmenters get the same text in the same chunks of about 4 KB (whole
// lines), and the same numbers of bytes are counted, so the bytes_per_second
// columns compare directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segmenter/segmenter.h"

#ifdef VORL_HAVE_FRISO
extern "C" {
#include <friso.h>
}
#endif

namespace {

using vorl::segmenter::Segmenter;
using vorl::segmenter::SegmentList;

std::vector<std::string> LoadChunks(const char* name) {
  const std::string path = std::string(VORL_CORPUS_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing corpus %s (build the segmenter_corpus target)\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> chunks(1);
  std::string line;
  while (std::getline(in, line)) {
    if (chunks.back().size() + line.size() > 4096) chunks.emplace_back();
    chunks.back() += line;
    chunks.back() += '\n';
  }
  return chunks;
}

const std::vector<std::string>& Corpus(int which) {
  static const std::vector<std::string> zh = LoadChunks("zh_text.txt");
  static const std::vector<std::string> mixed = LoadChunks("mixed_text.txt");
  return which == 0 ? zh : mixed;
}

int64_t Bytes(const std::vector<std::string>& chunks) {
  int64_t n = 0;
  for (const std::string& c : chunks) n += static_cast<int64_t>(c.size());
  return n;
}

const Segmenter& Shipped() {
  static const Segmenter* seg = [] {
    auto* s = new Segmenter;
    vorl::Status st = s->LoadDict({VORL_DICTIONARY_FILE});
    if (!st.ok()) std::exit(1);
    return s;
  }();
  return *seg;
}

void LoadDict_Shipped(benchmark::State& state) {
  for (auto _ : state) {
    Segmenter seg;
    vorl::Status s = seg.LoadDict({VORL_DICTIONARY_FILE});
    if (!s.ok()) state.SkipWithError(s.message().c_str());
    benchmark::DoNotOptimize(seg.Dictionary()->NumTokens());
  }
  const auto* d = Shipped().Dictionary();
  state.counters["words"] = static_cast<double>(d->NumTokens());
  state.counters["trie_nodes"] = static_cast<double>(d->GetTrie().NumNodes());
  state.counters["trie_MB"] = static_cast<double>(d->GetTrie().MemoryBytes()) / 1e6;
}
BENCHMARK(LoadDict_Shipped)->Unit(benchmark::kMillisecond)->Iterations(5);

// internalSegment = splitTextToWords + segmentWords, the engine's call.
void Cut(benchmark::State& state) {
  const Segmenter& seg = Shipped();
  const auto& chunks = Corpus(static_cast<int>(state.range(0)));
  if (Bytes(chunks) == 0) return state.SkipWithError("empty corpus: is manpages-zh installed?");
  const bool search = state.range(1) != 0;
  size_t words = 0;
  for (auto _ : state) {
    for (const std::string& c : chunks) {
      SegmentList segs = seg.internalSegment(c, search);
      words += segs.size();
      benchmark::DoNotOptimize(segs);
    }
  }
  state.SetBytesProcessed(state.iterations() * Bytes(chunks));
  state.counters["words_per_KB"] =
      static_cast<double>(words) / state.iterations() / (Bytes(chunks) / 1024.0);
}
BENCHMARK(Cut)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"mixed", "search"})
    ->Unit(benchmark::kMillisecond);

#ifdef VORL_HAVE_FRISO
struct Friso {
  friso_t friso = friso_new();
  friso_config_t config = friso_new_config();
  Friso() {
    if (friso_init_from_ifile(friso, config, const_cast<char*>(VORL_FRISO_INI)) != 1) {
      std::fprintf(stderr, "friso: cannot load %s\n", VORL_FRISO_INI);
      std::exit(1);
    }
  }
};

void Friso_Cut(benchmark::State& state) {
  static Friso* f = new Friso;
  const auto& chunks = Corpus(static_cast<int>(state.range(0)));
  if (Bytes(chunks) == 0) return state.SkipWithError("empty corpus: is manpages-zh installed?");
  friso_task_t task = friso_new_task();
  size_t words = 0;
  for (auto _ : state) {
    for (const std::string& c : chunks) {
      friso_set_text(task, const_cast<char*>(c.c_str()));
      while (f->config->next_token(f->friso, f->config, task) != nullptr) ++words;
    }
  }
  friso_free_task(task);
  state.SetBytesProcessed(state.iterations() * Bytes(chunks));
  state.counters["words_per_KB"] =
      static_cast<double>(words) / state.iterations() / (Bytes(chunks) / 1024.0);
}
BENCHMARK(Friso_Cut)->Arg(0)->Arg(1)->ArgName("mixed")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
