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
#include <vector>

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

// Where a snippet's window lay in its text (byte offsets).
struct SnippetWindow {
  size_t match = 0;    // first occurrence of the query, npos when none
  size_t from = 0;     // the window's first byte
  size_t end = 0;      // the byte after its last character
  bool full = false;   // it stopped at kSnippetLength characters, not at the text's end
};
void AppendSnippet(std::string_view content, std::string_view query, std::string* out, SnippetWindow* window);

// Snippets for one query of texts that may be views of the first bytes of
// one buffer (the versions of a sheet): a text whose window the snippet of
// an earlier view of the same buffer already covers gets that snippet
// without searching again. Gives exactly AppendSnippet's bytes.
class SnippetMemo {
 public:
  SnippetMemo() = default;
  explicit SnippetMemo(std::string_view query) : query_(query) {}
  // REQUIRES: every text given with one `buffer` is a prefix of the same
  // bytes, which stay alive and unchanged while the memo is used.
  void Append(const void* buffer, std::string_view content, std::string* out);

  // Starts over for another query, forgetting every buffer (whose memory
  // may hold other texts by now) but keeping the room of the snippets.
  // `query` must outlive the memo's use.
  void Reset(std::string_view query);

 private:
  struct Seen {
    const void* buffer = nullptr;
    size_t length = 0;  // of the text the window was found in
    SnippetWindow window;
    std::string snippet;
  };
  std::string_view query_;
  std::vector<Seen> seen_;  // the most recent buffers; only the first used_ count
  size_t used_ = 0;
  size_t next_ = 0;         // where the next one goes once all are used
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_SNIPPET_H_
