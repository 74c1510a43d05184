#include "console/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vorl::console {
namespace {

// Records what had been written each time the stream was flushed.
class FlushLog : public std::stringbuf {
 public:
  std::vector<std::string> flushes;

 protected:
  int sync() override {
    flushes.push_back(str());
    return 0;
  }
};

// A program reading the pipe sees "START" before the engine starts and
// "Check Args" before the scan, not only once ":ready" is written.
TEST(Console, StartUpLinesLeaveAsTheyArePrinted) {
  const std::string root = ::testing::TempDir() + "driver_test_" + std::to_string(::getpid());
  std::filesystem::create_directories(root);
  FlushLog log;
  std::ostream out(&log);
  const int in = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(in, 0);
  {
    Console console(&out);
    std::string arg0 = "vorl";
    char* argv[] = {arg0.data(), const_cast<char*>(root.c_str()), nullptr};
    EXPECT_EQ(console.Main(2, argv, in), 0);
  }
  ::close(in);
  std::filesystem::remove_all(root);
  ASSERT_GE(log.flushes.size(), 3u);
  EXPECT_EQ(log.flushes[0], "START\n");
  EXPECT_EQ(log.flushes[1], "START\nCheck Args\n");
  EXPECT_EQ(log.flushes[2], "START\nCheck Args\nfile : 0\nsheet : 0\ntopic : 0\nchar : 0\n:ready\n");
}

}  // namespace
}  // namespace vorl::console
