// Query texts of any bytes through the search front: lowering and the cut
// each engine configuration uses (dictionary cut, search-mode cut, the
// hidden-Markov-model cut, blanks only). The first byte picks the engine.
#include <cstdint>
#include <string>

#include "vorl/engine.h"
#include "vorl/segmenter.h"

namespace {

constexpr int kEngines = 4;

vorl::engine::Engine* MakeEngine(const vorl::segmenter::Segmenter& seg, int kind) {
  auto* engine = new vorl::engine::Engine();
  vorl::types::EngineOpts opts;
  opts.NumShards = 1;
  opts.NumZemThreads = 1;
  opts.IndexerBufLen = 1;
  opts.NumIndexerThreads = 1;
  opts.RankerBufLen = 1;
  opts.NumRankerThreads = 1;
  opts.ZemMode = kind == 1;
  opts.Hmm = kind == 2;
  opts.NotUseZem = kind == 3;
  if (kind != 3) engine->WithZem(seg);
  engine->Init(opts);
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorl::engine::Engine** const engines = [] {
    vorl::segmenter::Segmenter seg;
    if (!seg.LoadDict({"zh"}).ok()) __builtin_trap();
    auto** list = new vorl::engine::Engine*[kEngines];
    for (int i = 0; i < kEngines; ++i) list[i] = MakeEngine(seg, i);
    return list;
  }();
  if (size == 0) return 0;
  vorl::types::SearchReq request;
  request.Text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  engines[data[0] % kEngines]->Tokens(request);
  return 0;
}
