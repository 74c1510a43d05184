// The byte layout of a compiled dictionary image, shared by the compiler
// (dict_compiler.cc), the checker (dict_checker.cc) and the reader
// (dict_image.cc). doc/dictionary-image.md describes it and why it is
// checked the way it is.
//
// Layout (little-endian; sections 8-byte aligned, in this order, each
// sized by a count in the header, so a reader recomputes every section's
// place instead of trusting a stored offset):
//   Header | cells (TrieCell, 8 bytes) | far (TrieFar, sorted) |
//   dist (float per word) |
//   index (uint32 per word: its record's offset in records) |
//   ends (uint32: inner piece ends, shared by the words that have the same) |
//   tags (TagRef) | log (DictLogRecord) | records (bytes) | strings (bytes)
//
// A word record is a run of unsigned LEB128 numbers, then the key:
//   zigzag(frequency) key_len num_pieces [ends_at if num_pieces >= 2]
//   tag (0: none, else tags[tag - 1]) num_subs
//   num_subs x (ref first count)   ref 0: a lone piece; else word ref - 1
//   key bytes
// Pieces i < num_pieces - 1 end at ends[ends_at + i], the last at key_len.
#ifndef VORL_SEGMENTER_DICT_IMAGE_FORMAT_H_
#define VORL_SEGMENTER_DICT_IMAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "segmenter/dict_text.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

struct DictImageHeader {
  char magic[8];          // kMagic
  uint32_t version;       // kVersion
  uint32_t endian;        // kEndian as written by the compiling machine
  uint32_t header_size;   // sizeof(DictImageHeader)
  uint32_t flags;         // kHasCosts
  uint64_t file_size;
  uint64_t header_hash;   // XXH3-64 of the header, this field read as 0
  uint64_t body_hash;     // XXH3-64 of the bytes after the header
  // The stamp: what the image was compiled from.
  uint64_t text_size;
  uint64_t text_hash;
  int64_t min_token_freq;
  uint32_t load_no_freq;
  int32_t max_token_len;
  int64_t total_frequency;
  // Section sizes, in records (bytes for records and strings).
  uint64_t num_cells;
  uint64_t num_far;
  uint64_t num_words;
  uint64_t num_ends;
  uint64_t num_tags;
  uint64_t num_log;
  uint64_t num_record_bytes;
  uint64_t num_string_bytes;
};

// A tag: its bytes in the strings section.
struct TagRef {
  uint32_t offset;
  uint32_t size;
};

inline constexpr char kMagic[8] = {'v', 'o', 'r', 'l', 'd', 'i', 'c', 't'};
inline constexpr uint32_t kVersion = 3;
inline constexpr uint32_t kEndian = 0x01020304;
inline constexpr uint32_t kHasCosts = 1;

constexpr uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

struct Layout {
  uint64_t cells, far, dist, index, ends, tags, log, records, strings, end;
};

// Section offsets for the counts of `h`; false when a count is out of
// range. Counts are below 2^32 each, so no sum overflows.
inline bool ComputeLayout(const DictImageHeader& h, Layout* l) {
  const uint64_t kMax = uint64_t{1} << 32;
  if (h.num_cells >= kMax || h.num_far >= kMax || h.num_words >= kMax || h.num_ends >= kMax || h.num_tags >= kMax ||
      h.num_log >= kMax || h.num_record_bytes >= kMax || h.num_string_bytes >= kMax) {
    return false;
  }
  l->cells = Align8(sizeof(DictImageHeader));
  l->far = Align8(l->cells + h.num_cells * sizeof(TrieCell));
  l->dist = Align8(l->far + h.num_far * sizeof(TrieFar));
  l->index = Align8(l->dist + h.num_words * sizeof(float));
  l->ends = Align8(l->index + h.num_words * sizeof(uint32_t));
  l->tags = Align8(l->ends + h.num_ends * sizeof(uint32_t));
  l->log = Align8(l->tags + h.num_tags * sizeof(TagRef));
  l->records = Align8(l->log + h.num_log * sizeof(DictLogRecord));
  l->strings = Align8(l->records + h.num_record_bytes);
  l->end = Align8(l->strings + h.num_string_bytes);
  return true;
}

// Appends `v` as unsigned LEB128.
inline void PutVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Reads an unsigned LEB128 number from [*p, end) into *v and advances *p;
// false when the bytes end first or the number has more than 64 bits.
inline bool GetVarint(const unsigned char** p, const unsigned char* end, uint64_t* v) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64 && *p < end; shift += 7) {
    const uint64_t byte = *(*p)++;
    result |= (byte & 0x7F) << shift;
    if (byte < 0x80) {
      *v = result;
      return true;
    }
  }
  return false;
}

inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

inline bool Fail(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_IMAGE_FORMAT_H_
