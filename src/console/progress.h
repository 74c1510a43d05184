// The status line the console shows on a terminal while it scans: files and
// megabytes read so far and documents the engine has indexed, on one line
// that each update overwrites ("\r", the text, blanks over the rest of the
// previous text). Updates come at most once per kInterval; Erase() blanks
// the line again so the next output starts on a clean line.
//
// Nothing is ever written unless `fd` is a terminal: on a pipe or a file
// every call is a no-op, so the console's protocol output and its log lines
// stay exactly as they are.
//
// Thread safety: externally synchronized; the console calls it from its one
// thread.
#ifndef VORL_CONSOLE_PROGRESS_H_
#define VORL_CONSOLE_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vorl::console {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;
  using CountFn = std::function<uint64_t()>;

  // Least time between two updates of the line.
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(250);

  // Draws on `fd` (not owned; must stay open while the object lives) when it
  // is a terminal. `docs_indexed` is called at each update for the number of
  // documents indexed; `now` gives the time (tests pass a fake clock).
  Progress(int fd, CountFn docs_indexed, NowFn now = Clock::now);
  // Erases the line if one is shown.
  ~Progress();

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // True when `fd` is a terminal; otherwise the object never writes.
  bool active() const { return active_; }

  // Counts one file of `bytes` bytes as read, then updates the line if the
  // last update is kInterval old or there was none yet.
  void FileRead(int64_t bytes);
  // Counts the file at `path` as read, with its current size (0 when it
  // cannot be examined). Examines the file only when active().
  void FileRead(const std::string& path);

  // Updates the line now, whatever the time of the last update.
  void Draw();

  // Blanks the shown line and returns the cursor to its start; does nothing
  // when no line is shown.
  void Erase();

  // The line's text for the given counts, e.g.
  // "vorl: 12 files, 3.4 MB scanned, 567 documents indexed".
  static std::string Format(int64_t files, int64_t bytes, uint64_t docs);

 private:
  void Write(const std::string& bytes);

  const int fd_;
  const bool active_;
  const CountFn docs_indexed_;
  const NowFn now_;
  int64_t files_ = 0;
  int64_t bytes_ = 0;
  bool drawn_once_ = false;
  Clock::time_point last_draw_;
  size_t shown_ = 0;  // length of the text on the terminal now; 0 = none
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_PROGRESS_H_
