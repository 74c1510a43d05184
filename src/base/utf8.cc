/*
 * Encodes code points as UTF-8 and counts them. RuneLen and AppendRune agree on length, including
 * the U+FFFD substitute for values that have no encoding.
 */
#include "base/utf8.h"

namespace vorl::base {

int RuneLen(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  // Surrogates and values above U+10FFFF are written as U+FFFD, which takes 3 bytes.
  if (c >= 0xD800 && c <= 0xDFFF) return 3;
  if (c < 0x10000) return 3;
  if (c <= 0x10FFFF) return 4;
  return 3;
}

void AppendRune(std::string* out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kRuneError;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    // The width is never 0 here because pos < size; an invalid byte counts as one code point of
    // width 1.
    pos += b < 0x80 ? 1 : static_cast<size_t>(DecodeRune(s, pos).width);
    ++count;
  }
  return count;
}

}  // namespace vorl::base
