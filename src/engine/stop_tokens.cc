/*
 * Reads a stop-token file into the set held by StopTokens. Init wraps Load and turns an open
 * failure into a fatal log line. Load reads the file in fixed chunks and adds each finished
 * non-empty line.
 */
#include "engine/stop_tokens.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace vorl::engine {

void StopTokens::Init(const std::string& stop_token_file) {
  Status s = Load(stop_token_file);
  if (!s.ok()) base::FatalLine("Open stop token file error: " + s.message());
}

Status StopTokens::Load(const std::string& stop_token_file) {
  // Clearing first means a failed open leaves the set empty.
  stopTokens.clear();
  if (stop_token_file.empty()) return Status::OK();

  FILE* f = std::fopen(stop_token_file.c_str(), "rb");
  if (f == nullptr) return Status::FromErrno("open " + stop_token_file, errno);
  std::string line;
  bool too_long = false;
  auto finish_line = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) stopTokens.insert(line);
    line.clear();
  };
  char buf[8192];
  size_t n;
  // A read error also ends the loop, because fread then returns 0.
  while (!too_long && (n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        finish_line();
        continue;
      }
      line.push_back(buf[i]);
      if (line.size() > kMaxLineBytes) {
        too_long = true;
        break;
      }
    }
  }
  // Keeps a last line with no trailing newline, and skips the partial overlong line.
  if (!too_long) finish_line();
  std::fclose(f);
  return Status::OK();
}

}  // namespace vorl::engine
