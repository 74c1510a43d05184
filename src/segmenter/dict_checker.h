// Checks bytes as a compiled dictionary image before anything reads them.
#ifndef VORL_SEGMENTER_DICT_CHECKER_H_
#define VORL_SEGMENTER_DICT_CHECKER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorl::segmenter {

// How much CheckDictImage reads.
enum class DictCheck {
  kStructure,  // the header's fields only (lets a fuzzer reach the reader)
  kHeader,     // and the header hash: what a load checks, in constant time
  kAll,        // and the body hash: every byte (the compile tool, tests)
};

// True when `size` bytes at `data` pass `check`: the header names this
// format (magic, version, byte order, header size), its counts give a
// layout that ends exactly at `size`, the trie has a root block, words fit
// the trie's values, and the longest word fits the records; with kHeader
// also the header hash, with kAll also the body hash. Else false with the
// reason in *why (may be null).
// REQUIRES: data is 8-byte aligned.
bool CheckDictImage(const void* data, size_t size, DictCheck check, std::string* why);

// XXH3-64 of the header at `data` with its header_hash field read as 0.
uint64_t DictHeaderHash(const void* data);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_CHECKER_H_
