// SegmenterImpl-only baseline for the console figures: scans a mind-map tree
// exactly as vorl does, then cuts every document text with the dictionary
// cut on N threads, without indexing. Prints one line of figures:
//   docs=<n> text_bytes=<indexed text> segments=<n> load_s=<dictionary load>
//   scan_s=<walk+parse> segment_s=<cut> threads=<N>
//
// Usage: console_baseline ROOT DICTIONARY [THREADS=2]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/scanner.h"
#include "segmenter/segmenter_impl.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOT DICTIONARY [THREADS]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int threads = argc > 3 ? std::atoi(argv[3]) : 2;

  using Clock = std::chrono::steady_clock;
  auto tl = Clock::now();
  vorl::segmenter::SegmenterImpl seg;
  vorl::Status st = seg.LoadDict({std::string(argv[2])});
  if (!st.ok()) {
    std::fprintf(stderr, "dictionary: %s\n", st.message().c_str());
    return 1;
  }

  auto t0 = Clock::now();
  std::vector<std::string> texts;
  size_t text_bytes = 0;
  std::ostringstream errors;
  vorl::console::Scanner scanner(static_cast<int64_t>(root.size()), &errors,
                                 [&](const vorl::console::Item& item) {
                                   text_bytes += item.buffer.size();
                                   texts.push_back(item.buffer);
                                 });
  scanner.PrintFilesName(root);
  auto t1 = Clock::now();

  std::atomic<size_t> next{0};
  std::atomic<size_t> segments{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      size_t local = 0;
      for (size_t i; (i = next.fetch_add(1)) < texts.size();) {
        local += seg.internalSegment(texts[i], false).size();
      }
      segments += local;
    });
  }
  for (auto& th : pool) th.join();
  auto t2 = Clock::now();

  std::printf("docs=%zu text_bytes=%zu segments=%zu load_s=%.3f scan_s=%.3f segment_s=%.3f threads=%d\n",
              texts.size(), text_bytes, segments.load(), std::chrono::duration<double>(t0 - tl).count(),
              std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), threads);
  return 0;
}
