// The console's command line: `vorl [OPTION]... [--] [ROOT] [IGNORED]...`.
//
// Options are recognised only before the root and only from a fixed table
// (kOptionTable in options.cc); "--" ends them. Anything else is the root,
// even when it starts with a dash, so `vorl -h` and `vorl ./--quiet` search
// folders of those names. Without an option the command line means what it
// always meant: the first argument is the root, the rest is ignored.
//
// Thread safety: pure functions.
#ifndef VORL_CONSOLE_OPTIONS_H_
#define VORL_CONSOLE_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace vorl::console {

enum class ColorMode { kAuto, kAlways, kNever };

struct ConsoleOptions {
  // --color=WHEN. kAuto colours when standard output is a terminal and
  // NO_COLOR is unset or empty.
  ColorMode color = ColorMode::kAuto;
  // --quiet, -q: no log line unless something fails, no count after each
  // answer; with -e also no start-up lines on standard output.
  bool quiet = false;
  // --json: start-up, hits and answer ends as JSON objects, one per line.
  bool json = false;
  // --substring: a query finds every document holding its blank-separated
  // parts literally (a part in double quotes keeps its blanks).
  bool substring = false;
  // -e QUERY, repeatable: answer these instead of reading standard input.
  std::vector<std::string> queries;
  bool has_queries = false;
  // The first argument after the options; absent: the working directory.
  std::optional<std::string> root;
  // True when at least one option (or "--") was given.
  bool any_option = false;
};

// Parses argv[1..argc-1]. Returns true and fills *options, or returns false
// with a one-line reason in *error (an unknown value, a missing argument).
bool ParseCommandLine(int argc, char** argv, ConsoleOptions* options, std::string* error);

// The options' part of the help text: one line per option, with an example.
std::string OptionsHelp();

}  // namespace vorl::console

#endif  // VORL_CONSOLE_OPTIONS_H_
