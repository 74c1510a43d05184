#include "engine/pinyin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorl::engine {
namespace {

using ::testing::ElementsAre;

TEST(Pinyin, FirstReadingIsPlainLowerAscii) {
  struct Case {
    char32_t c;
    const char* want;
  } cases[] = {
      {U'中', "zhong"}, {U'国', "guo"},  {U'女', "nv"},   // ü as v
      {U'绿', "lv"},    {U'行', "xing"}, {U'长', "zhang"},  // first of several readings
  };
  for (const Case& c : cases) {
    const char* got = FirstReading(c.c);
    ASSERT_NE(got, nullptr) << static_cast<uint32_t>(c.c);
    EXPECT_STREQ(got, c.want) << static_cast<uint32_t>(c.c);
  }
  EXPECT_EQ(FirstReading(U'a'), nullptr);
  EXPECT_EQ(FirstReading(U'あ'), nullptr);
}

TEST(Pinyin, SyllablesThenNonHanWords) {
  EXPECT_THAT(PinyinSyllables("中国 abc"), ElementsAre("zhong", "guo", "abc"));
  // Han words are dropped from the word list; an empty word is kept.
  EXPECT_THAT(PinyinSyllables("x  中y"), ElementsAre("zhong", "x", ""));
  EXPECT_THAT(PinyinSyllables(""), ElementsAre(""));
}

}  // namespace
}  // namespace vorl::engine
