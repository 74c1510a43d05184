// Buffered line reading over a file descriptor, with the two line rules the
// console needs: whole lines for mind-map files and bounded pieces for the
// query stream.
//
// Thread safety: externally synchronized; one reader per descriptor.
#ifndef VORL_CONSOLE_LINE_READER_H_
#define VORL_CONSOLE_LINE_READER_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorl::console {

class LineReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  enum class Result { kOk, kEof, kError, kTooLong };

  // Reads from `fd`, which stays owned by the caller and must stay open while
  // the reader is used.
  explicit LineReader(int fd);

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Sets *line to everything up to and including the next line feed, with no
  // length limit. kOk: a line ending in a line feed. kEof: the rest of the
  // input without a line feed (possibly empty). kError: a read failed; *line
  // holds the bytes read before the failure and error() the reason.
  Result ReadString(std::string* line);
  // The same, but a line that grows beyond `max_bytes` gives kTooLong with
  // *line holding at least its first max_bytes bytes; what follows them
  // may be left unread.
  Result ReadString(std::string* line, size_t max_bytes);

  // Sets *piece to the next input line without its line feed or carriage
  // return + line feed. A line longer than kBufferSize bytes comes as pieces
  // of kBufferSize bytes, the rest last. A lone carriage return stays, also at
  // the end of the input. Returns false at the end of the input (or on a read
  // error) when no byte is left.
  bool ReadPiece(std::string* piece);

  // errno of the last failed read.
  int error() const { return error_; }

  // Before a read that would wait, polls the descriptor for up to `budget`
  // (at most kMaxSpin), yielding the core to any task that wants it, and
  // reads as soon as bytes come: a writer that answers within the budget
  // finds this thread running instead of having to wake it. A poll that
  // loses the core to another task ends the polling, and the next 64 waits
  // block at once (on a busy core a woken thread gets its turn sooner than
  // one that kept polling). Costs up to `budget` of processor time per wait.
  // Default: 0 (never polls).
  static constexpr std::chrono::microseconds kMaxSpin{1000};
  void set_spin(std::chrono::microseconds budget) { spin_ = std::min(budget, kMaxSpin); }
  // Waits that polling ended because bytes (or the end) came / that went on
  // to a blocking read after polling.
  uint64_t spins_caught() const { return spins_caught_; }
  uint64_t spins_missed() const { return spins_missed_; }

 private:
  // Reads more bytes into buf_[end_..]. Returns the count, 0 at the end of
  // the input, -1 on error (error_ set).
  long Fill();
  // Polls until fd_ is readable or spin_ has passed.
  void Spin();

  int fd_;
  std::vector<char> buf_;
  size_t begin_ = 0;  // first unconsumed byte
  size_t end_ = 0;    // one past the last buffered byte
  bool eof_ = false;
  int error_ = 0;
  std::chrono::microseconds spin_{0};
  int skip_spins_ = 0;  // waits left that block without polling
  uint64_t spins_caught_ = 0;
  uint64_t spins_missed_ = 0;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_LINE_READER_H_
