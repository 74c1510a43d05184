// The console program: owns the one search engine, indexes the mind-map
// exports under the root folder, prints the counters and ":ready", then
// answers one query per input line until ":stop" or the end of the input.
//
// Output protocol on *out: "START", "Check Args", the scanner's error lines,
// "file : N", "sheet : N", "topic : N", "char : N", ":ready", then per query
// ":start", one ">id : snippet" line per hit and ":end". The stream is
// flushed after ":ready" and after every ":end" so that a program reading
// through a pipe sees each answer at once.
//
// Thread safety: externally synchronized; runs on one thread.
#ifndef VORL_CONSOLE_DRIVER_H_
#define VORL_CONSOLE_DRIVER_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "console/scanner.h"
#include "engine/engine.h"

namespace vorl::console {

// The dictionary the console loads: "dictionary.txt" in the working
// directory when there is one, else the copy in `exe_dir` when there is one,
// else "dictionary.txt" (the engine then logs it as missing).
std::string FindDictionary(const std::string& exe_dir);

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

  // Hands one document to the engine.
  void addIndex(const Item& item);

  // Answers one query per line of `in_fd`; a line longer than 4096 bytes is
  // answered piece by piece. Returns after answering ":stop" (exactly those
  // five bytes) or at the end of the input.
  void input(int in_fd);

 private:
  std::ostream* out_;
  engine::Engine searcher;
  std::string root;
  int64_t rootLen = 0;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_DRIVER_H_
