// Snippets of hit texts, positioned in characters (code points). A byte that
// is not part of a valid UTF-8 sequence counts as one character and is
// written as U+FFFD.
//
// Thread safety: pure functions.
#ifndef VORL_CONSOLE_SNIPPET_H_
#define VORL_CONSOLE_SNIPPET_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorl::console {

// Characters shown before the match, and the snippet's largest length.
inline constexpr int64_t kSnippetLead = 60;
inline constexpr int64_t kSnippetLength = 120;

// Position, in characters, of the first exact byte-wise occurrence of
// `substr` in `str`; -1 when there is none. An empty `substr` occurs at 0.
int64_t UnicodeIndex(std::string_view str, std::string_view substr);

// Up to kSnippetLength characters of `content`, starting kSnippetLead
// characters before the first occurrence of `query` (or at the start of the
// text when that would be before it or the query does not occur).
std::string Snippet(std::string_view content, std::string_view query);
// The same snippet, appended to *out.
void AppendSnippet(std::string_view content, std::string_view query, std::string* out);

}  // namespace vorl::console

#endif  // VORL_CONSOLE_SNIPPET_H_
