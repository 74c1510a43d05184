// Status: the result of an operation that can fail in an expected way (a
// missing file, an unreadable dictionary, a store that cannot open). No
// exceptions cross the library's interfaces.
//
//   vorl::Status s = vorl::engine::Engine::Open(options, &engine);
//   if (s.IsNotFound()) ...          // e.g. the dictionary file is missing
//   if (!s.ok()) std::cerr << s.ToString() << "\n";
//
// Thread safety: a Status is a plain value; distinct objects may be used
// from distinct threads, one object needs external synchronization.
#ifndef VORL_STATUS_H_
#define VORL_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace vorl {

class Status {
 public:
  enum class Code : unsigned char {
    kOk = 0,
    kNotFound = 1,         // a key, file or named thing that is not there
    kCorruption = 2,       // stored bytes that fail their checks
    kNotSupported = 3,     // a kind or mode this build does not have
    kInvalidArgument = 4,  // the caller's input cannot be used as given
    kIOError = 5,          // the operating system refused a read or write
  };

  Status() = default;  // OK
  static Status OK() { return Status(); }
  static Status NotFound(std::string message) { return Status(Code::kNotFound, std::move(message)); }
  static Status Corruption(std::string message) { return Status(Code::kCorruption, std::move(message)); }
  static Status NotSupported(std::string message) { return Status(Code::kNotSupported, std::move(message)); }
  static Status InvalidArgument(std::string message) {
    return Status(Code::kInvalidArgument, std::move(message));
  }
  static Status IOError(std::string message) { return Status(Code::kIOError, std::move(message)); }
  // The IOError of an operating-system call that failed with `err` (errno):
  // NotFound for ENOENT and ENOTDIR, IOError otherwise; the message is
  // `what`, ": " and strerror(err).
  static Status FromErrno(std::string_view what, int err);

  bool ok() const { return code_ == Code::kOk; }
  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsCorruption() const { return code_ == Code::kCorruption; }
  bool IsNotSupported() const { return code_ == Code::kNotSupported; }
  bool IsInvalidArgument() const { return code_ == Code::kInvalidArgument; }
  bool IsIOError() const { return code_ == Code::kIOError; }
  Code code() const { return code_; }

  // The error's text; empty for OK.
  const std::string& message() const { return message_; }
  // "OK", or the code's name, ": " and the message ("NotFound: open x: No
  // such file or directory").
  std::string ToString() const;

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace vorl

#endif  // VORL_STATUS_H_
