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

std::string Token::Text() const { return Join(text); }

size_t Token::ByteLen() const { return textSliceByteLen(text); }

bool Token::Equals(std::string_view str) const {
  if (ByteLen() != str.size()) return false;
  size_t pos = 0;
  for (segmenter::Text piece : text) {
    if (piece.size() != 0 && std::memcmp(piece.data(), str.data() + pos, piece.size()) != 0) {
      return false;
    }
    pos += piece.size();
  }
  return true;
}

}  // namespace vorl::segmenter
