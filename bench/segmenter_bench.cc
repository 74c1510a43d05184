// SegmenterImpl benchmarks: loading the shipped dictionary (parsing its text, or
// mapping its compiled image), and cutting real
// Chinese and mixed Chinese/ASCII text (the Chinese manual pages), side by
// side with the friso segmenter in its packaged default configuration.
//
//   build/bench/segmenter_bench --benchmark_min_time=2
//
// Both segmenters get the same text in the same chunks of about 4 KB (whole
// lines), and the same numbers of bytes are counted, so the bytes_per_second
// columns compare directly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segmenter/dict_checker.h"
#include "segmenter/dict_image.h"
#include "segmenter/segmenter_impl.h"

#ifdef VORL_HAVE_FRISO
extern "C" {
#include <friso.h>
}
#endif

namespace {

using vorl::segmenter::SegmenterImpl;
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

// Copies of the shipped dictionary in a scratch folder: "text/" holds only
// dictionary.txt (every load parses it), "image/" also holds the compiled
// dictionary.img the build made (every load maps it).
std::string ScratchDict(bool image) {
  static const std::string root = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vorl_segbench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "text");
    fs::create_directories(dir / "image");
    fs::copy_file(VORL_DICTIONARY_FILE, dir / "text/dictionary.txt");
    fs::copy_file(VORL_DICTIONARY_FILE, dir / "image/dictionary.txt");
    fs::copy_file(VORL_DICTIONARY_IMAGE, dir / "image/dictionary.img");
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("vorl_segbench_" + std::to_string(::getpid()))); });
    return dir.string();
  }();
  return root + (image ? "/image/dictionary.txt" : "/text/dictionary.txt");
}

const SegmenterImpl& Shipped(bool image = false) {
  static SegmenterImpl* segs[2] = {nullptr, nullptr};
  SegmenterImpl*& seg = segs[image ? 1 : 0];
  if (seg == nullptr) {
    seg = new SegmenterImpl;
    vorl::Status st = seg->LoadDict({ScratchDict(image)});
    if (!st.ok()) std::exit(1);
    if (seg->Dictionary()->IsCompiled() != true) std::exit(1);
  }
  return *seg;
}

// The whole LoadDict, stderr log lines included: parsing the text (and
// compiling it in memory), or mapping and checking the image.
void LoadDict(benchmark::State& state, bool image) {
  const std::string path = ScratchDict(image);
  for (auto _ : state) {
    SegmenterImpl seg;
    vorl::Status s = seg.LoadDict({path});
    if (!s.ok()) state.SkipWithError(s.message().c_str());
    benchmark::DoNotOptimize(seg.Dictionary()->NumTokens());
  }
  const auto* d = Shipped(image).Dictionary();
  state.counters["words"] = static_cast<double>(d->NumTokens());
  state.counters["trie_cells"] = static_cast<double>(d->GetTrie().size());
}
void LoadDict_Shipped(benchmark::State& state) { LoadDict(state, false); }
void LoadDict_Image(benchmark::State& state) { LoadDict(state, true); }
BENCHMARK(LoadDict_Shipped)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(LoadDict_Image)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

// The checks an image passes before it is used: the header alone (hash:0,
// what a load does) or with the body hash as well (hash:1, the tool's).
void ImageCheck(benchmark::State& state) {
  std::ifstream in(VORL_DICTIONARY_IMAGE, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  std::string why;
  for (auto _ : state) {
    if (!vorl::segmenter::CheckDictImage(aligned.data(), bytes.size(),
                                              state.range(0) != 0 ? vorl::segmenter::DictCheck::kAll
                                                                  : vorl::segmenter::DictCheck::kHeader,
                                              &why)) {
      state.SkipWithError(why.c_str());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(ImageCheck)->Arg(0)->Arg(1)->ArgName("hash")->Unit(benchmark::kMillisecond);

// internalSegment = splitTextToWords + segmentWords, the engine's call.
void CutWith(benchmark::State& state, bool image) {
  const SegmenterImpl& seg = Shipped(image);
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
// Cut: the dictionary loaded from text; Cut_Image: mapped from the image.
void Cut(benchmark::State& state) { CutWith(state, false); }
void Cut_Image(benchmark::State& state) { CutWith(state, true); }
BENCHMARK(Cut)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"mixed", "search"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Cut_Image)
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
