#include "segmenter/hmm/prob_emit.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "base/log.h"

// Links the file FILE into the program as the read-only bytes NAME[] up to
// NAME_end[], 16-byte aligned and hidden from other modules.
#define VORL_INCBIN(NAME, FILE)                 \
  asm(".pushsection .rodata\n"                  \
      ".balign 16\n"                            \
      ".globl " #NAME "\n"                      \
      ".hidden " #NAME "\n" #NAME ":\n"         \
      ".incbin \"" FILE "\"\n"                  \
      ".globl " #NAME "_end\n"                  \
      ".hidden " #NAME "_end\n" #NAME "_end:\n" \
      ".popsection\n");                         \
  extern "C" const unsigned char NAME[];        \
  extern "C" const unsigned char NAME##_end[]

// The built-in tables, made by tools/make_hmm_tables, are linked in as one
// read-only blob. Layout (little endian): "VHMM", u32 version 1, u32 entry
// count per state (B, E, M, S); then per state in that order its code
// points (u32 each, ascending) followed by its values (IEEE double each).
#ifndef VORL_HMM_EMIT_BLOB
#error "VORL_HMM_EMIT_BLOB must name the emission table file"
#endif
VORL_INCBIN(vorl_hmm_emit_blob, VORL_HMM_EMIT_BLOB);

// The same tables laid out dense by the build (tools/dense_hmm_tables.cc
// has the layout), so a start reads none of their pages.
#ifndef VORL_HMM_DENSE_BLOB
#error "VORL_HMM_DENSE_BLOB must name the dense table file"
#endif
VORL_INCBIN(vorl_hmm_dense_blob, VORL_HMM_DENSE_BLOB);

namespace vorl::hmm {
namespace {

uint32_t ReadU32(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

double ReadF64(const unsigned char* p) {
  uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, p, sizeof bits);
  } else {
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  }
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// One state's part of the blob: `count` keys, then as many values.
struct BlobTable {
  const unsigned char* keys = nullptr;
  const unsigned char* vals = nullptr;
  size_t count = 0;
};

// Checks the linked-in blob and finds its tables. The blob is part of the
// program, so a bad one is a broken build, not bad input.
std::array<BlobTable, kNumStates> BlobTables() {
  const unsigned char* p = vorl_hmm_emit_blob;
  const size_t size = static_cast<size_t>(vorl_hmm_emit_blob_end - vorl_hmm_emit_blob);
  constexpr size_t kHeader = 8 + 4 * kNumStates;
  if (size < kHeader || std::memcmp(p, "VHMM", 4) != 0 || ReadU32(p + 4) != 1) {
    base::Fatal("HMM emission tables: bad header");
  }
  std::array<BlobTable, kNumStates> tables;
  size_t need = kHeader;
  for (int s = 0; s < kNumStates; ++s) {
    tables[s].count = ReadU32(p + 8 + 4 * s);
    need += tables[s].count * 12;
  }
  if (need != size) base::Fatal("HMM emission tables: size mismatch");
  const unsigned char* q = p + kHeader;
  for (int s = 0; s < kNumStates; ++s) {
    tables[s].keys = q;
    tables[s].vals = q + 4 * tables[s].count;
    q = tables[s].vals + 8 * tables[s].count;
  }
  return tables;
}

std::array<std::vector<std::pair<char32_t, double>>, kNumStates> ParseBlob() {
  std::array<std::vector<std::pair<char32_t, double>>, kNumStates> out;
  const std::array<BlobTable, kNumStates> tables = BlobTables();
  for (int s = 0; s < kNumStates; ++s) {
    const BlobTable& t = tables[s];
    out[s].reserve(t.count);
    for (size_t i = 0; i < t.count; ++i) {
      out[s].emplace_back(static_cast<char32_t>(ReadU32(t.keys + 4 * i)), ReadF64(t.vals + 8 * i));
    }
  }
  return out;
}

// Whether a table's keys go strictly up, as the blob's should.
bool Ascending(const BlobTable& t) {
  for (size_t i = 1; i < t.count; ++i) {
    if (ReadU32(t.keys + 4 * (i - 1)) >= ReadU32(t.keys + 4 * i)) return false;
  }
  return true;
}

std::vector<std::pair<char32_t, double>> Entries(const ProbMap& map) {
  return {map.begin(), map.end()};
}

}  // namespace

bool EmitTable::Dense(size_t span, size_t entries) {
  // At most 512 KiB of doubles (the Han blocks of the BMP fit), or at most
  // four slots per entry.
  constexpr size_t kDenseSpan = 1 << 16;
  constexpr size_t kDensePerEntry = 4;
  return span <= kDenseSpan || span <= kDensePerEntry * entries;
}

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
  if (Dense(span, entries.size())) {
    lo_ = lo;
    dense_.assign(span, minFloat);
    table_ = dense_.data();
    table_size_ = span;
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

namespace {

// The dense layout of state `s` in the linked-in dense tables, when they
// hold one for a table of `entries` entries: its lowest code point, values
// and their number.
struct DenseTable {
  char32_t lo = 0;
  const double* values = nullptr;
  size_t size = 0;
};

std::array<DenseTable, kNumStates> DenseTables(const std::array<BlobTable, kNumStates>& tables) {
  std::array<DenseTable, kNumStates> out{};
  if constexpr (std::endian::native != std::endian::little) return out;
  const unsigned char* p = vorl_hmm_dense_blob;
  const size_t size = static_cast<size_t>(vorl_hmm_dense_blob_end - vorl_hmm_dense_blob);
  constexpr size_t kHeader = 8 + 16 * kNumStates;
  if (size < kHeader || std::memcmp(p, "VHMD", 4) != 0 || ReadU32(p + 4) != 1) return out;
  size_t at = kHeader;
  std::array<DenseTable, kNumStates> found{};
  for (int s = 0; s < kNumStates; ++s) {
    const unsigned char* h = p + 8 + 16 * s;
    // Made from another table: not this one's.
    if (ReadU32(h + 8) != tables[s].count) return out;
    found[s].lo = ReadU32(h);
    found[s].size = ReadU32(h + 4);
    found[s].values = reinterpret_cast<const double*>(p + at);
    at += 8 * found[s].size;
  }
  if (at != size) return out;
  return found;
}

}  // namespace

EmitTable& EmitTable::operator=(const EmitTable& other) {
  if (this == &other) return *this;
  lo_ = other.lo_;
  dense_ = other.dense_;
  sparse_ = other.sparse_;
  size_ = other.size_;
  table_size_ = other.table_size_;
  table_ = other.table_ == other.dense_.data() ? dense_.data() : other.table_;
  return *this;
}

EmitTable& EmitTable::operator=(EmitTable&& other) noexcept {
  if (this == &other) return *this;
  lo_ = other.lo_;
  // A moved vector keeps its buffer, so a pointer into it stays good.
  dense_ = std::move(other.dense_);
  sparse_ = std::move(other.sparse_);
  size_ = other.size_;
  table_ = other.table_;
  table_size_ = other.table_size_;
  other.table_ = nullptr;
  other.table_size_ = 0;
  other.size_ = 0;
  return *this;
}

void EmitTable::View(char32_t lo, const double* values, size_t size, size_t entries) {
  lo_ = lo;
  dense_.clear();
  sparse_.clear();
  table_ = values;
  table_size_ = size;
  size_ = entries;
}

std::shared_ptr<const Model> loadDefEmit() {
  // Runs before main. The build's dense tables are used in place; without
  // them the dense tables are filled straight from the blob, without the
  // list of pairs a table handed in needs.
  const std::array<BlobTable, kNumStates> tables = BlobTables();
  const std::array<DenseTable, kNumStates> dense = DenseTables(tables);
  auto model = std::make_shared<Model>();
  for (int s = 0; s < kNumStates; ++s) {
    const BlobTable& t = tables[s];
    if (t.count == 0) continue;
    if (dense[s].size > 0) {
      model->emit[s].View(dense[s].lo, dense[s].values, dense[s].size, t.count);
      continue;
    }
    const char32_t lo = ReadU32(t.keys);
    const size_t span = static_cast<size_t>(ReadU32(t.keys + 4 * (t.count - 1))) - lo + 1;
    if (!Ascending(t) || !EmitTable::Dense(span, t.count)) {
      model->emit[s] = EmitTable(ParseBlob()[s]);
      continue;
    }
    EmitTable& table = model->emit[s];
    table.lo_ = lo;
    table.dense_.assign(span, minFloat);
    for (size_t i = 0; i < t.count; ++i) table.dense_[ReadU32(t.keys + 4 * i) - lo] = ReadF64(t.vals + 8 * i);
    table.table_ = table.dense_.data();
    table.table_size_ = span;
    table.size_ = t.count;
  }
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

