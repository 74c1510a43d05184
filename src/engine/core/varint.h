// Variable-length integers: 7 bits a byte, low bits first, the high bit set
// on every byte but the last. Small numbers, the common case in postings and
// parked documents, take one byte.
#ifndef VORL_ENGINE_CORE_VARINT_H_
#define VORL_ENGINE_CORE_VARINT_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorl::core {

// Longest varint (a 64-bit value).
inline constexpr size_t kMaxVarintBytes = 10;

// Writes `v` at `p`, which has room for kMaxVarintBytes; returns the end.
inline char* EncodeVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Bytes EncodeVarint writes for `v`.
inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

inline void PutVarint(std::string* out, uint64_t v) {
  if (v < 0x80) {
    out->push_back(static_cast<char>(v));
    return;
  }
  char buf[kMaxVarintBytes];
  out->append(buf, static_cast<size_t>(EncodeVarint(buf, v) - buf));
}

// REQUIRES: p points at a complete varint written by PutVarint.
inline uint64_t GetVarint(const char*& p) {
  // One and two bytes, the usual lengths, without the loop.
  const uint8_t b0 = static_cast<uint8_t>(p[0]);
  if (b0 < 0x80) {
    ++p;
    return b0;
  }
  const uint8_t b1 = static_cast<uint8_t>(p[1]);
  uint64_t v = (b0 & 0x7fu) | (static_cast<uint64_t>(b1 & 0x7f) << 7);
  p += 2;
  if (b1 < 0x80) return v;
  for (int shift = 14;; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(*p++);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return v;
  }
}

// Signed values (caller-supplied positions may be negative or unordered).
inline uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t UnZigZag(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

// A float that is a small whole number (a token count, the usual frequency)
// takes one or two bytes; any other value keeps its exact bits.
// Writes `f` at `p`, which has room for kMaxVarintBytes; returns the end.
inline char* EncodeFloat(char* p, float f) {
  if (f >= 0 && f < 1048576.0f && !std::signbit(f) &&
      static_cast<float>(static_cast<uint32_t>(f)) == f) {
    return EncodeVarint(p, static_cast<uint64_t>(static_cast<uint32_t>(f)) << 1);
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return EncodeVarint(p, (static_cast<uint64_t>(bits) << 1) | 1);
}

inline void PutFloat(std::string* out, float f) {
  char buf[kMaxVarintBytes];
  out->append(buf, static_cast<size_t>(EncodeFloat(buf, f) - buf));
}

inline float GetFloat(const char*& p) {
  const uint64_t v = GetVarint(p);
  if ((v & 1) == 0) return static_cast<float>(static_cast<uint32_t>(v >> 1));
  const uint32_t bits = static_cast<uint32_t>(v >> 1);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A start list: its length, then each start as the zigzag difference from
// the one before (starts usually ascend, so the differences are small).
template <typename Starts>
inline void PutStarts(std::string* out, const Starts& starts) {
  PutVarint(out, starts.size());
  uint64_t prev = 0;
  for (int64_t s : starts) {
    PutVarint(out, ZigZag(static_cast<int64_t>(static_cast<uint64_t>(s) - prev)));
    prev = static_cast<uint64_t>(s);
  }
}

// Reads a start list written by PutStarts into *out (cleared first) and
// returns its length.
template <typename Starts>
inline size_t GetStarts(const char*& p, Starts* out) {
  out->clear();
  size_t n = GetVarint(p);
  out->reserve(n);
  uint64_t prev = 0;  // unsigned: deltas of any two int64 values wrap back
  for (size_t i = 0; i < n; ++i) {
    prev += static_cast<uint64_t>(UnZigZag(GetVarint(p)));
    out->push_back(static_cast<int64_t>(prev));
  }
  return n;
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_VARINT_H_
