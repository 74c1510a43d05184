/*
 * Checks the logging helpers. Each line gets a "YYYY/MM/DD HH:MM:SS " prefix and exactly one line
 * feed, and Fatal writes its line and exits with status 1. A filter can drop ordinary lines but
 * never a fatal one, and a sink can take lines in place of standard error. Filter and sink are set
 * through global setters, so a test resets them with nullptr, or sets them only inside a dying
 * child.
 */
#include "base/log.h"

#include <string>
#include <vector>

#include "vorl/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorl::base {
namespace {

using ::testing::MatchesRegex;

TEST(Log, LineHasTimePrefixAndOneLineFeed) {
  testing::internal::CaptureStderr();
  // Log puts one blank between values, so the first value's own trailing blank leaves two blanks
  // before the bracket.
  Log("Dict files path: ", "[dictionary.txt]");
  // LogLine adds a line feed only when the text lacks one, so this line still ends in a single
  // "\n".
  LogLine("ends with newline \n");
  VORL_LOGF("%s=%d", "n", 3);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "Dict files path:  \\[dictionary.txt\\]\n"
                                "[0-9/]{10} [0-9:]{8} ends with newline \n"
                                "[0-9/]{10} [0-9:]{8} n=3\n"));
}

TEST(Log, JoinValuesPutsOneBlankBetweenValues) {
  EXPECT_EQ(JoinValues("a", 1, std::string("b"), true, -7L), "a 1 b true -7");
}

TEST(LogDeathTest, FatalLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("Do not re-initialize the engine."), testing::ExitedWithCode(1),
              "^[0-9/]{10} [0-9:]{8} Do not re-initialize the engine.\n$");
}

TEST(Log, FilterDropsTheLinesItTurnsDownButNeverAFatalLine) {
  // The filter sees the message without its time prefix; returning false drops the line.
  SetLogFilter([](std::string_view message) { return !message.starts_with("routine"); });
  testing::internal::CaptureStderr();
  LogLine("routine start");
  LogLine("something failed");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("[0-9/]{10} [0-9:]{8} something failed\n"));
  // Fatal ignores the filter, so its message starting with "routine" still appears before exit
  // status 1.
  EXPECT_EXIT(Fatal("routine", "but fatal"), testing::ExitedWithCode(1), "^[0-9/]{10} [0-9:]{8} routine but fatal\n$");
  SetLogFilter(nullptr);
  testing::internal::CaptureStderr();
  LogLine("routine again");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), MatchesRegex("[0-9/]{10} [0-9:]{8} routine again\n"));
}

TEST(Log, SinkTakesEveryLineWithoutItsLineFeedAndStandardErrorNone) {
  std::vector<std::string> lines;
  SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  testing::internal::CaptureStderr();
  LogLine("first");
  LogLine("second ends with newline\n");
  const std::string err = testing::internal::GetCapturedStderr();
  // Reset before the assertions, so that a failing ASSERT_EQ cannot return and leave the sink set
  // for later tests.
  SetLogSink(nullptr);
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 2u);
  // Sink lines carry the time prefix but no line feed, even when the logged text ended with one.
  EXPECT_THAT(lines[0], MatchesRegex("[0-9/]{10} [0-9:]{8} first"));
  EXPECT_THAT(lines[1], MatchesRegex("[0-9/]{10} [0-9:]{8} second ends with newline"));
  // Restored: standard error again.
  testing::internal::CaptureStderr();
  LogLine("back");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), MatchesRegex("[0-9/]{10} [0-9:]{8} back\n"));
}

TEST(LogDeathTest, FatalLineReachesTheSinkBeforeTheProcessEnds) {
  // Inside the dying child the sink writes the line to standard error wrapped in "sink<...>". The
  // anchored pattern shows that the sink got the line before exit and that nothing else reached
  // standard error.
  EXPECT_EXIT(
      {
        SetLogSink([](std::string_view line) { std::fprintf(stderr, "sink<%.*s>", int(line.size()), line.data()); });
        Fatal("The engine must be initialized first.");
      },
      testing::ExitedWithCode(1), "^sink<[0-9/]{10} [0-9:]{8} The engine must be initialized first.>$");
}

}  // namespace
}  // namespace vorl::base
