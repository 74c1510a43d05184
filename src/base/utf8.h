// UTF-8 decoding with one fixed rule for bad input: a byte that does not
// start a valid sequence (stray continuation byte, overlong form, surrogate,
// value above U+10FFFF, truncated sequence) decodes as U+FFFD of width 1.
// Library decoders differ on this, so the system uses only this one.
//
// Thread safety: pure functions.
#ifndef VORL_BASE_UTF8_H_
#define VORL_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorl::base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t code;  // kRuneError for an invalid byte
  int width;      // bytes consumed, 1 to 4; 0 only at the end of the text
};

// Decodes the code point starting at s[pos]. REQUIRES: pos <= s.size().
// At the end of the text gives {kRuneError, 0}.
inline Rune DecodeRune(std::string_view s, size_t pos) {
  const size_t n = s.size() - pos;
  if (n == 0) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xC2 || b0 > 0xF4) return {kRuneError, 1};
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xE0) {
    if (n < 2 || !cont(p[1])) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  if (b0 < 0xF0) {
    if (n < 3) return {kRuneError, 1};
    const unsigned char b1 = p[1];
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (b1 < lo || b1 > hi || !cont(p[2])) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (n < 4) return {kRuneError, 1};
  const unsigned char b1 = p[1];
  const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
  if (b1 < lo || b1 > hi || !cont(p[2]) || !cont(p[3])) return {kRuneError, 1};
  return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                (p[3] & 0x3F)),
          4};
}

// Number of bytes EncodeRune writes for `c` (an invalid value counts as
// U+FFFD: 3).
int RuneLen(char32_t c);

// Appends the UTF-8 form of `c`; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string* out, char32_t c);

// Number of code points in `s` under the decoding rule above.
size_t RuneCount(std::string_view s);

// Calls fn(code, byte_offset, width) for each code point in order.
template <typename Fn>
void ForEachRune(std::string_view s, Fn&& fn) {
  size_t pos = 0;
  while (pos < s.size()) {
    Rune r = DecodeRune(s, pos);
    fn(r.code, pos, r.width);
    pos += static_cast<size_t>(r.width);
  }
}

}  // namespace vorl::base

#endif  // VORL_BASE_UTF8_H_
