#include "console/progress.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace vorl::console {

Progress::Progress(int fd, CountFn docs_indexed, NowFn now)
    : fd_(fd), active_(fd >= 0 && ::isatty(fd) == 1), docs_indexed_(std::move(docs_indexed)), now_(std::move(now)) {}

Progress::~Progress() { Erase(); }

void Progress::FileRead(int64_t bytes) {
  if (!active_) return;
  ++files_;
  bytes_ += bytes;
  if (!drawn_once_ || now_() - last_draw_ >= kInterval) Draw();
}

void Progress::FileRead(const std::string& path) {
  if (!active_) return;
  struct stat st = {};
  FileRead(::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
}

std::string Progress::Format(int64_t files, int64_t bytes, uint64_t docs) {
  char buf[128];
  std::snprintf(buf, sizeof(buf), "vorl: %" PRId64 " file%s, %.1f MB scanned, %" PRIu64 " document%s indexed", files,
                files == 1 ? "" : "s", static_cast<double>(bytes) / 1e6, docs, docs == 1 ? "" : "s");
  return buf;
}

void Progress::Draw() {
  if (!active_) return;
  drawn_once_ = true;
  last_draw_ = now_();
  std::string text = Format(files_, bytes_, docs_indexed_ ? docs_indexed_() : 0);
  // A line wider than the terminal would wrap, and "\r" would then redraw
  // only its last row: cut it to the width, keeping the last column free.
  struct winsize ws = {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() >= ws.ws_col) {
    text.resize(ws.ws_col - 1);
  }
  // Blanks cover what is left of a longer previous text.
  std::string line = "\r" + text;
  if (shown_ > text.size()) line.append(shown_ - text.size(), ' ');
  shown_ = std::max(shown_, text.size());
  Write(line);
}

void Progress::Erase() {
  if (!active_ || shown_ == 0) return;
  std::string line = "\r";
  line.append(shown_, ' ');
  line.push_back('\r');
  shown_ = 0;
  Write(line);
}

void Progress::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; the status line is not worth an error
    done += static_cast<size_t>(n);
  }
}

}  // namespace vorl::console
