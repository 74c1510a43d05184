// The byte layout of a compiled dictionary image, shared by the compiler
// (dict_compiler.cc), the checker (dict_checker.cc) and the reader
// (dict_image.cc). doc/dictionary-image.md describes it.
//
// Layout (all little-endian, sections 8-byte aligned, in this order):
//   Header | cells (TrieCell) | distances (float, one per word) |
//   tokens (Token: the words, then the piece tokens of sub-words) |
//   segments (Segment: the words' sub-words) | inner piece ends (uint32) |
//   log records (DictLogRecord) | bytes (words, tags)
// Section offsets follow from the counts in the header, so a reader
// recomputes them instead of trusting stored offsets.
#ifndef VORL_SEGMENTER_DICT_IMAGE_FORMAT_H_
#define VORL_SEGMENTER_DICT_IMAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "segmenter/dict_text.h"
#include "segmenter/token.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

struct DictImageHeader {
  char magic[8];
  uint32_t version;
  uint32_t endian;  // kEndian as written by the compiling machine
  uint32_t token_size;
  uint32_t segment_size;
  uint32_t cell_size;
  uint32_t flags;  // kHasCosts
  uint64_t file_size;
  uint64_t hash;  // of the whole file, this field read as 0
  uint64_t text_size;
  uint64_t text_hash;
  int64_t min_token_freq;
  uint32_t load_no_freq;
  int32_t max_token_len;
  int64_t total_frequency;
  uint64_t num_cells;
  uint64_t num_tokens;
  uint64_t num_piece_tokens;
  uint64_t num_segments;
  uint64_t num_ends;
  uint64_t num_log;
  uint64_t num_bytes;
};

inline constexpr char kMagic[8] = {'v', 'o', 'r', 'l', 'd', 'i', 'c', 't'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kEndian = 0x01020304;
inline constexpr uint32_t kHasCosts = 1;

constexpr uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

struct Layout {
  uint64_t cells, dist, tokens, segments, ends, log, bytes, end;
};

// Section offsets for the counts of `h`. Counts are at most 2^32 each, so
// no sum overflows.
inline bool ComputeLayout(const DictImageHeader& h, Layout* l) {
  const uint64_t kMax = uint64_t{1} << 32;
  if (h.num_cells >= kMax || h.num_tokens >= kMax || h.num_piece_tokens >= kMax ||
      h.num_segments >= kMax || h.num_ends >= kMax || h.num_log >= kMax || h.num_bytes >= kMax) {
    return false;
  }
  l->cells = Align8(sizeof(DictImageHeader));
  l->dist = Align8(l->cells + h.num_cells * sizeof(TrieCell));
  l->tokens = Align8(l->dist + h.num_tokens * sizeof(float));
  l->segments = Align8(l->tokens + (h.num_tokens + h.num_piece_tokens) * sizeof(Token));
  l->ends = Align8(l->segments + h.num_segments * sizeof(Segment));
  l->log = Align8(l->ends + h.num_ends * sizeof(uint32_t));
  l->bytes = Align8(l->log + h.num_log * sizeof(DictLogRecord));
  l->end = Align8(l->bytes + h.num_bytes);
  return true;
}

inline bool Fail(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// True when [p, p + len) lies within [lo, lo + size).
inline bool Within(const void* p, size_t len, const char* lo, size_t size) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(lo);
  return a >= b && a - b <= size && len <= size - (a - b);
}

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_IMAGE_FORMAT_H_
