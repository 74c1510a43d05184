// Routing hash: MurmurHash3 in its x86 32-bit form.
//
// The engine picks a document's shard from the hash of its id followed by its
// text, and its store partition from the hash of the id alone. Both must stay
// stable across runs and platforms, so the function reads the key as bytes
// and its 4-byte blocks little-endian whatever the host order.
#ifndef VORL_HASH_MURMUR_H_
#define VORL_HASH_MURMUR_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorl::hash {

// The seed the engine uses everywhere.
inline constexpr uint32_t kDefaultSeed = 1;

// Returns MurmurHash3_x86_32 of the bytes of `key` with `seed`.
// Thread safety: pure function.
uint32_t Sum32(std::string_view key, uint32_t seed = kDefaultSeed);
// Sum32 of the bytes of `first` immediately followed by those of `second`,
// without joining them.
uint32_t Sum32(std::string_view first, std::string_view second, uint32_t seed = kDefaultSeed);

// Sum32 of keys that grow at their end: a key that begins with the one
// hashed before it mixes only the 4-byte blocks past those already mixed.
//
// Thread safety: externally synchronized.
class GrowingSum32 {
 public:
  explicit GrowingSum32(uint32_t seed = kDefaultSeed) : seed_(seed), h_(seed) {}

  // Forgets the blocks mixed so far.
  void Reset() {
    h_ = seed_;
    mixed_ = 0;
  }

  // Returns Sum32(first, second, seed).
  // REQUIRES: the bytes of first followed by second begin with the key of
  // every call since the last Reset (or construction).
  uint32_t Sum(std::string_view first, std::string_view second);

 private:
  uint32_t seed_;
  uint32_t h_;         // the state after the first mixed_ bytes
  size_t mixed_ = 0;   // a multiple of 4
};

}  // namespace vorl::hash

#endif  // VORL_HASH_MURMUR_H_
