// Checks bytes as a compiled dictionary image before anything reads them.
#ifndef VORL_SEGMENTER_DICT_CHECKER_H_
#define VORL_SEGMENTER_DICT_CHECKER_H_

#include <cstddef>
#include <string>

namespace vorl::segmenter {

// True when `size` bytes at `data` are an image this build can read: the
// version and record layout match, the size is the header's, every cell,
// offset and length stays in bounds, and (when `verify_hash`) the hash of
// the file matches. Else false with the reason in *why (may be null).
// verify_hash false lets a fuzzer reach the structural checks.
// REQUIRES: data is 8-byte aligned.
bool CheckDictImage(const void* data, size_t size, bool verify_hash, std::string* why);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_CHECKER_H_
