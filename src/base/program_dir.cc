/*
 * Finds the running program's folder by reading the /proc/self/exe link and cutting it at the last
 * slash.
 */
#include "base/program_dir.h"

#include <limits.h>
#include <unistd.h>

namespace vorl::base {

std::string ProgramDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  // readlink writes no terminating null; n is the length. For /opt/app/bin/tool the result is
  // /opt/app/bin, and a program at the root, /tool, gives the empty string.
  if (n <= 0) return "";
  const std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace vorl::base
