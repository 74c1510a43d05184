// Status: the result of an operation that can fail in an expected way
// (missing file, unreadable dictionary, store open error). No exceptions
// cross the library's interfaces.
#ifndef VORL_BASE_STATUS_H_
#define VORL_BASE_STATUS_H_

#include <string>
#include <utility>

namespace vorl {

class Status {
 public:
  Status() = default;  // OK
  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  // The error's text; empty for OK.
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

}  // namespace vorl

#endif  // VORL_BASE_STATUS_H_
