#include "console/answer_format.h"

#include <gtest/gtest.h>

#include <string>

namespace vorl::console {
namespace {

TEST(AppendLineSafe, EscapesOnlyFieldsHoldingALineBreak) {
  struct Case {
    std::string field;
    std::string want;
  } cases[] = {
      {"", ""},
      {"1600000000123/plan/Q3.MIND.HTML#预算", "1600000000123/plan/Q3.MIND.HTML#预算"},
      // No line break: backslashes and other control bytes stay as they are.
      {"a\\nb\\\\c\td\x01\xff", "a\\nb\\\\c\td\x01\xff"},
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"\r\n", "\\r\\n"},
      // With a line break, a backslash is doubled so the field reads back.
      {"x\\n\ny", "x\\\\n\\ny"},
      {"\n:end\n>999/forged : injected", "\\n:end\\n>999/forged : injected"},
  };
  for (const Case& c : cases) {
    std::string out = "pre:";
    AppendLineSafe(c.field, &out);
    EXPECT_EQ(out, "pre:" + c.want) << ::testing::PrintToString(c.field);
    EXPECT_EQ(out.find_first_of("\n\r"), std::string::npos) << ::testing::PrintToString(c.field);
  }
}

TEST(AppendJsonString, EscapesAndReplacesInvalidBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"计划 a/b#c", "\"计划 a/b#c\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\\u007f\""},
      // Each invalid byte is one U+FFFD: a stray continuation, a cut
      // three-byte form, a surrogate, an overlong form.
      {"a\x80" "b", "\"a" + fffd + "b\""},
      {"\xE8\xAE", "\"" + fffd + fffd + "\""},
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},
      {"\xEF\xBF\xBD", "\"" + fffd + "\""},
      {"😀", "\"😀\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(c.text, &out);
    EXPECT_EQ(out, c.want) << ::testing::PrintToString(c.text);
  }
}

TEST(AppendJsonNumber, NotFiniteIsNull) {
  std::string out;
  AppendJsonNumber(2.5, &out);
  out += ',';
  AppendJsonNumber(1.0 / 0.0, &out);
  out += ',';
  AppendJsonNumber(0.0 / 0.0, &out);
  EXPECT_EQ(out, "2.5,null,null");
}

TEST(AppendMarked, WrapsEveryOccurrenceOfTheQuery) {
  const std::string on(kColorMatch), off(kColorReset);
  struct Case {
    std::string snippet, query, want;
  } cases[] = {
      {"、项目预算,项目", "项目", "、" + on + "项目" + off + "预算," + on + "项目" + off},
      {"aaa", "aa", on + "aa" + off + "a"},  // left to right, not overlapping
      {"no match", "项目", "no match"},
      {"anything", "", "anything"},
      {"", "x", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendMarked(c.snippet, c.query, &out);
    EXPECT_EQ(out, c.want) << c.snippet << " / " << c.query;
  }
}

}  // namespace
}  // namespace vorl::console
