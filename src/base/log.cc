/*
 * Formats log lines and delivers them one at a time under a single process-wide mutex, either to a
 * sink the host installs with SetLogSink or straight to standard error. LogLine checks the
 * optional filter and builds the time-stamped line before taking the lock to deliver it. FatalLine
 * skips the filter and exits after delivery.
 */
#include "base/log.h"

#include "base/check.h"
#include "vorl/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace vorl::base {
namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

// The host's sink; empty for standard error. Guarded by LogMutex().
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

std::string BuildLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char prefix[64];  // room for any int the compiler can imagine
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(prefix);
  line.append(message);
  // The time prefix is never empty, so back() is always valid; a message that already ends in a
  // line feed keeps just that one.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void WriteAll(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  // write may accept only part of the line, so the loop continues from where the last call
  // stopped.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere to report a broken standard error
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Atomic so that SetLogFilter can run while other threads log; the release store pairs with the
// acquire load in LogLine.
std::atomic<LogFilter> log_filter{nullptr};

// Delivers one built line. REQUIRES: LogMutex() held.
void Deliver(const std::string& line) {
  const auto& sink = Sink();
  if (sink) {
    // Every built line ends in a line feed, so dropping the last byte hands the sink the bare
    // line. The sink runs with LogMutex held, so it must not log itself.
    sink(std::string_view(line).substr(0, line.size() - 1));  // without the line feed
  } else {
    WriteAll(line);
  }
}

}  // namespace

void SetLogFilter(LogFilter keep) { log_filter.store(keep, std::memory_order_release); }

void LogLine(std::string_view message) {
  if (LogFilter keep = log_filter.load(std::memory_order_acquire); keep != nullptr && !keep(message)) return;
  std::string line = BuildLine(message);
  // The lock covers only delivery, after filtering and formatting, so lines from several threads
  // come out whole and in lock order.
  std::lock_guard<std::mutex> lock(LogMutex());
  Deliver(line);
}

void FatalLine(std::string_view message) {
  std::string line = BuildLine(message);
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    Deliver(line);
  }
  std::fflush(stdout);  // keep what the program already printed
  // _Exit runs no stdio flushing, hence the fflush of stdout just before it; standard error was
  // written with write() and needs none.
  std::_Exit(1);
}

void DcheckFailed(const char* condition, const char* file, int line) {
  LogLine(StrFormat("Check failed: %s at %s:%d", condition, file, line));
  std::abort();
}

std::string StrFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  // A first pass with a null buffer only measures; it uses a copy because a va_list cannot be
  // reused once vsnprintf has consumed it.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One byte more for the terminating null that vsnprintf writes, trimmed off after. A zero or
    // negative count, meaning empty output or a formatting error, leaves the result empty.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

}  // namespace vorl::base

namespace vorl {

void SetLogSink(std::function<void(std::string_view line)> sink) {
  // Same mutex as delivery, so the sink is never swapped while a line is being handed to it.
  std::lock_guard<std::mutex> lock(base::LogMutex());
  base::Sink() = std::move(sink);
}

}  // namespace vorl
