// How the console writes the parts of an answer: fields kept on their
// protocol line, the JSON form for tools, and the match marked in colour.
//
// Thread safety: pure functions.
#ifndef VORL_CONSOLE_ANSWER_FORMAT_H_
#define VORL_CONSOLE_ANSWER_FORMAT_H_

#include <string>
#include <string_view>

namespace vorl::console {

// Appends `field` (an id or a snippet) so that it cannot end its protocol
// line. A field without a line feed or carriage return is appended byte for
// byte. A field holding either is appended with each line feed written as
// the two characters "\n", each carriage return as "\r" and each backslash
// as "\\", so that such a field can be read back exactly.
void AppendLineSafe(std::string_view field, std::string* out);

// Whether `field` holds a line feed or a carriage return.
bool HasLineBreak(std::string_view field);

// Appends `text` as a JSON string literal (quotes included). Each byte that
// is not part of a valid UTF-8 sequence becomes U+FFFD, as in snippets;
// quotes, backslashes and control characters are escaped.
void AppendJsonString(std::string_view text, std::string* out);

// Appends a JSON number for `value`; null when it is not finite.
void AppendJsonNumber(double value, std::string* out);

// Colour codes: the id set apart, the query's match marked, reset.
inline constexpr std::string_view kColorId = "\x1b[35m";
inline constexpr std::string_view kColorMatch = "\x1b[1;31m";
inline constexpr std::string_view kColorReset = "\x1b[0m";

// Appends `snippet` with each occurrence of `query` (exact bytes, left to
// right, not overlapping) between kColorMatch and kColorReset. An empty
// query marks nothing.
void AppendMarked(std::string_view snippet, std::string_view query, std::string* out);

}  // namespace vorl::console

#endif  // VORL_CONSOLE_ANSWER_FORMAT_H_
