// Query lines typed on a terminal: line editing, a prompt, and a history
// that the up arrow walks and that is kept from one run to the next.
//
// The console uses it only when standard input and standard output are both
// terminals; a pipe or a file is read as always (LineReader).
//
// Thread safety: externally synchronized; one editor per process.
#ifndef VORL_CONSOLE_LINE_EDITOR_H_
#define VORL_CONSOLE_LINE_EDITOR_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace vorl::console {

// The history file for the environment `getenv`: VORL_HISTORY when set
// ("" when set but empty: keep none), else $XDG_STATE_HOME/vorl/history
// when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/vorl/history, else "" (no home: keep none).
std::string HistoryPath(const std::function<const char*(const char*)>& getenv);

class LineEditor {
 public:
  static constexpr char kPrompt[] = "vorl> ";
  // Lines kept in the history file (the oldest go first).
  static constexpr size_t kHistoryLines = 1000;

  // Edits lines read from `in` and shown on `out` (both terminals, not
  // owned, open while the editor lives). `history_path` "" keeps no
  // history; otherwise its lines are loaded, and each entered line is
  // appended to it at once (its folder is made when missing).
  LineEditor(FILE* in, FILE* out, std::string history_path);
  ~LineEditor();

  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Shows the prompt and sets *line to the entered line without its line
  // feed. Returns false at the end of the input (Ctrl-D on an empty line)
  // or when the terminal fails.
  bool ReadLine(std::string* line);

 private:
  struct State;
  void Remember(const std::string& line);

  std::unique_ptr<State> state_;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_LINE_EDITOR_H_
