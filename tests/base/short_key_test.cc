#include "base/short_key.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vorl::base {
namespace {

std::string RandomBytes(std::mt19937* rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xff);
  return s;
}

// Every length around the load widths (1, 4, 8, 16 bytes and the loop),
// every byte position: the same bytes anywhere in memory are the same key
// with the same hash; one changed byte, or one byte more or less, is another
// key, and the hash sees every byte.
TEST(ShortKey, EveryByteCountsAtEveryLength) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 40; ++n) {
    for (int trial = 0; trial < 8; ++trial) {
      const std::string a = RandomBytes(&rng, n);
      // A copy at another alignment, with other bytes around it.
      const std::string padded = RandomBytes(&rng, 3) + a + RandomBytes(&rng, 9);
      const std::string_view copy = std::string_view(padded).substr(3, n);
      ASSERT_TRUE(SameShortKey(a, copy)) << n;
      ASSERT_EQ(ShortKeyHash(a), ShortKeyHash(copy)) << n;
      for (size_t pos = 0; pos < n; ++pos) {
        std::string b = a;
        b[pos] = static_cast<char>(b[pos] ^ (1 << (trial % 8)));
        EXPECT_FALSE(SameShortKey(a, b)) << n << " " << pos;
        EXPECT_NE(ShortKeyHash(a), ShortKeyHash(b)) << n << " " << pos;
      }
      if (n > 0) {
        EXPECT_FALSE(SameShortKey(a, std::string_view(a).substr(0, n - 1))) << n;
        const std::string_view tail = std::string_view(a).substr(1), head = std::string_view(a).substr(0, n - 1);
        EXPECT_EQ(SameShortKey(tail, head), tail == head) << n;
      }
    }
  }
  // Equal loads of different lengths: zero bytes.
  EXPECT_NE(ShortKeyHash(std::string(3, '\0')), ShortKeyHash(std::string(2, '\0')));
  EXPECT_FALSE(SameShortKey(std::string(3, '\0'), std::string(2, '\0')));
}

}  // namespace
}  // namespace vorl::base
