/*
 * Tests how StopTokens loads its list. Init keeps each non-empty line of a file as a token, byte
 * for byte. It stops at a line longer than kMaxLineBytes, and each call replaces the earlier set.
 * An empty path gives no tokens, and a missing file ends the process with status 1. The fixture
 * writes each input to its own temporary file.
 */
#include "engine/stop_tokens.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace vorl::engine {
namespace {

class StopTokensTest : public testing::Test {
 protected:
  // The counter gives every call a new file name, so a test that writes twice never overwrites the
  // file behind an earlier Init.
  std::string Write(const std::string& bytes) {
    return dir_.Write("stop_tokens_" + std::to_string(counter_++) + ".txt", bytes);
  }

  vorl::test::TempDir dir_;
  int counter_ = 0;
};

TEST_F(StopTokensTest, EveryNonEmptyLineByteForByte) {
  StopTokens st;
  st.Init(Write("the\n\na b\r\nThe"));
  EXPECT_EQ(st.size(), 3u);
  EXPECT_TRUE(st.IsStopToken("the"));
  EXPECT_TRUE(st.IsStopToken("a b"));  // the carriage return is dropped, the blank kept
  EXPECT_TRUE(st.IsStopToken("The"));  // last line without a line feed, case kept
  EXPECT_FALSE(st.IsStopToken("a"));
  EXPECT_FALSE(st.IsStopToken(""));
}

TEST_F(StopTokensTest, OverlongLineEndsReadingButKeepsEarlierLines) {
  const std::string longest(StopTokens::kMaxLineBytes, 'x');
  StopTokens st;
  // Trace: "a" and the line of exactly kMaxLineBytes 'x' are kept. The line one byte longer ends
  // the reading, so "b" after it is never seen and size is 2.
  st.Init(Write("a\n" + longest + "\n" + std::string(StopTokens::kMaxLineBytes + 1, 'y') + "\nb\n"));
  EXPECT_TRUE(st.IsStopToken("a"));
  EXPECT_TRUE(st.IsStopToken(longest));
  EXPECT_FALSE(st.IsStopToken("b"));
  EXPECT_EQ(st.size(), 2u);
}

TEST_F(StopTokensTest, InitReplacesTheSetAndEmptyPathMeansNone) {
  StopTokens st;
  st.Init(Write("x\n"));
  ASSERT_TRUE(st.IsStopToken("x"));
  st.Init("");
  EXPECT_EQ(st.size(), 0u);
}

TEST(StopTokensDeathTest, MissingFileIsFatal) {
  StopTokens st;
  EXPECT_EXIT(st.Init("/nonexistent/stop.txt"), testing::ExitedWithCode(1),
              "Open stop token file error: open /nonexistent/stop.txt: No such file or directory\n$");
}

}  // namespace
}  // namespace vorl::engine
