/*
 * Checks the Unicode classifiers, the white-space set, lowercasing and trimming on chosen code
 * points. These include non-Latin letters, the number categories No and Nl, and the CJK script
 * ranges.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace vorl::base {
namespace {

TEST(Unicode, ClassifiesLettersNumbersAndScripts) {
  EXPECT_TRUE(IsLetter('a'));
  EXPECT_TRUE(IsLetter(0xC4));    // Ä
  EXPECT_TRUE(IsLetter(0x4E2D));  // 中
  EXPECT_FALSE(IsLetter('1'));
  EXPECT_TRUE(IsNumber('7'));
  EXPECT_TRUE(IsNumber(0xB2));    // superscript two, No
  EXPECT_TRUE(IsNumber(0x2160));  // Roman numeral one, Nl
  EXPECT_FALSE(IsNumber(','));
  // Over the first 0x800 code points, IsLetterOrNumber must agree with the two separate tests.
  for (char32_t c = 0; c < 0x800; ++c) {
    ASSERT_EQ(IsLetterOrNumber(c), IsLetter(c) || IsNumber(c)) << static_cast<uint32_t>(c);
  }
  EXPECT_TRUE(IsHan(0x4E2D));
  EXPECT_TRUE(IsHan(0x20000));
  EXPECT_FALSE(IsHan(0x3042));
  EXPECT_TRUE(IsHiragana(0x3042));   // あ
  EXPECT_TRUE(IsKatakana(0x30AB));   // カ
  EXPECT_FALSE(IsKatakana(0x3042));
  EXPECT_FALSE(IsHiragana('a'));
}

TEST(Unicode, WhiteSpaceSet) {
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u,
                     0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
  // Zero-width space, the byte-order mark, U+180E and U+001C do not count as white space here.
  for (char32_t c : {0x00u, 0x1Cu, 0x200Bu, 0xFEFFu, 0x180Eu, 0x61u}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
}

TEST(Unicode, LowerAndTrim) {
  EXPECT_EQ(ToLower("AbC"), "abc");
  EXPECT_EQ(ToLower("\xC3\x84"), "\xC3\xA4");      // Ä -> ä
  EXPECT_EQ(ToLower("\xC4\xB0"), "i");             // İ, simple mapping
  EXPECT_EQ(ToLower("a\xFF" "B"), "a\xEF\xBF\xBD" "b");  // invalid byte -> U+FFFD
  EXPECT_EQ(TrimSpace(" \t\xE3\x80\x80x y\r\n"), "x y");
  // Unlike ToLower, TrimSpace neither trims nor replaces an invalid byte.
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace vorl::base
