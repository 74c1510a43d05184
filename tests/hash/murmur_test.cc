#include "hash/murmur.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorl::hash {
namespace {

struct Vector {
  std::string key;
  uint32_t seed;
  uint32_t want;
};

// Published known answers of MurmurHash3_x86_32: empty keys, embedded NUL
// bytes, every tail length, unsigned seeds and multi-byte UTF-8.
TEST(Murmur, KnownAnswers) {
  const std::vector<Vector> cases = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xffffffff, 0x81F16F39},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {"aaaa", 0x9747b28c, 0x5A97808A},
      {"aaa", 0x9747b28c, 0x283E0130},
      {"aa", 0x9747b28c, 0x5D211726},
      {"a", 0x9747b28c, 0x7FA09EA6},
      {"abcd", 0x9747b28c, 0xF0478627},
      {"abc", 0x9747b28c, 0xC84A62DD},
      {"ab", 0x9747b28c, 0x74875592},
      {"Hello, world!", 0x9747b28c, 0x24884CBA},
      {"\xcf\x80\xcf\x80\xcf\x80\xcf\x80\xcf\x80\xcf\x80\xcf\x80\xcf\x80", 0x9747b28c,
       0xD58063C1},
      {"abc", 0, 0xB3DD93FA},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, 0xEE925B90},
      {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sum32(c.key, c.seed), c.want) << "key \"" << c.key << "\" seed " << c.seed;
  }
}

// The reference verification run: keys {}, {0}, {0,1}, ... {0..254} hashed
// with seed 256 - length; the 256 results, stored little-endian, hashed with
// seed 0 must give 0xB0F57EE3.
TEST(Murmur, ReferenceVerificationValue) {
  std::string key;
  std::string hashes;
  for (int i = 0; i < 256; ++i) {
    uint32_t h = Sum32(key, 256 - i);
    for (int b = 0; b < 4; ++b) hashes.push_back(static_cast<char>((h >> (8 * b)) & 0xff));
    key.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(Sum32(hashes, 0), 0xB0F57EE3u);
}

TEST(Murmur, DefaultSeedIsOne) {
  EXPECT_EQ(Sum32(""), 0x514E28B7u);
  EXPECT_EQ(Sum32("doc-42"), Sum32("doc-42", 1));
  EXPECT_NE(Sum32("doc-42"), Sum32("doc-42", 0));
}

// Two parts hash as their concatenation, wherever the cut falls within or
// across the 4-byte blocks.
TEST(Murmur, TwoPartsHashAsOne) {
  std::string bytes;
  for (int i = 0; i < 23; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (size_t len = 0; len <= bytes.size(); ++len) {
    const std::string key = bytes.substr(0, len);
    for (size_t cut = 0; cut <= len; ++cut) {
      EXPECT_EQ(Sum32(std::string_view(key).substr(0, cut), std::string_view(key).substr(cut)), Sum32(key))
          << "length " << len << " cut " << cut;
      EXPECT_EQ(Sum32(key.substr(0, cut), key.substr(cut), 0x9747b28c), Sum32(key, 0x9747b28c));
    }
  }
}

// A growing key hashes as Sum32 of the whole key at every length, whatever
// the steps it grows by and wherever its first part ends; Reset starts over
// on an unrelated key.
TEST(Murmur, GrowingKeyHashesAsWhole) {
  std::string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>(i * 53 + 7));
  const std::string ids[] = {"", "a", "ab", "abc", "abcd", "abcde", "0123456"};
  for (const std::string& id : ids) {
    for (size_t step = 0; step <= 6; ++step) {
      GrowingSum32 growing(0x9747b28c);
      for (size_t len = 0; len <= text.size(); len += step == 0 ? 1 : step) {
        const std::string_view part = std::string_view(text).substr(0, len);
        EXPECT_EQ(growing.Sum(id, part), Sum32(id, part, 0x9747b28c))
            << "id \"" << id << "\" step " << step << " length " << len;
        // The same key again mixes nothing new.
        if (step == 0) {
          EXPECT_EQ(growing.Sum(id, part), Sum32(id, part, 0x9747b28c));
        }
      }
      growing.Reset();
      EXPECT_EQ(growing.Sum("other", "key"), Sum32("otherkey", 0x9747b28c)) << "id \"" << id << "\"";
    }
  }
}

}  // namespace
}  // namespace vorl::hash
