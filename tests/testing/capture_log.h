// CaptureLog: while it lives, the library's log lines go to it instead of
// standard error (through vorl::SetLogSink), without their line feeds.
#ifndef VORL_TESTS_TESTING_CAPTURE_LOG_H_
#define VORL_TESTS_TESTING_CAPTURE_LOG_H_

#include <mutex>
#include <string>
#include <vector>

#include "vorl/log.h"

namespace vorl::test {

class CaptureLog {
 public:
  CaptureLog() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~CaptureLog() { SetLogSink(nullptr); }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // The lines so far, each with its time prefix.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace vorl::test

#endif  // VORL_TESTS_TESTING_CAPTURE_LOG_H_
