#include "hash/murmur.h"

#include <cassert>
#include <cstddef>

namespace vorl::hash {

namespace {

constexpr uint32_t kC1 = 0xcc9e2d51;
constexpr uint32_t kC2 = 0x1b873593;

inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Assembles the block from single bytes so the result does not depend on the
// host's byte order or on alignment.
inline uint32_t LoadLE32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}

inline uint32_t MixK(uint32_t k) {
  k *= kC1;
  k = Rotl32(k, 15);
  k *= kC2;
  return k;
}

inline uint32_t FMix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

inline uint32_t MixBlock(uint32_t h, uint32_t block) {
  h ^= MixK(block);
  h = Rotl32(h, 13);
  return h * 5 + 0xe6546b64;
}

// Mixes the whole blocks of [data, data + len) into h; returns how many
// bytes were left over (0 to 3).
inline size_t MixBlocks(uint32_t* h, const unsigned char* data, size_t len) {
  const size_t nblocks = len / 4;
  for (size_t i = 0; i < nblocks; ++i) *h = MixBlock(*h, LoadLE32(data + 4 * i));
  return len & 3;
}

// The tail bytes (fewer than 4) and the length, then the final mix.
inline uint32_t Finish(uint32_t h, const unsigned char* tail, size_t tailLen, size_t len) {
  uint32_t k = 0;
  switch (tailLen) {
    case 3:
      k ^= uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= MixK(k);
  }
  // Only the low 32 bits of the length take part, as in the reference.
  h ^= static_cast<uint32_t>(len);
  return FMix32(h);
}

}  // namespace

uint32_t Sum32(std::string_view first, std::string_view second, uint32_t seed) {
  return GrowingSum32(seed).Sum(first, second);
}

uint32_t Sum32(std::string_view key, uint32_t seed) {
  const auto* data = reinterpret_cast<const unsigned char*>(key.data());
  uint32_t h = seed;
  const size_t tail = MixBlocks(&h, data, key.size());
  return Finish(h, data + key.size() - tail, tail, key.size());
}

uint32_t GrowingSum32::Sum(std::string_view first, std::string_view second) {
  const auto* a = reinterpret_cast<const unsigned char*>(first.data());
  const auto* b = reinterpret_cast<const unsigned char*>(second.data());
  const size_t len = first.size() + second.size();
  const size_t whole = len & ~size_t{3};
  assert(mixed_ <= whole);
  // Byte i of the key.
  auto at = [&](size_t i) { return i < first.size() ? a[i] : b[i - first.size()]; };
  size_t pos = mixed_;
  for (; pos + 4 <= first.size() && pos < whole; pos += 4) h_ = MixBlock(h_, LoadLE32(a + pos));
  if (pos < whole && pos < first.size()) {
    // The block that straddles the two parts.
    const unsigned char joint[4] = {at(pos), at(pos + 1), at(pos + 2), at(pos + 3)};
    h_ = MixBlock(h_, LoadLE32(joint));
    pos += 4;
  }
  if (pos < whole) MixBlocks(&h_, b + (pos - first.size()), whole - pos);
  mixed_ = whole;
  unsigned char tail[3];
  for (size_t i = whole; i < len; ++i) tail[i - whole] = at(i);
  return Finish(h_, tail, len - whole, len);
}

}  // namespace vorl::hash
