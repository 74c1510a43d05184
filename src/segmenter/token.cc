/*
 * Concatenates piece views into one owned string and sums their byte lengths. Join reserves the
 * exact total first, so appending never reallocates.
 */
#include "segmenter/token.h"

#include <cstring>

namespace vorl::segmenter {

std::string Join(std::span<const Text> text) {
  std::string out;
  out.reserve(textSliceByteLen(text));
  for (Text piece : text) out.append(piece);
  return out;
}

size_t textSliceByteLen(std::span<const Text> text) {
  size_t n = 0;
  for (Text piece : text) n += piece.size();
  return n;
}

std::string textSliceToBytes(std::span<const Text> text) { return Join(text); }

std::string Token::Text() const { return std::string(text.Bytes()); }

}  // namespace vorl::segmenter
