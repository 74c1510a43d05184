// Process-wide logger.
//
// Every line goes to standard error as one write, prefixed with the local
// time as "YYYY/MM/DD HH:MM:SS " and ending with exactly one line feed (a
// message that already ends with one gets no second). Fatal writes the same
// line and ends the process with status 1 at once: no unwinding, no
// destructors, no atexit handlers.
//
// Thread safety: all functions are safe to call from any thread; lines of
// concurrent callers never interleave.
#ifndef VORL_BASE_LOG_H_
#define VORL_BASE_LOG_H_

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace vorl::base {

// Writes one log line holding `message`.
void LogLine(std::string_view message);

// Lines whose message `keep` turns down are not written; fatal lines always
// are. nullptr, the default, keeps every line. Meant to be set once at
// start (the console's quiet mode); safe to call from any thread.
using LogFilter = bool (*)(std::string_view message);
void SetLogFilter(LogFilter keep);

// Writes `message` as one log line, then exits with status 1.
[[noreturn]] void FatalLine(std::string_view message);

// printf-style formatting into a std::string.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Plain text form of a value as log lines print it: strings as they are,
// integers in decimal, booleans as true/false.
template <typename T>
void AppendValue(std::string* out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out->append(value ? "true" : "false");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out->append(std::string_view(value));
  } else if constexpr (std::is_integral_v<T>) {
    out->append(std::to_string(value));
  } else {
    std::ostringstream os;
    os << value;
    out->append(os.str());
  }
}

// Joins values with one blank between them.
template <typename... Args>
std::string JoinValues(const Args&... args) {
  std::string out;
  bool first = true;
  auto add = [&](const auto& v) {
    if (!first) out.push_back(' ');
    first = false;
    AppendValue(&out, v);
  };
  (add(args), ...);
  return out;
}

// Log("a", 1, "b") writes "a 1 b".
template <typename... Args>
void Log(const Args&... args) {
  LogLine(JoinValues(args...));
}

template <typename... Args>
[[noreturn]] void Fatal(const Args&... args) {
  FatalLine(JoinValues(args...));
}

#define VORL_LOGF(...) ::vorl::base::LogLine(::vorl::base::StrFormat(__VA_ARGS__))
#define VORL_FATALF(...) ::vorl::base::FatalLine(::vorl::base::StrFormat(__VA_ARGS__))

}  // namespace vorl::base

#endif  // VORL_BASE_LOG_H_
