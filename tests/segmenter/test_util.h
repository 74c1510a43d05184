// Helpers shared by the segmenter tests.
#ifndef VORL_TESTS_SEGMENTER_TEST_UTIL_H_
#define VORL_TESTS_SEGMENTER_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "segmenter/segmenter_impl.h"
#include "testing/temp_dir.h"

namespace vorl::segmenter::testing_util {

// Writes `content` to the file `name` in the program's scratch folder; returns its path.
inline std::string WriteFile(const std::string& name, const std::string& content) {
  return vorl::test::ScratchFile(name, content);
}

// A segmenter over the dictionary `content`, written to `name`; what the
// load logs is swallowed, a failed load fails the test.
inline SegmenterImpl LoadFromText(const std::string& name, const std::string& content) {
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  Status s = seg.LoadDict({WriteFile(name, content)});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.ok()) << s.message();
  return seg;
}

// The log lines in captured standard error, without their time prefix.
inline std::vector<std::string> LogMessages(const std::string& captured) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < captured.size()) {
    size_t nl = captured.find('\n', from);
    if (nl == std::string::npos) nl = captured.size();
    std::string line = captured.substr(from, nl - from);
    // "YYYY/MM/DD HH:MM:SS " is 20 bytes.
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    from = nl + 1;
  }
  return lines;
}

}  // namespace vorl::segmenter::testing_util

#endif  // VORL_TESTS_SEGMENTER_TEST_UTIL_H_
