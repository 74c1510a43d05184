// Buffered line reading over a file descriptor, with the two line rules the
// console needs: whole lines for mind-map files and bounded pieces for the
// query stream.
//
// Thread safety: externally synchronized; one reader per descriptor.
#ifndef VORL_CONSOLE_LINE_READER_H_
#define VORL_CONSOLE_LINE_READER_H_

#include <cstddef>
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

 private:
  // Reads more bytes into buf_[end_..]. Returns the count, 0 at the end of
  // the input, -1 on error (error_ set).
  long Fill();

  int fd_;
  std::vector<char> buf_;
  size_t begin_ = 0;  // first unconsumed byte
  size_t end_ = 0;    // one past the last buffered byte
  bool eof_ = false;
  int error_ = 0;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_LINE_READER_H_
