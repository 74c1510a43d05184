#include "console/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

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
  vorl::test::TempDir scratch;
  const std::string& root = scratch.path();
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
  ASSERT_GE(log.flushes.size(), 3u);
  EXPECT_EQ(log.flushes[0], "START\n");
  EXPECT_EQ(log.flushes[1], "START\nCheck Args\n");
  EXPECT_EQ(log.flushes[2], "START\nCheck Args\nfile : 0\nsheet : 0\ntopic : 0\nchar : 0\n:ready\n");
}

// The quiet mode drops what every start says and keeps what went wrong.
TEST(Console, RoutineLogLinesAreOnlyThoseOfAStartThatWentWell) {
  for (const char* routine : {"Dict files path:  [dictionary.txt]", "Load the zem dictionary: \"dictionary.txt\" ",
                              "Zem dictionary loaded finished.", "Check virtualMemory...",
                              "Total: 25275904000, Free: 23293030400, UsedPercent: 4.630802%\n"}) {
    EXPECT_TRUE(IsRoutineLogLine(routine)) << routine;
  }
  for (const char* failure : {"Could not load dictionaries: \"x.txt\", No such file or directory \n",
                              "Read memory statistics error: no /proc/meminfo",
                              "File 'd.txt' line \"3\" read error: bad, skip",
                              "Store: document 12 not stored: disk full", ""}) {
    EXPECT_FALSE(IsRoutineLogLine(failure)) << failure;
  }
}

}  // namespace
}  // namespace vorl::console
