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

}  // namespace vorl::console

#endif  // VORL_CONSOLE_ANSWER_FORMAT_H_
