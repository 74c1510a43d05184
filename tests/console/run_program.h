// Helpers for tests that run the built vorl program as a child process.
#ifndef VORL_TESTS_CONSOLE_RUN_PROGRAM_H_
#define VORL_TESTS_CONSOLE_RUN_PROGRAM_H_

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorl::console::testing {

// The three-word dictionary the program tests write as dictionary.txt.
inline constexpr char kDictionary[] = "预算 100 n\n下周 60 t\n提交 70 v\n";

// The whole content of the file at `path` ("" when it cannot be read).
inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// In a forked child: puts `in`, `out` and `err` on descriptors 0, 1 and 2,
// changes to `cwd` and runs `prog` with `args`. Never returns; exits 127
// when a descriptor is missing or the program cannot be started.
[[noreturn]] inline void ExecInChild(const std::string& prog, const std::string& cwd,
                                     const std::vector<std::string>& args, int in, int out, int err) {
  if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<std::string> copy = args;
  std::string path = prog;
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace vorl::console::testing

#endif  // VORL_TESTS_CONSOLE_RUN_PROGRAM_H_
