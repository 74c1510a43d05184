// vorl [ROOT]: indexes the mind-map exports under ROOT (default: the working
// directory) and answers queries typed on standard input.
//
// "--help" and "--version" are options only as the sole argument; anywhere
// else they are a root like any other ("./--help" always is).
#include <errno.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "console/driver.h"
#include "console/scanner.h"

#ifndef VORL_VERSION
#error "VORL_VERSION must be defined by the build"
#endif

namespace {

void PrintHelp() {
  const std::string exe_dir = vorl::console::ExecutableDir();
  std::string places;
  for (const std::string& place : vorl::console::DictionaryPlaces(exe_dir)) places += "  " + place + "\n";
  std::cout
      << "Usage: vorl [ROOT]\n"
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
         "occurrence of the query. The line \":stop\" is answered, then ends the program;\n"
         "so does the end of standard input.\n"
         "\n"
         "The dictionary is the first of these files that can be read:\n"
      << places
      << "Log lines go to standard error; on a terminal it also shows the progress of\n"
         "the scan.\n"
         "\n"
         "Exit status: 0 once the queries are answered, 1 on a fatal error.\n"
         "\n"
         "Example:\n"
         "  printf '%s\\n' 项目 :stop | vorl ~/maps\n";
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
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "vorl " VORL_VERSION "\n";
    return std::cout.flush() ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintHelp();
    return std::cout.flush() ? 0 : 1;
  }
  if (argc >= 2) WarnAboutRoot(argv[1]);

#if defined(__GLIBC__)
  // Answers allocate and free large blocks on many worker threads. With its
  // adaptive threshold glibc would keep up to tens of MB free at the top of
  // each thread's heap; a fixed one hands the free top back to the system.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif

  // Our own buffer, flushed at the protocol's turns, not per line.
  std::ios::sync_with_stdio(false);
  vorl::console::Console console(&std::cout);
  console.set_status_fd(STDERR_FILENO);
  return console.Main(argc, argv, STDIN_FILENO);
}
