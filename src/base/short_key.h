// Hashing and comparing short byte strings (words of a few characters) with
// a handful of whole-word loads instead of a byte loop or a library call.
//
// Thread safety: pure functions.
#ifndef VORL_BASE_SHORT_KEY_H_
#define VORL_BASE_SHORT_KEY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorl::base {

namespace short_key_internal {

inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Up to 8 bytes as one number, different for different byte strings of
// the same length: one load, two overlapping ones, or up to three bytes.
inline uint64_t LoadUpTo8(const char* p, size_t n) {
  if (n == 8) return Load64(p);
  if (n >= 4) return (static_cast<uint64_t>(Load32(p)) << 32) | Load32(p + n - 4);
  if (n == 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint64_t>(b[0]) << 16) | (static_cast<uint64_t>(b[n / 2]) << 8) | b[n - 1];
}

inline uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 32);
}

}  // namespace short_key_internal

// A 32-bit hash of the bytes of `key`, fast for keys of up to 16 bytes.
// Not stable across versions: for in-memory tables only.
inline uint32_t ShortKeyHash(std::string_view key) {
  using namespace short_key_internal;
  const char* p = key.data();
  size_t n = key.size();
  // The length goes in too, so equal loads of different lengths differ.
  uint64_t h = static_cast<uint64_t>(n) << 56;
  for (; n > 16; n -= 16, p += 16) h = Mix(Mix(h, Load64(p)), Load64(p + 8));
  if (n > 8) {
    h = Mix(h, Load64(p)) ^ Load64(p + n - 8);
  } else {
    h ^= LoadUpTo8(p, n);
  }
  // The high half of the product depends on every bit of h.
  return static_cast<uint32_t>((h * 0x9e3779b97f4a7c15ULL) >> 32);
}

// Whether `a` and `b` hold the same bytes.
inline bool SameShortKey(std::string_view a, std::string_view b) {
  using namespace short_key_internal;
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  if (n > 8) return Load64(a.data()) == Load64(b.data()) && Load64(a.data() + n - 8) == Load64(b.data() + n - 8);
  return LoadUpTo8(a.data(), n) == LoadUpTo8(b.data(), n);
}

}  // namespace vorl::base

#endif  // VORL_BASE_SHORT_KEY_H_
