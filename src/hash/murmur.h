// Routing hash: MurmurHash3 in its x86 32-bit form.
//
// The engine picks a document's shard from the hash of its id followed by its
// text, and its store partition from the hash of the id alone. Both must stay
// stable across runs and platforms, so the function reads the key as bytes
// and its 4-byte blocks little-endian whatever the host order.
#ifndef VORL_HASH_MURMUR_H_
#define VORL_HASH_MURMUR_H_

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

}  // namespace vorl::hash

#endif  // VORL_HASH_MURMUR_H_
