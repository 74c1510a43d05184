#include "console/snippet.h"

#include <string.h>

#include "base/utf8.h"

namespace vorl::console {

int64_t UnicodeIndex(std::string_view str, std::string_view substr) {
  size_t result = str.find(substr);
  if (result == std::string_view::npos) return -1;
  return static_cast<int64_t>(base::RuneCount(str.substr(0, result)));
}

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Start of the character that holds byte i of `s`, as decoding `s` from its
// start cuts it. Decoding starts a character at every byte that is not a
// continuation byte (a valid sequence holds only continuation bytes after
// its first), so byte i belongs to the sequence of the nearest such byte at
// most three bytes back if that sequence reaches i, else it stands alone.
size_t CharStart(std::string_view s, size_t i) {
  const size_t lowest = i >= 3 ? i - 3 : 0;
  size_t j = i;
  while (j > lowest && IsContinuation(static_cast<unsigned char>(s[j]))) --j;
  if (IsContinuation(static_cast<unsigned char>(s[j]))) return i;
  const base::Rune r = base::DecodeRune(s, j);
  return static_cast<size_t>(r.width) > i - j ? j : i;
}

}  // namespace

std::string Snippet(std::string_view content, std::string_view query) {
  // The window starts kSnippetLead characters before the match, counted as
  // UnicodeIndex counts them: over the text cut off at the match, where a
  // character the match starts inside counts one per byte up to the match.
  // Walking back from the match costs the window, not the text before it.
  size_t from = 0;
  // memmem skips ahead on the whole query; a search for its first byte alone
  // stops at nearly every character of Chinese text.
  const void* hit = ::memmem(content.data(), content.size(), query.data(), query.size());
  const size_t match = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - content.data())
                                      : std::string_view::npos;
  if (match != std::string_view::npos && match > 0) {
    size_t at = match < content.size() ? CharStart(content, match) : match;
    int64_t back = kSnippetLead - static_cast<int64_t>(match - at);
    while (back > 0 && at > 0) {
      at = CharStart(content, at - 1);
      --back;
    }
    from = back > 0 ? 0 : at;
  }
  // Valid characters are copied in runs; each invalid byte becomes U+FFFD.
  std::string out;
  int64_t left = kSnippetLength;
  size_t pos = from;
  size_t run = from;
  while (pos < content.size() && left > 0) {
    --left;
    if (static_cast<unsigned char>(content[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const base::Rune r = base::DecodeRune(content, pos);
    if (r.width == 1 && r.code == base::kRuneError) {
      out.append(content.substr(run, pos - run));
      base::AppendRune(&out, base::kRuneError);
      run = pos + 1;
    }
    pos += static_cast<size_t>(r.width);
  }
  out.append(content.substr(run, pos - run));
  return out;
}

}  // namespace vorl::console
