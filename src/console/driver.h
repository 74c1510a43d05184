// The console program: owns the one search engine, indexes the mind-map
// exports under the root folder, prints the counters and ":ready", then
// answers one query per input line until ":stop" or the end of the input.
//
// Output protocol on *out: "START", "Check Args", the scanner's error lines,
// "file : N", "sheet : N", "topic : N", "char : N", ":ready", then per query
// ":start", one ">id : snippet" line per hit and ":end". The stream is
// flushed after "START", after "Check Args", after ":ready" and after every
// ":end", so that a program reading through a pipe sees each start-up step
// as it happens and each answer at once.
//
// Thread safety: externally synchronized; runs on one thread.
#ifndef VORL_CONSOLE_DRIVER_H_
#define VORL_CONSOLE_DRIVER_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/scanner.h"
#include "engine/engine.h"

namespace vorl::console {

// The places the console looks for its dictionary, in order:
// "dictionary.txt" in the working directory, the copy beside the executable
// in `exe_dir` (the build puts one there) and the installed copy in
// InstalledDataDir(exe_dir). Only the first place when `exe_dir` is "".
std::vector<std::string> DictionaryPlaces(const std::string& exe_dir);

// The first readable file of DictionaryPlaces(exe_dir), else
// "dictionary.txt" (the engine then logs it as missing).
std::string FindDictionary(const std::string& exe_dir);

// The installation's data folder (share/vorl below the prefix) as seen from
// an executable installed in `exe_dir`.
std::string InstalledDataDir(const std::string& exe_dir);

// Folder of the running executable, or "" when it cannot be read.
std::string ExecutableDir();

class Console {
 public:
  // *out must outlive the console.
  explicit Console(std::ostream* out);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The start sequence: engine, scan of argv[1] (or the working directory),
  // counters, ":ready", then the query loop on `in_fd`. Returns the exit
  // status, 0.
  int Main(int argc, char** argv, int in_fd);

  // Shows a status line on `fd` during the scan when it is a terminal (see
  // Progress); -1, the default, shows none.
  void set_status_fd(int fd) { status_fd_ = fd; }

  // Hands one document to the engine.
  void addIndex(Item&& item);

  // Answers one query per line of `in_fd`; a line longer than 4096 bytes is
  // answered piece by piece. Returns after answering ":stop" (exactly those
  // five bytes) or at the end of the input.
  void input(int in_fd);

 private:
  std::ostream* out_;
  engine::Engine searcher;
  std::string root;
  int64_t rootLen = 0;
  int status_fd_ = -1;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_DRIVER_H_
