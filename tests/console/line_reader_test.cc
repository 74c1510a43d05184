/*
 * Checks LineReader against in-memory files, pipes and a directory. ReadPiece is expected to yield
 * lines without their LF or CRLF, to split lines longer than kBufferSize, and to return a piece as
 * soon as it is complete, even when it polls before blocking. Pieces reads a memfd to its end and
 * is the reference the polling test compares against. ReadString keeps line feeds and has no
 * length limit. At kEof it leaves the unterminated rest in its output, and it reports read errors
 * through error().
 */
#include "console/line_reader.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorl::console {
namespace {

using ::testing::ElementsAre;

// A descriptor reading `data` from its start.
int MemFile(const std::string& data) {
  int fd = ::memfd_create("line_reader_test", 0);
  EXPECT_GE(fd, 0);
  // Writing moves the memfd's offset to its end; the lseek below rewinds it, or the reader would
  // meet end of file at once.
  EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Every piece ReadPiece yields from a memfd holding `data`, in order, until it reports the end of
// input.
std::vector<std::string> Pieces(const std::string& data) {
  int fd = MemFile(data);
  LineReader reader(fd);
  std::vector<std::string> out;
  std::string piece;
  while (reader.ReadPiece(&piece)) out.push_back(piece);
  ::close(fd);
  return out;
}

TEST(LineReader, PiecesDropLineEndsAndSplitLongLines) {
  const size_t n = LineReader::kBufferSize;
  const std::string a(n, 'a');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  // With n = kBufferSize, a line of exactly n bytes fills one piece, and its LF adds no empty
  // piece; n+1 bytes give a full piece and a one-byte one. A CR is dropped only right before an
  // LF, even across a piece boundary.
  const Case cases[] = {
      {"empty input", "", {}},
      {"one empty line", "\n", {""}},
      {"lf and crlf", "a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"lone cr stays", "a\rb\n\r\n", {"a\rb", ""}},
      {"cr at end of input stays", "x\r", {"x\r"}},
      {"blanks kept", " :stop \n", {" :stop "}},
      {"exactly one buffer", a + "\n", {a}},
      {"exactly one buffer with crlf", a + "\r\n", {a}},
      {"one byte more", a + "b\n", {a, "b"}},
      {"one byte more with crlf", a + "b\r\nc\n", {a, "b", "c"}},
      {"two buffers", a + a + "\n", {a, a}},
      {"long last line without lf", a + "bc", {a, "bc"}},
      {"cr at a piece boundary stays", a + "\rz\n", {a, "\rz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.input), c.want) << c.name;
}

TEST(LineReader, PieceIsReturnedWithoutWaitingForMoreInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // One whole line plus the first byte of the next, four bytes in all.
  ASSERT_EQ(::write(fds[1], "q1\nq", 4), 4);
  LineReader reader(fds[0]);
  std::string piece;
  // The writer stays open: a reader that wanted a full buffer would hang.
  ASSERT_TRUE(reader.ReadPiece(&piece));
  EXPECT_EQ(piece, "q1");
  // The kept "q" must join these new bytes into a single piece rather than come out alone.
  ASSERT_EQ(::write(fds[1], "2\n", 2), 2);
  ASSERT_TRUE(reader.ReadPiece(&piece));
  EXPECT_EQ(piece, "q2");
  ::close(fds[1]);
  // With the writer closed and nothing left buffered, ReadPiece reports the end.
  EXPECT_FALSE(reader.ReadPiece(&piece));
  ::close(fds[0]);
}

// Writes `chunks` to `fd` one by one, sleeping `pauses[i]` before chunk i,
// then closes it.
std::thread SlowWriter(int fd, std::vector<std::string> chunks, std::vector<std::chrono::microseconds> pauses) {
  return std::thread([fd, chunks = std::move(chunks), pauses = std::move(pauses)] {
    // `pauses` is indexed by chunk position, so it needs an entry for every chunk.
    for (size_t i = 0; i < chunks.size(); ++i) {
      std::this_thread::sleep_for(pauses[i]);
      EXPECT_EQ(::write(fd, chunks[i].data(), chunks[i].size()), static_cast<ssize_t>(chunks[i].size()));
    }
    ::close(fd);
  });
}

TEST(LineReader, PollingReaderGetsWhatABlockingOneGets) {
  using std::chrono::microseconds;
  const std::string a(LineReader::kBufferSize, 'a');
  // Lines cut across writes, some within the polling budget, some far
  // beyond it, and the end of the input while polling.
  const std::vector<std::string> chunks = {"q1\n", "q", "2\r", "\n" + a, "b\nq3\n\nlast"};
  const std::vector<microseconds> pauses = {microseconds(0), microseconds(20), microseconds(5000), microseconds(100),
                                            microseconds(30000)};
  std::string all;
  for (const std::string& c : chunks) all += c;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer = SlowWriter(fds[1], chunks, pauses);
  LineReader reader(fds[0]);
  reader.set_spin(LineReader::kMaxSpin);
  std::vector<std::string> got;
  std::string piece;
  while (reader.ReadPiece(&piece)) got.push_back(piece);
  writer.join();
  ::close(fds[0]);
  // Pieces(all) reads the same bytes from a memfd in one go, so any difference comes only from how
  // the pipe's writes were spread in time.
  EXPECT_EQ(got, Pieces(all));
  // At least one poll, caught or missed, must have run, or the polling path was never exercised.
  EXPECT_GT(reader.spins_caught() + reader.spins_missed(), 0u);
}

TEST(LineReader, PollingIsBoundedThenTheReadBlocks) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Asked for far more than the bound: polling that kept on for the
  // request would catch the line, written well after the bound.
  std::thread writer = SlowWriter(fds[1], {"late\n"}, {std::chrono::milliseconds(200)});
  LineReader reader(fds[0]);
  // Ten seconds is far above the cap. One missed spin, and the line arriving only through the
  // blocking read, show that the request was clamped below the writer's 200 ms delay.
  reader.set_spin(std::chrono::seconds(10));
  std::string piece;
  ASSERT_TRUE(reader.ReadPiece(&piece));
  EXPECT_EQ(piece, "late");
  EXPECT_EQ(reader.spins_caught(), 0u);
  EXPECT_EQ(reader.spins_missed(), 1u);
  EXPECT_FALSE(reader.ReadPiece(&piece));
  writer.join();
  ::close(fds[0]);
}

TEST(LineReader, ReadStringKeepsLineFeedsAndHasNoLengthLimit) {
  // 3 * kBufferSize + 7 bytes force one line across several buffer fills.
  const std::string big(3 * LineReader::kBufferSize + 7, 'x');
  int fd = MemFile("one\r\n" + big + "\n\nlast");
  LineReader reader(fd);
  std::string line;
  std::vector<std::string> lines;
  LineReader::Result r;
  while ((r = reader.ReadString(&line)) == LineReader::Result::kOk) lines.push_back(line);
  EXPECT_EQ(r, LineReader::Result::kEof);
  // The final "last" has no line feed, so it comes with kEof in `line` and never as a kOk result.
  EXPECT_EQ(line, "last");
  EXPECT_THAT(lines, ElementsAre("one\r\n", big + "\n", "\n"));
  ::close(fd);
}

TEST(LineReader, ReadStringEndsWithEmptyRestAfterFinalLineFeed) {
  int fd = MemFile("a\n");
  LineReader reader(fd);
  std::string line;
  EXPECT_EQ(reader.ReadString(&line), LineReader::Result::kOk);
  // After the final line feed nothing remains, and the test expects `line` to be left empty.
  EXPECT_EQ(reader.ReadString(&line), LineReader::Result::kEof);
  EXPECT_EQ(line, "");
  ::close(fd);
}

TEST(LineReader, ReadStringReportsReadErrors) {
  // Reading a directory descriptor fails with EISDIR, the errno error() should then hold.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  std::string line;
  EXPECT_EQ(reader.ReadString(&line), LineReader::Result::kError);
  EXPECT_EQ(reader.error(), EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace vorl::console
