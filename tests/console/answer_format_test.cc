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

}  // namespace
}  // namespace vorl::console
