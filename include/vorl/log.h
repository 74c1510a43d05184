// Where the library's log lines go.
//
//   vorl::SetLogSink([](std::string_view line) { MyLogger(line); });
//
// By default every line goes to standard error as one write. A line is the
// local time as "YYYY/MM/DD HH:MM:SS ", then the message; a sink receives
// it without the final line feed (a message may hold line feeds inside).
// A fatal line (misuse the library cannot go on from) is delivered the same
// way, then the process ends with status 1.
//
// Thread safety: SetLogSink may be called from any thread. The sink is
// called by one thread at a time, in the order the lines were made; it must
// not log through the library itself.
#ifndef VORL_LOG_H_
#define VORL_LOG_H_

#include <functional>
#include <string_view>

namespace vorl {

// Routes every later log line to `sink`; an empty function restores
// standard error.
void SetLogSink(std::function<void(std::string_view line)> sink);

}  // namespace vorl

#endif  // VORL_LOG_H_
