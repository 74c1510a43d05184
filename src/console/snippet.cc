#include "console/snippet.h"

#include "base/utf8.h"

namespace vorl::console {

int64_t UnicodeIndex(std::string_view str, std::string_view substr) {
  size_t result = str.find(substr);
  if (result == std::string_view::npos) return -1;
  return static_cast<int64_t>(base::RuneCount(str.substr(0, result)));
}

std::string Snippet(std::string_view content, std::string_view query) {
  int64_t start = UnicodeIndex(content, query) - kSnippetLead;
  if (start < 0) start = 0;
  const int64_t end = start + kSnippetLength;
  // Characters past the end of the text simply never come, which clamps
  // both bounds to the text's length.
  std::string out;
  int64_t index = 0;
  size_t pos = 0;
  while (pos < content.size() && index < end) {
    base::Rune r = base::DecodeRune(content, pos);
    if (index >= start) {
      if (r.width == 1 && r.code == base::kRuneError) {
        base::AppendRune(&out, base::kRuneError);
      } else {
        out.append(content.substr(pos, static_cast<size_t>(r.width)));
      }
    }
    pos += static_cast<size_t>(r.width);
    ++index;
  }
  return out;
}

}  // namespace vorl::console
