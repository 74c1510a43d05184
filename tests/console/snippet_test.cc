#include "console/snippet.h"

#include <gtest/gtest.h>

#include <string>

namespace vorl::console {
namespace {

// n copies of a character.
std::string Rep(const std::string& c, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += c;
  return out;
}

// A text of `n` characters, digits cycling, with the query "Q" at `at`
// (-1 for nowhere).
std::string Text(int n, int at) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(i == at ? 'Q' : static_cast<char>('0' + i % 10));
  return out;
}

TEST(UnicodeIndex, CountsCharactersBeforeTheFirstByteMatch) {
  struct Case {
    std::string str, sub;
    int64_t want;
  };
  const Case cases[] = {
      {"hello", "llo", 2},
      {"hello", "", 0},
      {"", "", 0},
      {"", "a", -1},
      {"hello", "Hello", -1},  // case-sensitive
      {"中文中文", "文", 1},
      {"ab\xff\xfe" "cd", "cd", 4},  // each invalid byte is one character
      {"x\xE4\xB8" "y", "y", 3},      // a cut sequence is two characters
      {"aXbXc", "X", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeIndex(c.str, c.sub), c.want) << c.str << " / " << c.sub;
}

TEST(Snippet, WindowOf120CharactersFrom60BeforeTheMatch) {
  const std::string han200 = Rep("汉", 100) + "查询" + Rep("字", 98);
  struct Case {
    const char* name;
    std::string content, query, want;
  };
  const Case cases[] = {
      {"short text, query absent", "short text", "zzz", "short text"},
      {"short text, query early", "short text", "text", "short text"},
      {"absent: first 120", Text(130, -1), "Q", Text(130, -1).substr(0, 120)},
      {"empty query: first 120", Text(130, 5), "", Text(130, 5).substr(0, 120)},
      {"match at 100 of 130", Text(130, 100), "Q", Text(130, 100).substr(40)},
      {"match at 60 starts at 0", Text(130, 60), "Q", Text(130, 60).substr(0, 120)},
      {"match at 61 starts at 1", Text(130, 61), "Q", Text(130, 61).substr(1, 120)},
      {"match at 129 of 130", Text(130, 129), "Q", Text(130, 129).substr(69)},
      {"window not shifted back", Text(300, 250), "Q", Text(300, 250).substr(190, 120)},
      {"Chinese counts characters", han200, "查询", Rep("汉", 60) + "查询" + Rep("字", 58)},
      {"invalid bytes become U+FFFD", "\xff" "ab\xE4\xB8", "b", "\xEF\xBF\xBD" "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid U+FFFD stays", "\xEF\xBF\xBDz", "z", "\xEF\xBF\xBDz"},
      {"line feeds kept", "a\nb", "b", "a\nb"},
      {"empty text", "", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Snippet(c.content, c.query), c.want) << c.name;
}

TEST(Snippet, QueryAtByte300OfHanText) {
  // 100 characters of 3 bytes put the query at byte 300, character 100.
  const std::string content = Rep("一", 100) + "二" + Rep("三", 99);
  ASSERT_EQ(content.find("二"), 300u);
  EXPECT_EQ(Snippet(content, "二"), Rep("一", 60) + "二" + Rep("三", 59));  // characters 40 to 159
}

}  // namespace
}  // namespace vorl::console
