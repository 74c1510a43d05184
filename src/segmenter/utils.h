// Printing cuts and small text helpers of the segmenter.
#ifndef VORL_SEGMENTER_UTILS_H_
#define VORL_SEGMENTER_UTILS_H_

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "segmenter/token.h"

namespace vorl::segmenter {

// True at the first code point of `text` whose script is Hiragana or
// Katakana (invalid bytes count as U+FFFD).
bool IsJp(std::string_view text);

// Search mode off: "word/pos " per segment (the last entry ends with a
// blank too). On: tokenToString of each segment's token.
std::string ToString(std::span<const Segment> segs, std::initializer_list<bool> searchMode = {});
// Search mode off: the words, one per segment. On: tokenToSlice of each
// segment's token, one list after the other.
std::vector<std::string> ToSlice(std::span<const Segment> segs,
                                 std::initializer_list<bool> searchMode = {});

// The token's qualifying sub-words (deepest first), then "word/pos ".
std::string tokenToString(const Token& token);
// The token's qualifying sub-words (deepest first), then the word.
std::vector<std::string> tokenToSlice(const Token& token);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_UTILS_H_
