/*
 * Builds statuses from errno values and the printable form of a status.
 */
#include "vorl/status.h"

#include <cerrno>
#include <cstring>

namespace vorl {

Status Status::FromErrno(std::string_view what, int err) {
  std::string message(what);
  message += ": ";
  message += std::strerror(err);
  // The message is `what`, then ": ", then strerror's text. ENOENT and ENOTDIR both mean a path
  // part is missing, so they map to NotFound; every other errno becomes IOError.
  if (err == ENOENT || err == ENOTDIR) return NotFound(std::move(message));
  return IOError(std::move(message));
}

std::string Status::ToString() const {
  const char* name = "OK";
  switch (code_) {
    // OK returns just its name, without the ": " and empty message that the other codes get.
    case Code::kOk: return name;
    case Code::kNotFound: name = "NotFound"; break;
    case Code::kCorruption: name = "Corruption"; break;
    case Code::kNotSupported: name = "NotSupported"; break;
    case Code::kInvalidArgument: name = "InvalidArgument"; break;
    case Code::kIOError: name = "IOError"; break;
  }
  return std::string(name) + ": " + message_;
}

}  // namespace vorl
