// Runs this test program again as a child that executes one disabled test,
// kills it with SIGKILL after a delay and collects the lines it wrote to
// file descriptor 3 (one reported id per line).
#ifndef VORL_TESTS_ENGINE_STORE_CRASH_UTIL_H_
#define VORL_TESTS_ENGINE_STORE_CRASH_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vorl::store {

inline constexpr int kReportFd = 3;

// Writes one reported id; the child ends itself if the pipe is gone.
inline void ReportId(const std::string& id) {
  const std::string line = id + "\n";
  if (write(kReportFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
}

struct ChildResult {
  std::set<std::string> reported;
  bool killed = false;  // false: the child ended on its own
};

// Starts the child running `test` (a DISABLED_ test of this program) with the
// given environment variables set and kills it `delay` after its start, or,
// with `after_first_report`, `delay` after its first report (so the kill
// falls into the steady work rather than the start-up).
inline ChildResult RunAndKill(const std::string& test,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              std::chrono::milliseconds delay, bool after_first_report = false) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string filter = "--gtest_filter=" + test;
  char arg0[] = "crash_child";
  char arg2[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {arg0, filter.data(), arg2, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);

  std::string data;
  char buf[4096];
  ssize_t n;
  if (after_first_report) {
    // Blocks until the child reports or dies (end of file).
    while (data.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) {
      data.append(buf, n);
    }
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);

  ChildResult result;
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) data.append(buf, n);
  close(fds[0]);
  size_t start = 0;
  for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
    result.reported.insert(data.substr(start, nl - start));
  }
  return result;
}

// Like RunAndKill with `after_first_report`, but `delay` after the first
// report calls `mid_write` while the child goes on writing, then kills the
// child. `before` gets the ids reported before `mid_write` was called.
inline ChildResult RunCopyAndKill(const std::string& test,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  std::chrono::milliseconds delay, const std::function<void()>& mid_write,
                                  std::set<std::string>* before) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string filter = "--gtest_filter=" + test;
  char arg0[] = "crash_child";
  char arg2[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {arg0, filter.data(), arg2, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);

  std::string data;
  char buf[4096];
  ssize_t n;
  while (data.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) data.append(buf, n);
  std::this_thread::sleep_for(delay);
  // Everything reported so far was confirmed before the copy starts.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  while ((n = read(fds[0], buf, sizeof buf)) > 0) data.append(buf, n);
  const size_t confirmed = data.rfind('\n') + 1;
  mid_write();
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);

  ChildResult result;
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) data.append(buf, n);
  close(fds[0]);
  size_t start = 0;
  for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
    result.reported.insert(data.substr(start, nl - start));
    if (nl < confirmed) before->insert(data.substr(start, nl - start));
  }
  return result;
}

// Number of kills per kind: VORL_CRASH_RUNS, else `fallback`.
inline int CrashRuns(int fallback) {
  const char* env = std::getenv("VORL_CRASH_RUNS");
  return env != nullptr ? std::atoi(env) : fallback;
}

}  // namespace vorl::store

#endif  // VORL_TESTS_ENGINE_STORE_CRASH_UTIL_H_
