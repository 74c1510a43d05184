// Emission tables of the hidden Markov model: per state, the natural
// logarithm of the probability that a character in that state is a given
// code point. A code point missing from a table counts as minFloat.
//
// Thread safety: an EmitTable and a Model are immutable once built and may
// be read from any number of threads.
#ifndef VORL_SEGMENTER_HMM_PROB_EMIT_H_
#define VORL_SEGMENTER_HMM_PROB_EMIT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "segmenter/hmm/prob_trans.h"

namespace vorl::hmm {

struct Model;
std::shared_ptr<const Model> loadDefEmit();

// One emission table as callers hand it in: code point -> log-probability.
using ProbMap = std::unordered_map<char32_t, double>;

// A read-only emission table. Keys that lie close together (the built-in
// tables cover a few blocks of Han characters) are stored in a dense array
// so that a lookup is one bounds check; a table whose keys are spread too
// thinly for that falls back to a hash map.
class EmitTable {
 public:
  EmitTable() = default;
  // `entries` need not be sorted; for a repeated key the last one wins.
  explicit EmitTable(const std::vector<std::pair<char32_t, double>>& entries);
  explicit EmitTable(const ProbMap& map);
  EmitTable(const EmitTable& other) { *this = other; }
  EmitTable& operator=(const EmitTable& other);
  EmitTable(EmitTable&& other) noexcept { *this = std::move(other); }
  EmitTable& operator=(EmitTable&& other) noexcept;

  // The stored log-probability of `c`, or minFloat when it has none.
  double Get(char32_t c) const {
    if (!sparse_.empty()) {
      auto it = sparse_.find(c);
      return it == sparse_.end() ? minFloat : it->second;
    }
    const size_t i = static_cast<size_t>(c) - lo_;
    return c >= lo_ && i < table_size_ ? table_[i] : minFloat;
  }
  // Number of code points that have a value.
  size_t size() const { return size_; }

 private:
  friend std::shared_ptr<const Model> loadDefEmit();
  // Whether keys spanning `span` code points are stored densely.
  static bool Dense(size_t span, size_t entries);
  void Build(const std::vector<std::pair<char32_t, double>>& entries);
  // Reads `size` values that live as long as the program (the built-in
  // tables linked in).
  void View(char32_t lo, const double* values, size_t size, size_t entries);

  char32_t lo_ = 0;
  std::vector<double> dense_;  // value of lo_ + i, minFloat where absent
  // The dense values: dense_'s, or linked-in ones.
  const double* table_ = nullptr;
  size_t table_size_ = 0;
  ProbMap sparse_;             // used instead of the dense values when not empty
  size_t size_ = 0;
};

// The four emission tables of one model, indexed by StateIndex.
struct Model {
  std::array<EmitTable, kNumStates> emit;

  double Emit(int state_index, char32_t c) const { return emit[state_index].Get(c); }
};

// Builds the model from the built-in tables compiled into the program
// (made by tools/make_hmm_tables from the shipped dictionary).
std::shared_ptr<const Model> loadDefEmit();

// Builds a model from four tables given in the order B, E, M, S.
std::shared_ptr<const Model> ModelFromMaps(const ProbMap& b, const ProbMap& e, const ProbMap& m,
                                           const ProbMap& s);

// The built-in tables as code point/value lists in ascending code point
// order, in the order B, E, M, S (for tests and tools).
std::array<std::vector<std::pair<char32_t, double>>, kNumStates> DefaultEmitEntries();

}  // namespace vorl::hmm

#endif  // VORL_SEGMENTER_HMM_PROB_EMIT_H_
