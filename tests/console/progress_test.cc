// The status line, drawn on a pseudo-terminal with a fake clock.
#include "console/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorl::console {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose slave side the Progress under test writes to.
class Terminal {
 public:
  // The pseudo-terminal gets 24 rows and `columns` columns, so a Progress writing to the slave
  // side can read its width from there; raw mode turns off output processing, so Take sees exactly
  // the bytes written.
  explicit Terminal(unsigned short columns = 200) {
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = columns;
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    struct termios raw = {};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);  // bytes arrive as written
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  ~Terminal() {
    ::close(master_);
    ::close(slave_);
  }
  int fd() const { return slave_; }

  // Everything written since the last call.
  std::string Take() {
    std::string got;
    struct pollfd pfd = {master_, POLLIN, 0};
    // Take stops once 50 ms pass with nothing to read, so a call made when nothing was drawn
    // returns "" after a short wait instead of blocking.
    while (::poll(&pfd, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof(buf));
      // An error or end of data ends the collection with what has arrived so far.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

class ProgressTest : public ::testing::Test {
 protected:
  // Both lambdas read the fixture fields on every call, so a test moves time or the document count
  // by assigning to now_ or docs_ between calls.
  Progress::NowFn Clock() {
    return [this] { return now_; };
  }
  Progress::CountFn Docs() {
    return [this] { return docs_; };
  }
  Progress::Clock::time_point now_{};
  uint64_t docs_ = 0;
};

// A pipe is not a terminal, so Progress stays inactive; once the write end is closed, a read that
// returns 0 shows that no call and not the destructor wrote anything.
TEST_F(ProgressTest, WritesNothingWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Progress progress(fds[1], Docs(), Clock());
    EXPECT_FALSE(progress.active());
    progress.FileRead(int64_t{1000});
    progress.Draw();
    progress.Erase();
  }
  ::close(fds[1]);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);  // end of file: not one byte written
  ::close(fds[0]);
}

TEST_F(ProgressTest, FirstFileDrawsAtOnceThenAtMostOncePerInterval) {
  Terminal term;
  Progress progress(term.fd(), Docs(), Clock());
  ASSERT_TRUE(progress.active());
  docs_ = 3;
  progress.FileRead(int64_t{1500000});
  // 1500000 bytes are shown as 1.5 MB.
  EXPECT_EQ(term.Take(), "\rvorl: 1 file, 1.5 MB scanned, 3 documents indexed");

  now_ += Progress::kInterval - 1ms;
  docs_ = 9;
  progress.FileRead(int64_t{500000});
  progress.FileRead(int64_t{1000000});
  EXPECT_EQ(term.Take(), "");  // too soon; the counts still grow

  // Exactly kInterval after the first draw, even a zero-byte file draws; 1.5 + 0.5 + 1.0 gives 3.0
  // MB over 4 files.
  now_ += 1ms;
  progress.FileRead(int64_t{0});
  EXPECT_EQ(term.Take(), "\rvorl: 4 files, 3.0 MB scanned, 9 documents indexed");
}

TEST_F(ProgressTest, ShorterTextBlanksTheRestAndEraseBlanksTheWidestText) {
  Terminal term;
  Progress progress(term.fd(), Docs(), Clock());
  docs_ = 12345;
  progress.Draw();
  const std::string wide = "vorl: 0 files, 0.0 MB scanned, 12345 documents indexed";
  EXPECT_EQ(term.Take(), "\r" + wide);
  docs_ = 1;
  progress.Draw();
  const std::string narrow = "vorl: 0 files, 0.0 MB scanned, 1 document indexed";
  // "12345" against "1" and "documents" against "document" make narrow 5 bytes shorter, so 5
  // spaces cover what is left of wide.
  EXPECT_EQ(term.Take(), "\r" + narrow + std::string(wide.size() - narrow.size(), ' '));
  progress.Erase();
  EXPECT_EQ(term.Take(), "\r" + std::string(wide.size(), ' ') + "\r");
  progress.Erase();  // nothing shown any more
  EXPECT_EQ(term.Take(), "");
}

TEST_F(ProgressTest, TextIsCutToTheTerminalWidth) {
  Terminal term(20);
  Progress progress(term.fd(), Docs(), Clock());
  progress.FileRead(int64_t{1});
  EXPECT_EQ(term.Take(), "\rvorl: 1 file, 0.0 M");  // 19 columns: the last one stays free
}

TEST_F(ProgressTest, DestructorErasesAShownLine) {
  Terminal term;
  {
    Progress progress(term.fd(), Docs(), Clock());
    progress.Draw();
    term.Take();
  }
  const std::string erased = term.Take();
  // The blank run is as wide as the shown text, and the two carriage returns take up the other 2
  // bytes.
  EXPECT_EQ(erased, "\r" + std::string(erased.size() - 2, ' ') + "\r");
  EXPECT_GT(erased.size(), 2u);
}

}  // namespace
}  // namespace vorl::console
