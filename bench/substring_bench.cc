// Substring mode beside the default mode on the peer kit's corpus: intake,
// index memory, query latency, and the substring hits checked against a
// scan of the documents.
//
//   build/bench/substring_bench [--docs FILE] [--queries FILE] [--rounds N]
//                               [--passes N] [--only default|substring [--dump FILE]]
//                               [--batch N]
//
// Defaults: $VORL_PEER_CORPUS/docs.jsonl and queries.txt (VORL_PEER_CORPUS
// defaults to /tmp/vorl-corpus, made by ../shared/peers/make_corpus.sh).
// Each document is indexed once under its own id, as the peer kit's library
// row does. Every round builds one engine per mode, default first, then
// substring, each in a child process of its own so that one engine's heap
// does not count for the other's; rounds alternate the two. Per engine:
//   intake_cpu_s   processor time of the whole process from the first Index
//                  to the return of Flush (all threads)
//   intake_wall_s  the same in wall time
//   rss_mb         growth of resident memory over the build (after a heap
//                  trim), the stored texts included
//   index_mb       heap bytes of the shards' postings (word and trigram
//                  lists, ids, per-document data)
//   p50_us/p99_us  Search of the query list: each query's time is the
//                  median of its passes (--passes, default 5); the
//                  percentiles are over the list
//   cpu_p50_us/cpu_p99_us  the same in processor time of the calling
//                  thread, which serves every shard of a query with few
//                  hits (a query with many hands half the shards to the
//                  workers, whose time it leaves out); steadier than wall
//                  time on a busy machine
//   hits           hits summed over the list
// Substring runs also count the queries whose hit set differs from the
// scan's (`mismatch`, must be 0). The last lines give the medians over the
// rounds and the ratios substring / default. --only runs one mode (for a
// profiler), in this process; --dump then writes each query's processor
// time and hits to FILE, a line per query (tab-separated).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "engine/core/indexer.h"
#include "engine/core/substring.h"
#include "engine/engine_impl.h"
#include "vorl/engine.h"

namespace {

using vorl::engine::Engine;

struct Doc {
  std::string id;
  std::string text;
};

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "substring_bench: %s\n", msg.c_str());
  std::exit(1);
}

// The JSON string at s[i] == '"'; returns the index after it.
size_t ReadJsonString(const std::string& s, size_t i, std::string* out) {
  out->clear();
  if (i >= s.size() || s[i] != '"') Die("expected a JSON string");
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= s.size()) break;
    switch (s[i]) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'u': {
        auto hex4 = [&](size_t at) { return static_cast<char32_t>(std::stoul(s.substr(at, 4), nullptr, 16)); };
        char32_t cp = hex4(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && s.compare(i + 1, 2, "\\u") == 0) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(i + 3) - 0xDC00);
          i += 6;
        }
        vorl::base::AppendRune(out, cp);
        break;
      }
      default: out->push_back(s[i]);
    }
  }
  Die("unterminated JSON string");
}

std::vector<Doc> LoadDocs(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::vector<Doc> docs;
  std::string line, key;
  while (std::getline(in, line)) {
    Doc d;
    size_t i = line.find('"');
    while (i != std::string::npos && i < line.size()) {
      i = ReadJsonString(line, i, &key);
      i = line.find(':', i) + 1;
      while (line[i] == ' ') ++i;
      i = ReadJsonString(line, i, key == "id" ? &d.id : &d.text);
      i = line.find('"', i);
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

std::vector<std::string> LoadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Figures {
  double intakeCpu = 0, intakeWall = 0, rssMb = 0, indexMb = 0, p50 = 0, p99 = 0, cpuP50 = 0, cpuP99 = 0;
  long hits = 0, mismatch = 0;
};

// One engine of the given mode, built and queried. Runs in a child.
int passes = 5;
std::string dumpPath;
// --batch N: a Flush after every N documents (0: one at the end), as a
// tree that grows while it is served merges in batches.
size_t batch = 0;

Figures Run(bool substring, const std::vector<Doc>& docs, const std::vector<std::string>& queries,
            const std::vector<std::set<std::string>>& scan, const std::string& dict) {
  Figures f;
  Engine engine;
  vorl::types::EngineOpts opts;
  opts.ZemDict = dict;
  opts.Substring = substring;
  engine.Init(opts);
  malloc_trim(0);
  const long rss0 = RssKb();
  const double cpu0 = CpuSeconds(), wall0 = Now();
  size_t indexed = 0;
  for (const Doc& d : docs) {
    vorl::types::DocData data;
    data.Content = d.text;
    engine.Index(d.id, std::move(data));
    if (batch > 0 && ++indexed % batch == 0) engine.Flush();
  }
  engine.Flush();
  f.intakeCpu = CpuSeconds() - cpu0;
  f.intakeWall = Now() - wall0;
  malloc_trim(0);
  f.rssMb = static_cast<double>(RssKb() - rss0) / 1024;
  if (std::getenv("VORL_BENCH_MALLINFO") != nullptr) {
    const struct mallinfo2 mi = mallinfo2();
    std::fprintf(stderr, "mallinfo: arena=%zu hblkhd=%zu uordblks=%zu fordblks=%zu keepcost=%zu\n", mi.arena,
                 mi.hblkhd, mi.uordblks, mi.fordblks, mi.keepcost);
  }
  f.indexMb = static_cast<double>(vorl::engine::EngineAccess::Impl(engine).TEST_IndexMemoryUsage()) / (1 << 20);

  std::vector<double> times, cpuTimes;
  for (size_t q = 0; q < queries.size(); ++q) {
    vorl::types::SearchReq r;
    r.Text = queries[q];
    std::vector<double> wall, cpu;
    for (int pass = 0; pass < passes; ++pass) {
      const double t0 = Now(), c0 = ThreadCpuMicros();
      vorl::types::SearchDoc resp = engine.SearchDoc(r);
      cpu.push_back(ThreadCpuMicros() - c0);
      wall.push_back((Now() - t0) * 1e6);
      if (pass == 0) {
        f.hits += static_cast<long>(resp.Docs.size());
        if (substring) {
          std::set<std::string> got;
          for (const auto& d : resp.Docs) got.insert(d.DocId);
          if (got != scan[q] || got.size() != resp.Docs.size()) ++f.mismatch;
        }
      }
    }
    times.push_back(Percentile(wall, 0.5));
    cpuTimes.push_back(Percentile(cpu, 0.5));
  }
  if (!dumpPath.empty()) {
    std::ofstream dump(dumpPath);
    for (size_t q = 0; q < queries.size(); ++q) dump << queries[q] << '\t' << cpuTimes[q] << '\n';
  }
  f.p50 = Percentile(times, 0.5);
  f.p99 = Percentile(times, 0.99);
  f.cpuP50 = Percentile(cpuTimes, 0.5);
  f.cpuP99 = Percentile(cpuTimes, 0.99);
  return f;
}

Figures RunInChild(bool substring, const std::vector<Doc>& docs, const std::vector<std::string>& queries,
                   const std::vector<std::set<std::string>>& scan, const std::string& dict) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    close(fds[0]);
    const Figures f = Run(substring, docs, queries, scan, dict);
    if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) Die("child failed");
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

void Print(const char* mode, const Figures& f) {
  std::printf(
      "%-10s intake_cpu_s=%.3f intake_wall_s=%.3f rss_mb=%.1f index_mb=%.2f p50_us=%.1f p99_us=%.0f "
      "cpu_p50_us=%.1f cpu_p99_us=%.0f hits=%ld",
      mode, f.intakeCpu, f.intakeWall, f.rssMb, f.indexMb, f.p50, f.p99, f.cpuP50, f.cpuP99, f.hits);
  if (std::string(mode).find("substring") != std::string::npos) std::printf(" mismatch=%ld", f.mismatch);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VORL_PEER_CORPUS");
  const std::string corpus = env != nullptr ? env : "/tmp/vorl-corpus";
  std::string docsPath = corpus + "/docs.jsonl", queriesPath = corpus + "/queries.txt";
  std::string dict = VORL_DICTIONARY_FILE;
  int rounds = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--docs") docsPath = argv[i + 1];
    else if (a == "--queries") queriesPath = argv[i + 1];
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (a == "--dict") dict = argv[i + 1];
    else if (a == "--passes") passes = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--dump") dumpPath = argv[i + 1];
    else if (a == "--batch") batch = static_cast<size_t>(std::atol(argv[i + 1]));
    else Die("unknown argument " + a);
  }
  const std::vector<Doc> docs = LoadDocs(docsPath);
  const std::vector<std::string> queries = LoadLines(queriesPath);
  // The scan: every document whose text holds every term.
  std::vector<std::set<std::string>> scan(queries.size());
  std::vector<std::string> lowered;
  for (const Doc& d : docs) lowered.push_back(vorl::core::LowerAscii(d.text));
  long scanHits = 0;
  for (size_t q = 0; q < queries.size(); ++q) {
    const std::vector<std::string> terms = vorl::core::SubstringTerms(queries[q]);
    for (size_t i = 0; i < docs.size() && !terms.empty(); ++i) {
      bool all = true;
      for (const std::string& t : terms) all = all && lowered[i].find(t) != std::string::npos;
      if (all) scan[q].insert(docs[i].id);
    }
    scanHits += static_cast<long>(scan[q].size());
  }
  std::printf("docs=%zu queries=%zu scan_hits=%ld\n", docs.size(), queries.size(), scanHits);
  if (!only.empty()) {
    if (only != "default" && only != "substring") Die("--only takes default or substring");
    Print(only.c_str(), Run(only == "substring", docs, queries, scan, dict));
    return 0;
  }
  std::vector<Figures> def, sub;
  for (int r = 0; r < rounds; ++r) {
    def.push_back(RunInChild(false, docs, queries, scan, dict));
    Print("default", def.back());
    sub.push_back(RunInChild(true, docs, queries, scan, dict));
    Print("substring", sub.back());
  }
  auto median = [](const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(f.*field);
    return Percentile(v, 0.5);
  };
  Figures md, ms;
  for (double Figures::*field : {&Figures::intakeCpu, &Figures::intakeWall, &Figures::rssMb, &Figures::indexMb,
                                 &Figures::p50, &Figures::p99, &Figures::cpuP50, &Figures::cpuP99}) {
    md.*field = median(def, field);
    ms.*field = median(sub, field);
  }
  md.hits = def.back().hits;
  ms.hits = sub.back().hits;
  for (const Figures& f : sub) ms.mismatch = std::max(ms.mismatch, f.mismatch);
  std::printf("--- medians over %d rounds\n", rounds);
  Print("default", md);
  Print("substring", ms);
  std::printf("ratio      intake_cpu=%.2f rss=%.2f index=%.2f p50=%.2f p99=%.2f cpu_p50=%.2f cpu_p99=%.2f\n",
              ms.intakeCpu / md.intakeCpu, ms.rssMb / md.rssMb, ms.indexMb / md.indexMb, ms.p50 / md.p50,
              ms.p99 / md.p99, ms.cpuP50 / md.cpuP50, ms.cpuP99 / md.cpuP99);
  return 0;
}
