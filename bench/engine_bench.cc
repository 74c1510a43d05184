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
// Corpus_*: the documents the console sends for the peer kit's mind-map
//   corpus (VORL_PEER_CORPUS, default /tmp/vorl-corpus; skipped when it is
//   missing):
//   Corpus_Intake: Index of every document, then Flush; cs_per_doc counts
//     the context switches of the whole process (getrusage) per document.
//   Corpus_CutOneThread: the dictionary cut of the same documents on one
//     thread; compare bytes_per_second with Corpus_Intake.
//   Corpus_CutContinued: the same cut as the segmenter workers make it, a
//     sheet's later versions going on from the earlier one's cut (checked
//     equal to the whole cuts first); continued_share = share of documents
//     that went on from the one before.
//   Corpus_Search: the peer kit's query list, each answered as the console
//     does (Search, then a snippet per hit); p50_us/p99_us over the queries,
//     each query's time the median of its passes.
//   Corpus_SearchNoHits: a query whose words are in no document.
//   Corpus_SearchCold/N: each query's search after a disturbance like those
//     the console meets between two queries on a pipe: 0 none (the same query
//     just ran before each), 1 a system call, 2 other work over 2 MB of memory,
//     3 over 64 MB, 4 a sleep of 200 us; search_cpu_p50_us as above.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "console/scanner.h"
#include "console/snippet.h"
#include "base/utf8.h"
#include "engine/engine_impl.h"
#include "vorl/engine.h"
#include "segmenter/segmenter_impl.h"

namespace {

using vorl::engine::Engine;
using vorl::segmenter::SegmenterImpl;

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
const SegmenterImpl& LoadedSegmenter() {
  static const SegmenterImpl* seg = [] {
    auto* s = new SegmenterImpl();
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
  vorl::engine::EngineAccess::Impl(*e).WithZem(LoadedSegmenter());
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
  const SegmenterImpl& seg = LoadedSegmenter();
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
  const SegmenterImpl& seg = LoadedSegmenter();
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

// ---- The peer kit's corpus, as the console indexes it.

std::string PeerCorpusDir() {
  const char* dir = std::getenv("VORL_PEER_CORPUS");
  return dir != nullptr ? dir : "/tmp/vorl-corpus";
}

struct CorpusDoc {
  std::string id;
  std::string text;
};

// The console's documents of the corpus's mind maps, in the console's order;
// empty when the corpus is missing.
const std::vector<CorpusDoc>& CorpusDocs() {
  static const std::vector<CorpusDoc>* docs = [] {
    auto* out = new std::vector<CorpusDoc>();
    const std::string root = PeerCorpusDir() + "/mind";
    if (access(root.c_str(), R_OK) != 0) return out;
    std::ostringstream errors;
    vorl::console::Scanner scanner(static_cast<int64_t>(root.size()), &errors,
                                   [&](const vorl::console::Item& item) { out->push_back({item.fileName, item.buffer}); });
    scanner.PrintFilesName(root);
    return out;
  }();
  return *docs;
}

struct Usage {
  int64_t voluntary = 0, involuntary = 0;
  double cpu_s = 0;
};

Usage ProcessUsage() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_nvcsw, u.ru_nivcsw,
          static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
              static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6};
}

void FeedCorpus(Engine* e, const std::vector<CorpusDoc>& docs) {
  for (const CorpusDoc& d : docs) {
    vorl::types::DocData data;
    data.Content = d.text;
    e->Index(d.id, std::move(data));
  }
}

void IndexCorpus(Engine* e, const std::vector<CorpusDoc>& docs) {
  FeedCorpus(e, docs);
  e->Flush();
}

void Corpus_Intake(benchmark::State& state) {
  const std::vector<CorpusDoc>& docs = CorpusDocs();
  if (docs.empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  int64_t bytes = 0;
  Usage sum;
  double feed_cpu_s = 0, feed_ms = 0, flush_ms = 0;
  for (const CorpusDoc& d : docs) bytes += static_cast<int64_t>(d.text.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Engine> e = DefaultEngine();
    state.ResumeTiming();
    const Usage u0 = ProcessUsage();
    const auto t0 = std::chrono::steady_clock::now();
    FeedCorpus(e.get(), docs);
    const Usage um = ProcessUsage();
    const auto tm = std::chrono::steady_clock::now();
    e->Flush();
    const Usage u1 = ProcessUsage();
    const auto t1 = std::chrono::steady_clock::now();
    sum.voluntary += u1.voluntary - u0.voluntary;
    sum.involuntary += u1.involuntary - u0.involuntary;
    sum.cpu_s += u1.cpu_s - u0.cpu_s;
    feed_cpu_s += um.cpu_s - u0.cpu_s;
    feed_ms += std::chrono::duration<double, std::milli>(tm - t0).count();
    flush_ms += std::chrono::duration<double, std::milli>(t1 - tm).count();
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(docs.size());
  // Involuntary switches grow with whatever else runs on the machine; the
  // voluntary ones are the pipeline's own waits.
  state.counters["cs_per_doc"] = static_cast<double>(sum.voluntary + sum.involuntary) / n;
  state.counters["vcs_per_doc"] = static_cast<double>(sum.voluntary) / n;
  // Processor time of all threads per pass: steadier than the wall time on
  // a busy machine.
  const double passes = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = sum.cpu_s / passes;
  // The two phases: until the last Index call returns, then Flush. Both
  // cores busy means about 2 s of processor time per second of wall time.
  state.counters["feed_ms"] = feed_ms / passes;
  state.counters["flush_ms"] = flush_ms / passes;
  state.counters["feed_cpu_s"] = feed_cpu_s / passes;
  state.counters["flush_cpu_s"] = (sum.cpu_s - feed_cpu_s) / passes;
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
BENCHMARK(Corpus_Intake)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void Corpus_CutOneThread(benchmark::State& state) {
  const std::vector<CorpusDoc>& docs = CorpusDocs();
  if (docs.empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  const SegmenterImpl& seg = LoadedSegmenter();
  int64_t bytes = 0;
  for (const CorpusDoc& d : docs) bytes += static_cast<int64_t>(d.text.size());
  for (auto _ : state) {
    for (const CorpusDoc& d : docs) benchmark::DoNotOptimize(seg.internalSegment(d.text, false));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
BENCHMARK(Corpus_CutOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The cut the segmenter workers make: each text cut with CutEnds and one
// memo, so a sheet's later versions go on from the cut of the earlier one.
// Checks first that every document's ends equal those of its whole cut.
void Corpus_CutContinued(benchmark::State& state) {
  const std::vector<CorpusDoc>& docs = CorpusDocs();
  if (docs.empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  const SegmenterImpl& seg = LoadedSegmenter();
  int64_t bytes = 0;
  for (const CorpusDoc& d : docs) bytes += static_cast<int64_t>(d.text.size());
  vorl::segmenter::CutMemo memo;
  std::vector<int64_t> whole;
  int64_t mismatches = 0, continued = 0;
  for (const CorpusDoc& d : docs) {
    const std::span<const int64_t> ends = seg.CutEnds(d.text, false, &memo);
    whole.clear();
    for (const auto& s : seg.internalSegment(d.text, false)) whole.push_back(s.End());
    if (!std::equal(ends.begin(), ends.end(), whole.begin(), whole.end())) ++mismatches;
    if (memo.ReusedPieces() > 0) ++continued;
  }
  if (mismatches > 0) return state.SkipWithError("a continued cut differs from the whole cut");
  for (auto _ : state) {
    memo.Clear();
    for (const CorpusDoc& d : docs) benchmark::DoNotOptimize(seg.CutEnds(d.text, false, &memo).data());
  }
  state.counters["continued_share"] = static_cast<double>(continued) / static_cast<double>(docs.size());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
BENCHMARK(Corpus_CutContinued)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

Engine* CorpusEngine() {
  static Engine* e = [] {
    Engine* engine = DefaultEngine().release();
    IndexCorpus(engine, CorpusDocs());
    return engine;
  }();
  return e;
}

std::vector<std::string> PeerQueries() {
  std::vector<std::string> out;
  std::ifstream in(PeerCorpusDir() + "/queries.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Processor time of the calling thread.
double ThreadCpuUs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Each query's median over its passes, then the median and the 99th
// percentile over the queries.
std::pair<double, double> Percentiles(std::vector<std::vector<double>>& times) {
  std::vector<double> per_query;
  for (std::vector<double>& v : times) {
    std::sort(v.begin(), v.end());
    per_query.push_back(v[v.size() / 2]);
  }
  std::sort(per_query.begin(), per_query.end());
  return std::make_pair(per_query[per_query.size() / 2],
                        per_query[static_cast<size_t>(0.99 * static_cast<double>(per_query.size() - 1))]);
}

// The time of a console answer's search alone: wall, and processor time of
// the calling thread.
struct SearchTime {
  double wall_us = 0;
  double cpu_us = 0;
};

// One console answer: the search and every hit's line, into `out`. Adds the
// time of the search alone to *search when given; without snippets only the
// hits' ids are written.
size_t Answer(Engine* e, const std::string& query, std::string* out, SearchTime* search = nullptr,
              bool with_snippets = true) {
  vorl::types::SearchReq req;
  req.Text = query;
  const double c0 = search != nullptr ? ThreadCpuUs() : 0;
  const auto t0 = std::chrono::steady_clock::now();
  vorl::types::SearchResp resp = e->Search(std::move(req));
  if (search != nullptr) {
    search->wall_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    search->cpu_us += ThreadCpuUs() - c0;
  }
  out->clear();
  size_t hits = 0;
  if (const auto* docs = std::get_if<vorl::types::ScoredDocs>(&resp.Docs)) {
    for (const vorl::types::ScoredDoc& d : *docs) {
      out->append(">").append(d.DocId).append(" : ");
      if (with_snippets) {
        vorl::console::AppendSnippet(d.Content.get(), query, out);
        out->push_back('\n');
      }
      ++hits;
    }
  }
  return hits;
}

void Corpus_Search(benchmark::State& state) {
  if (CorpusDocs().empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  Engine* e = CorpusEngine();
  const std::vector<std::string> queries = PeerQueries();
  if (queries.empty()) return state.SkipWithError("no queries.txt");
  std::vector<std::vector<double>> us(queries.size()), search_us(queries.size()), cpu_us(queries.size()),
      search_cpu_us(queries.size());
  std::string out;
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t q = 0; q < queries.size(); ++q) {
      SearchTime search;
      const double c0 = ThreadCpuUs();
      const auto t0 = std::chrono::steady_clock::now();
      hits += Answer(e, queries[q], &out, &search);
      us[q].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      cpu_us[q].push_back(ThreadCpuUs() - c0);
      search_us[q].push_back(search.wall_us);
      search_cpu_us[q].push_back(search.cpu_us);
    }
  }
  const auto [p50, p99] = Percentiles(us);
  const auto [search_p50, search_p99] = Percentiles(search_us);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  // The engine's part: Search alone, without the snippets.
  state.counters["search_p50_us"] = search_p50;
  state.counters["search_p99_us"] = search_p99;
  // The answer's processor time on the calling thread: steadier than the
  // wall on a busy machine. (A query with many hits hands half the shards
  // to the workers, whose time is not in it.)
  // The same for the search alone: a median query's shards all run on the
  // calling thread, so on a busy machine this is its steady figure.
  const auto [search_cpu_p50, search_cpu_p99] = Percentiles(search_cpu_us);
  state.counters["search_cpu_p50_us"] = search_cpu_p50;
  state.counters["search_cpu_p99_us"] = search_cpu_p99;
  const auto [cpu_p50, cpu_p99] = Percentiles(cpu_us);
  state.counters["thread_cpu_p50_us"] = cpu_p50;
  state.counters["thread_cpu_p99_us"] = cpu_p99;
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(Corpus_Search)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void Corpus_SearchCold(benchmark::State& state) {
  if (CorpusDocs().empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  Engine* e = CorpusEngine();
  const std::vector<std::string> queries = PeerQueries();
  if (queries.empty()) return state.SkipWithError("no queries.txt");
  const int kind = static_cast<int>(state.range(0));
  std::vector<char> other(kind == 3 ? 64 << 20 : 2 << 20, 1);
  auto disturb = [&](const std::string& query, std::string* out) {
    Answer(e, query, out);
    switch (kind) {
      case 0:
        break;
      case 1:
        benchmark::DoNotOptimize(syscall(SYS_getppid));
        break;
      case 2:
      case 3:
        for (size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<char>(other[i] + 1);
        benchmark::ClobberMemory();
        break;
      case 4: {
        const timespec pause = {0, 200 * 1000};
        nanosleep(&pause, nullptr);
        break;
      }
    }
  };
  std::vector<std::vector<double>> search_cpu_us(queries.size()), cpu_us(queries.size());
  std::string out;
  for (auto _ : state) {
    for (size_t q = 0; q < queries.size(); ++q) {
      disturb(queries[q], &out);
      SearchTime search;
      const double c0 = ThreadCpuUs();
      Answer(e, queries[q], &out, &search);
      cpu_us[q].push_back(ThreadCpuUs() - c0);
      search_cpu_us[q].push_back(search.cpu_us);
    }
  }
  state.counters["search_cpu_p50_us"] = Percentiles(search_cpu_us).first;
  state.counters["thread_cpu_p50_us"] = Percentiles(cpu_us).first;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(Corpus_SearchCold)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// A fixed amount of work for instruction counts, which stay steady on a busy
// machine where times do not: `perf stat -e instructions:u` over
// --benchmark_filter=Corpus_Ready (building the index alone) and over
// Corpus_SearchPass / Corpus_AnswerPass (the same, then ten passes over the
// query list: the search alone / with snippets); the difference divided by
// 10 x the number of queries is one query's instructions.
void Corpus_Ready(benchmark::State& state) {
  if (CorpusDocs().empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  for (auto _ : state) benchmark::DoNotOptimize(CorpusEngine());
}
BENCHMARK(Corpus_Ready)->Iterations(1)->Unit(benchmark::kMillisecond);

void CorpusPass(benchmark::State& state, bool with_snippets) {
  if (CorpusDocs().empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  Engine* e = CorpusEngine();
  const std::vector<std::string> queries = PeerQueries();
  std::string out;
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& q : queries) hits += Answer(e, q, &out, nullptr, with_snippets);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
void Corpus_SearchPass(benchmark::State& state) { CorpusPass(state, false); }
void Corpus_AnswerPass(benchmark::State& state) { CorpusPass(state, true); }
BENCHMARK(Corpus_SearchPass)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(Corpus_AnswerPass)->Iterations(10)->Unit(benchmark::kMillisecond);

void Corpus_SearchNoHits(benchmark::State& state) {
  if (CorpusDocs().empty()) return state.SkipWithError("no corpus (VORL_PEER_CORPUS)");
  Engine* e = CorpusEngine();
  std::string out;
  size_t hits = 0;
  for (auto _ : state) hits += Answer(e, "qqxqzzv", &out);
  if (hits != 0) state.SkipWithError("the no-hit query has hits");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Corpus_SearchNoHits)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
