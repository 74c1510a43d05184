/*
 * Checks UTF-8 decoding and encoding. Each byte that fails to start a valid sequence decodes as
 * kRuneError with width 1, and AppendRune writes U+FFFD for values that are not scalar values.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::base {
namespace {

struct DecodeCase {
  const char* name;
  std::string input;
  // Expected (code point, byte width) pairs, in input order.
  std::vector<std::pair<char32_t, int>> runes;
};

TEST(Utf8, DecodesEachInvalidByteAsOneReplacementCharacter) {
  // A real U+FFFD decodes with width 3, so the width tells it apart from an error. Overlong,
  // surrogate and too-large forms give one error per byte, not one per sequence.
  const DecodeCase cases[] = {
      {"ascii", "a1", {{'a', 1}, {'1', 1}}},
      {"han", "\xE4\xB8\xAD", {{0x4E2D, 3}}},
      {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"stray continuation", "\x80" "a", {{kRuneError, 1}, {'a', 1}}},
      {"overlong two bytes", "\xC0\xAF", {{kRuneError, 1}, {kRuneError, 1}}},
      {"overlong three bytes", "\xE0\x80\xAF", {{kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}}},
      {"surrogate", "\xED\xA0\x80", {{kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       {{kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}}},
      {"truncated at end", "\xE4\xB8", {{kRuneError, 1}, {kRuneError, 1}}},
      {"encoded U+FFFD is valid", "\xEF\xBF\xBD", {{kRuneError, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<char32_t, int>> got;
    ForEachRune(c.input, [&](char32_t code, size_t, int width) { got.emplace_back(code, width); });
    EXPECT_EQ(got, c.runes) << c.name;
    // RuneCount must equal the number of runes the callback saw.
    EXPECT_EQ(RuneCount(c.input), c.runes.size()) << c.name;
  }
}

TEST(Utf8, AppendRuneRoundTripsAndReplacesInvalidValues) {
  std::string s;
  for (char32_t c : {0x41u, 0xE9u, 0x4E2Du, 0x1F600u}) AppendRune(&s, c);
  EXPECT_EQ(s, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  std::string bad;
  AppendRune(&bad, 0xD800);
  AppendRune(&bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // RuneLen's limits: 0x7F is the last one-byte value, 0x7FF the last two-byte value, 0xFFFF the
  // last three-byte value, and 0x10000 the first four-byte value.
  EXPECT_EQ(RuneLen(0x7F), 1);
  EXPECT_EQ(RuneLen(0x7FF), 2);
  EXPECT_EQ(RuneLen(0xFFFF), 3);
  EXPECT_EQ(RuneLen(0x10000), 4);
}

}  // namespace
}  // namespace vorl::base
