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

// Starts this program as a child that runs `test` (a DISABLED_ test) with the
// given environment variables set, its report descriptor on a pipe and its
// output on /dev/null. Returns the child's pid; *report_fd is the read end.
inline pid_t SpawnChild(const std::string& test,
                        const std::vector<std::pair<std::string, std::string>>& env, int* report_fd) {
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
  *report_fd = fds[0];
  return pid;
}

// Reads from `fd` into *data until a whole line is there or the writer is gone.
inline void ReadFirstReport(int fd, std::string* data) {
  char buf[4096];
  ssize_t n;
  while (data->find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0) data->append(buf, n);
}

// Kills the child, waits for it, reads the rest of its reports and closes
// `fd`. Lines that end before `confirmed` also go to *before (if given).
inline ChildResult KillAndCollect(pid_t pid, int fd, std::string data, size_t confirmed = 0,
                                  std::set<std::string>* before = nullptr) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  ChildResult result;
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, n);
  close(fd);
  size_t start = 0;
  for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
    result.reported.insert(data.substr(start, nl - start));
    if (before != nullptr && nl < confirmed) before->insert(data.substr(start, nl - start));
  }
  return result;
}

// Starts the child running `test` (a DISABLED_ test of this program) with the
// given environment variables set and kills it `delay` after its start, or,
// with `after_first_report`, `delay` after its first report (so the kill
// falls into the steady work rather than the start-up).
inline ChildResult RunAndKill(const std::string& test,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              std::chrono::milliseconds delay, bool after_first_report = false) {
  int fd = -1;
  const pid_t pid = SpawnChild(test, env, &fd);
  std::string data;
  // Blocks until the child reports or dies (end of file).
  if (after_first_report) ReadFirstReport(fd, &data);
  std::this_thread::sleep_for(delay);
  return KillAndCollect(pid, fd, std::move(data));
}

// Like RunAndKill with `after_first_report`, but `delay` after the first
// report calls `mid_write` while the child goes on writing, then kills the
// child. `before` gets the ids reported before `mid_write` was called.
inline ChildResult RunCopyAndKill(const std::string& test,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  std::chrono::milliseconds delay, const std::function<void()>& mid_write,
                                  std::set<std::string>* before) {
  int fd = -1;
  const pid_t pid = SpawnChild(test, env, &fd);
  std::string data;
  ReadFirstReport(fd, &data);
  std::this_thread::sleep_for(delay);
  // Everything reported so far was confirmed before the copy starts.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, n);
  const size_t confirmed = data.rfind('\n') + 1;
  mid_write();
  return KillAndCollect(pid, fd, std::move(data), confirmed, before);
}

// Number of kills per kind: VORL_CRASH_RUNS, else `fallback`.
inline int CrashRuns(int fallback) {
  const char* env = std::getenv("VORL_CRASH_RUNS");
  return env != nullptr ? std::atoi(env) : fallback;
}

}  // namespace vorl::store

#endif  // VORL_TESTS_ENGINE_STORE_CRASH_UTIL_H_
