// StopTokens: the set of tokens the engine leaves out of its indexes and
// queries, read from a plain text file with one token per line.
//
// Thread safety: Init is not safe alongside anything else; IsStopToken may
// be called from any number of threads after Init.
#ifndef VORL_ENGINE_STOP_TOKENS_H_
#define VORL_ENGINE_STOP_TOKENS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vorl/status.h"

namespace vorl::engine {

class StopTokens {
 public:
  // Longest line the reader accepts; a longer one ends the reading.
  static constexpr size_t kMaxLineBytes = 65535;

  // Empties the set, then, unless `stop_token_file` is empty, adds every
  // non-empty line of the file byte for byte (a carriage return before the
  // line feed is dropped). A line longer than kMaxLineBytes silently ends
  // the reading; the lines before it stay. A file that cannot be opened is
  // fatal: "Open stop token file error: " and the error.
  void Init(const std::string& stop_token_file);
  // Init, with a file that cannot be opened returned as NotFound or IOError
  // ("open FILE: reason") instead; the set is then empty.
  Status Load(const std::string& stop_token_file);

  bool IsStopToken(std::string_view token) const { return stopTokens.find(token) != stopTokens.end(); }

  size_t size() const { return stopTokens.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> stopTokens;
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_STOP_TOKENS_H_
