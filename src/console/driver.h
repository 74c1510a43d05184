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
// Beyond that road, each asked for by an option (ConsoleOptions) or given
// only on a terminal (TerminalComforts): JSON lines, queries from the
// command line, colour, line editing and a count after each answer.
//
// Thread safety: externally synchronized; runs on one thread.
#ifndef VORL_CONSOLE_DRIVER_H_
#define VORL_CONSOLE_DRIVER_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/options.h"
#include "console/scanner.h"
#include "console/snippet.h"
#include "vorl/engine.h"

namespace vorl::console {

// The places the console looks for its dictionary, in order:
// "dictionary.txt" in the working directory, the copy beside the executable
// in `exe_dir` (the build puts one there) and the installed copy in
// InstalledDataDir(exe_dir)/dict. Only the first place when `exe_dir` is "".
std::vector<std::string> DictionaryPlaces(const std::string& exe_dir);

// The first readable file of DictionaryPlaces(exe_dir), else
// "dictionary.txt" (the engine then logs it as missing).
std::string FindDictionary(const std::string& exe_dir);

// The installation's data folder (share/vorl below the prefix) as seen from
// an executable installed in `exe_dir`.
std::string InstalledDataDir(const std::string& exe_dir);

// True for a log message that only tells how the start went (dictionary
// place and load, memory check); the quiet mode drops these and keeps the
// rest, which report something that failed.
bool IsRoutineLogLine(std::string_view message);

// What the console gives only on a terminal; all off by default.
struct TerminalComforts {
  // Id and match in colour (ColorMode::kAuto on a terminal, or kAlways).
  bool color = false;
  // A line "N hits, D ids, T ms" written here after each answer; -1: none.
  int count_fd = -1;
  // Queries read with line editing and a prompt (LineEditor) from the
  // query descriptor, shown on standard output.
  bool line_editing = false;
  // Where the typed queries are kept; "" keeps none.
  std::string history_path;
};

class Console {
 public:
  // *out must outlive the console.
  explicit Console(std::ostream* out);
  ~Console();

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // ParseCommandLine, then Run. A bad command line is told on standard
  // error and gives exit status 2.
  int Main(int argc, char** argv, int in_fd);

  // The start sequence: engine, scan of the root (or the working
  // directory), counters, ":ready", then the query loop on `in_fd`, or the
  // queries of -e. Returns the exit status: 0; with -e, 0 when some query
  // hit, 1 when none did, 2 when the root cannot be examined.
  int Run(const ConsoleOptions& options, int in_fd);

  void set_terminal(TerminalComforts comforts) { terminal_ = std::move(comforts); }

  // Shows a status line on `fd` during the scan when it is a terminal (see
  // Progress); -1, the default, shows none.
  void set_status_fd(int fd) { status_fd_ = fd; }

  // Hands one document to the engine.
  void addIndex(Item&& item);
  // Hands a file's documents to the engine, in order, in one call.
  void addFile(std::vector<Item>&& items);

  // Answers one query per line of `in_fd`; a line longer than 4096 bytes is
  // answered piece by piece. Returns after answering ":stop" (exactly those
  // five bytes) or at the end of the input.
  void input(int in_fd);

 private:
  // Where a document's file is, for the JSON form: the file's path and the
  // length of the id the file's documents share (the rest is "#" + sheet).
  struct DocFile {
    uint32_t file;
    uint32_t base_length;
  };

  // Searches `command` and writes its answer; returns the number of hits.
  size_t Answer(const std::string& command);
  // The answer's end and count, in the chosen form.
  void AnswerEnd(const std::string& command, size_t hits, size_t ids, double ms, std::string* answer);
  void AppendHit(const std::string& command, const types::ScoredDoc& doc, SnippetMemo* snippets,
                 std::string* answer);
  // Answers `text` as it would be as a line of input: in pieces of at most
  // 4096 bytes. Returns false once ":stop" has been answered.
  bool AnswerLine(const std::string& text, size_t* hits);

  std::ostream* out_;
  std::string answer_;     // the answer being put together
  SnippetMemo snippets_;   // the current answer's snippets
  ConsoleOptions options_;
  TerminalComforts terminal_;
  std::vector<std::string> files_;                     // --json: paths by number
  std::unordered_map<std::string, DocFile> doc_files_;  // --json: id to file
  std::vector<std::string> pending_ids_;               // --json: the file being read
  engine::Engine searcher;
  std::string root;
  int64_t rootLen = 0;
  int status_fd_ = -1;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_DRIVER_H_
