// vorl [OPTION]... [ROOT]: indexes the mind-map exports under ROOT (default:
// the working directory) and answers queries typed on standard input.
//
// "--help" and "--version" are options only as the sole argument; anywhere
// else they are a root like any other ("./--help" always is). The other
// options come before the root (console/options.h).
#include <errno.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/exhaustion.h"
#include "base/log.h"
#include "base/program_dir.h"
#include "console/driver.h"
#include "console/line_editor.h"
#include "console/options.h"
#include "console/scanner.h"

#ifndef VORL_VERSION
#error "VORL_VERSION must be defined by the build"
#endif

namespace {

void PrintHelp() {
  const std::string exe_dir = vorl::base::ProgramDir();
  std::string places;
  for (const std::string& place : vorl::console::DictionaryPlaces(exe_dir)) places += "  " + place + "\n";
  std::cout
      << "Usage: vorl [ROOT]\n"
         "       vorl [OPTION]... [--] [ROOT]\n"
         "       vorl --help | --version\n"
         "\n"
         "Indexes every file below ROOT (default: the working directory) whose path\n"
         "contains \".MIND.HTML\" (one document per file, three per sheet), then answers\n"
         "one query per line of standard input.\n"
         "\n"
         "Standard output: \"START\", \"Check Args\", the counters \"file : N\",\n"
         "\"sheet : N\", \"topic : N\", \"char : N\" and \":ready\"; then for each query\n"
         "\":start\", one line \">ID : SNIPPET\" per hit and \":end\". ID is the file's\n"
         "modification time in milliseconds, its path below ROOT and, for a sheet, \"#\"\n"
         "and the sheet's name; SNIPPET is up to 120 characters around the first literal\n"
         "occurrence of the query. An ID or SNIPPET holding a line break is written with\n"
         "\\n, \\r and \\\\ for it. The line \":stop\" is answered, then ends the program;\n"
         "so does the end of standard input. A line longer than 4096 bytes is answered\n"
         "as several queries of 4096 bytes, the rest last.\n"
         "\n"
         "Options, recognised only before ROOT (\"--\" ends them):\n"
      << vorl::console::OptionsHelp()
      << "\n"
         "On a terminal (standard input and output), queries can be edited, the up\n"
         "arrow recalls earlier ones (kept in $XDG_STATE_HOME/vorl/history, by default\n"
         "~/.local/state/vorl/history; VORL_HISTORY=FILE chooses another file,\n"
         "VORL_HISTORY= keeps none), and each answer is followed by a count of hits,\n"
         "ids and milliseconds on standard error.\n"
         "\n"
         "The dictionary is the first of these files that can be read:\n"
      << places
      << "Log lines go to standard error; on a terminal it also shows the progress of\n"
         "the scan.\n"
         "\n"
         "Exit status: 0 once the queries are answered, 1 on a fatal error, 2 on a bad\n"
         "option. With -e: 0 when some query hit, 1 when none did, 2 when ROOT cannot\n"
         "be examined.\n"
         "\n"
         "Examples:\n"
         "  printf '%s\\n' 项目 :stop | vorl ~/maps\n"
         "  vorl -q -e 计划 -e 预算 ~/maps\n";
}

// On a terminal, says why a root will yield nothing (or only itself); the
// scan runs as usual afterwards.
void WarnAboutRoot(const std::string& root) {
  if (::isatty(STDERR_FILENO) != 1) return;
  // The scan examines the cleaned absolute path without following a link.
  const std::string path = vorl::console::AbsClean(root);
  struct stat st = {};
  std::string problem;
  if (::lstat(path.c_str(), &st) != 0) {
    problem = std::strerror(errno);
    problem += "; nothing to index";
  } else if (S_ISLNK(st.st_mode)) {
    problem = "a symbolic link, which the scan does not follow; nothing to index";
  } else if (!S_ISDIR(st.st_mode)) {
    problem = path.find(vorl::console::kMindMark) != std::string::npos
                  ? "not a folder; only this file is indexed"
                  : "not a folder; nothing to index";
  }
  if (!problem.empty()) std::fprintf(stderr, "vorl: %s: %s\n", root.c_str(), problem.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Memory or threads that run out end the program with a fatal line.
  vorl::base::FatalOnUncaughtExceptions();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "vorl " VORL_VERSION "\n";
    return std::cout.flush() ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintHelp();
    return std::cout.flush() ? 0 : 1;
  }
  vorl::console::ConsoleOptions options;
  std::string error;
  if (!vorl::console::ParseCommandLine(argc, argv, &options, &error)) {
    std::fprintf(stderr, "vorl: %s\nTry 'vorl --help'.\n", error.c_str());
    return 2;
  }
  if (options.root) WarnAboutRoot(*options.root);
  if (options.quiet) vorl::base::SetLogFilter([](std::string_view message) {
    return !vorl::console::IsRoutineLogLine(message);
  });

  // The comforts of a terminal; a pipe or a file gets none of them.
  const bool out_terminal = ::isatty(STDOUT_FILENO) == 1;
  const bool interactive = out_terminal && ::isatty(STDIN_FILENO) == 1;
  const char* no_color = std::getenv("NO_COLOR");
  vorl::console::TerminalComforts comforts;
  comforts.color = !options.json && (options.color == vorl::console::ColorMode::kAlways ||
                                     (options.color == vorl::console::ColorMode::kAuto && out_terminal &&
                                      (no_color == nullptr || no_color[0] == '\0')));
  if (interactive && !options.quiet && !options.json) comforts.count_fd = STDERR_FILENO;
  if (interactive && !options.has_queries) {
    comforts.line_editing = true;
    comforts.history_path = vorl::console::HistoryPath([](const char* name) -> const char* {
      return std::getenv(name);
    });
  }

#if defined(__GLIBC__)
  // Answers allocate and free large blocks on many worker threads. With its
  // adaptive threshold glibc would keep up to tens of MB free at the top of
  // each thread's heap; a fixed one hands the free top back to the system.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif

  // Our own buffer, flushed at the protocol's turns, not per line.
  std::ios::sync_with_stdio(false);
  vorl::console::Console console(&std::cout);
  if (!options.quiet) console.set_status_fd(STDERR_FILENO);
  console.set_terminal(std::move(comforts));
  return console.Run(options, STDIN_FILENO);
}
