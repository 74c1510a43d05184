#include "segmenter/hmm/prob_emit.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/log.h"

// The built-in tables, made by tools/make_hmm_tables, are linked in as one
// read-only blob. Layout (little endian): "VHMM", u32 version 1, u32 entry
// count per state (B, E, M, S); then per state in that order its code
// points (u32 each, ascending) followed by its values (IEEE double each).
#ifndef VORL_HMM_EMIT_BLOB
#error "VORL_HMM_EMIT_BLOB must name the emission table file"
#endif
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl vorl_hmm_emit_blob\n"
    ".hidden vorl_hmm_emit_blob\n"
    "vorl_hmm_emit_blob:\n"
    ".incbin \"" VORL_HMM_EMIT_BLOB "\"\n"
    ".globl vorl_hmm_emit_blob_end\n"
    ".hidden vorl_hmm_emit_blob_end\n"
    "vorl_hmm_emit_blob_end:\n"
    ".popsection\n");
extern "C" const unsigned char vorl_hmm_emit_blob[];
extern "C" const unsigned char vorl_hmm_emit_blob_end[];

namespace vorl::hmm {
namespace {

// A table whose keys span at most this many code points (512 KiB of
// doubles; the Han blocks of the BMP fit) or at most four per entry is
// stored densely.
constexpr size_t kDenseSpan = 1 << 16;
constexpr size_t kDensePerEntry = 4;

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

double ReadF64(const unsigned char* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Parses the linked-in blob. The blob is part of the program, so a bad one
// is a broken build, not bad input.
std::array<std::vector<std::pair<char32_t, double>>, kNumStates> ParseBlob() {
  const unsigned char* p = vorl_hmm_emit_blob;
  const size_t size = static_cast<size_t>(vorl_hmm_emit_blob_end - vorl_hmm_emit_blob);
  constexpr size_t kHeader = 8 + 4 * kNumStates;
  if (size < kHeader || std::memcmp(p, "VHMM", 4) != 0 || ReadU32(p + 4) != 1) {
    base::Fatal("HMM emission tables: bad header");
  }
  std::array<size_t, kNumStates> counts;
  size_t need = kHeader;
  for (int s = 0; s < kNumStates; ++s) {
    counts[s] = ReadU32(p + 8 + 4 * s);
    need += counts[s] * 12;
  }
  if (need != size) base::Fatal("HMM emission tables: size mismatch");
  std::array<std::vector<std::pair<char32_t, double>>, kNumStates> out;
  const unsigned char* q = p + kHeader;
  for (int s = 0; s < kNumStates; ++s) {
    const unsigned char* keys = q;
    const unsigned char* vals = q + 4 * counts[s];
    out[s].reserve(counts[s]);
    for (size_t i = 0; i < counts[s]; ++i) {
      out[s].emplace_back(static_cast<char32_t>(ReadU32(keys + 4 * i)), ReadF64(vals + 8 * i));
    }
    q = vals + 8 * counts[s];
  }
  return out;
}

std::vector<std::pair<char32_t, double>> Entries(const ProbMap& map) {
  return {map.begin(), map.end()};
}

}  // namespace

EmitTable::EmitTable(const std::vector<std::pair<char32_t, double>>& entries) { Build(entries); }

EmitTable::EmitTable(const ProbMap& map) { Build(Entries(map)); }

void EmitTable::Build(const std::vector<std::pair<char32_t, double>>& entries) {
  if (entries.empty()) return;
  char32_t lo = entries[0].first;
  char32_t hi = lo;
  for (const auto& [c, v] : entries) {
    lo = std::min(lo, c);
    hi = std::max(hi, c);
  }
  const size_t span = static_cast<size_t>(hi - lo) + 1;
  if (span <= kDenseSpan || span <= kDensePerEntry * entries.size()) {
    lo_ = lo;
    dense_.assign(span, minFloat);
    std::vector<bool> seen(span, false);
    for (const auto& [c, v] : entries) {
      dense_[c - lo] = v;
      if (!seen[c - lo]) {
        seen[c - lo] = true;
        ++size_;
      }
    }
    return;
  }
  sparse_.reserve(entries.size());
  for (const auto& [c, v] : entries) sparse_[c] = v;
  size_ = sparse_.size();
}

std::array<std::vector<std::pair<char32_t, double>>, kNumStates> DefaultEmitEntries() {
  return ParseBlob();
}

std::shared_ptr<const Model> loadDefEmit() {
  auto entries = ParseBlob();
  auto model = std::make_shared<Model>();
  for (int s = 0; s < kNumStates; ++s) model->emit[s] = EmitTable(entries[s]);
  return model;
}

std::shared_ptr<const Model> ModelFromMaps(const ProbMap& b, const ProbMap& e, const ProbMap& m,
                                           const ProbMap& s) {
  auto model = std::make_shared<Model>();
  model->emit[StateIndex(kStateB)] = EmitTable(b);
  model->emit[StateIndex(kStateE)] = EmitTable(e);
  model->emit[StateIndex(kStateM)] = EmitTable(m);
  model->emit[StateIndex(kStateS)] = EmitTable(s);
  return model;
}

}  // namespace vorl::hmm

