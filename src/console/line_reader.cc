#include "console/line_reader.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vorl::console {

LineReader::LineReader(int fd) : fd_(fd), buf_(kBufferSize) {}

long LineReader::Fill() {
  if (eof_) return 0;
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buf_.size()) {
    // Keep the unconsumed bytes; ReadPiece needs a few beyond one buffer
    // to tell a full-length line from a longer one.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buf_.size()) buf_.resize(buf_.size() + kBufferSize);
  }
  if (spin_.count() > 0) Spin();
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return n;
    }
    if (n == 0) {
      eof_ = true;
      return 0;
    }
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

void LineReader::Spin() {
  using Clock = std::chrono::steady_clock;
  if (skip_spins_ > 0) {
    --skip_spins_;
    return;
  }
  // A turn of the loop this long means another task had this core.
  constexpr auto kPreempted = std::chrono::microseconds(30);
  constexpr int kSpinsSkipped = 64;
  const auto start = Clock::now();
  auto last = start;
  pollfd p = {fd_, POLLIN, 0};
  for (;;) {
    // Readable, at its end or failed: the read after this sees which.
    if (::poll(&p, 1, 0) != 0) {
      ++spins_caught_;
      return;
    }
    // A task waiting for this core (often the very program that will write
    // the next line) runs now rather than after the spin.
    ::sched_yield();
    const auto now = Clock::now();
    if (now - last >= kPreempted) {
      skip_spins_ = kSpinsSkipped;
      break;
    }
    if (now - start >= spin_) break;
    last = now;
  }
  ++spins_missed_;
}

LineReader::Result LineReader::ReadString(std::string* line) { return ReadString(line, SIZE_MAX); }

LineReader::Result LineReader::ReadString(std::string* line, size_t max_bytes) {
  line->clear();
  for (;;) {
    if (line->size() > max_bytes) return Result::kTooLong;
    const char* start = buf_.data() + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    if (nl != nullptr) {
      size_t len = static_cast<const char*>(nl) - start + 1;
      line->append(start, len);
      begin_ += len;
      return line->size() > max_bytes ? Result::kTooLong : Result::kOk;
    }
    line->append(start, end_ - begin_);
    begin_ = end_ = 0;
    long n = Fill();
    if (n == 0) return line->size() > max_bytes ? Result::kTooLong : Result::kEof;
    if (n < 0) return Result::kError;
  }
}

bool LineReader::ReadPiece(std::string* piece) {
  piece->clear();
  for (;;) {
    const char* start = buf_.data() + begin_;
    const size_t avail = end_ - begin_;
    const void* nl = std::memchr(start, '\n', avail);
    if (nl != nullptr) {
      size_t len = static_cast<const char*>(nl) - start;
      size_t content = len > 0 && start[len - 1] == '\r' ? len - 1 : len;
      if (content <= kBufferSize) {
        piece->assign(start, content);
        begin_ += len + 1;
      } else {
        // The rest of this line, with its terminator, comes next time.
        piece->assign(start, kBufferSize);
        begin_ += kBufferSize;
      }
      return true;
    }
    // No line feed buffered. More than kBufferSize + 1 bytes means the line
    // is longer than a piece even if "\r\n" follows.
    if (avail > kBufferSize + 1 || (avail == kBufferSize + 1 && start[kBufferSize] != '\r')) {
      piece->assign(start, kBufferSize);
      begin_ += kBufferSize;
      return true;
    }
    if (Fill() <= 0) {
      if (begin_ == end_) return false;
      size_t len = std::min(end_ - begin_, kBufferSize);
      piece->assign(buf_.data() + begin_, len);
      begin_ += len;
      return true;
    }
  }
}

}  // namespace vorl::console
