// Unicode character properties the system needs, backed by ICU.
//
// Thread safety: pure functions; safe from any thread.
#ifndef VORL_BASE_UNICODE_H_
#define VORL_BASE_UNICODE_H_

#include <string>
#include <string_view>

namespace vorl::base {

// General category L (Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t c);
// General categories Nd, Nl, No.
bool IsNumber(char32_t c);
// IsLetter || IsNumber, with a table for code points below U+0800.
bool IsLetterOrNumber(char32_t c);

// Scripts.
bool IsHan(char32_t c);
bool IsHiragana(char32_t c);
bool IsKatakana(char32_t c);

// White space: tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
bool IsSpace(char32_t c);

// Simple lower-case mapping of one code point.
char32_t ToLowerRune(char32_t c);

// Lower-cases every code point of `s`. A byte that starts no valid UTF-8
// sequence comes out as U+FFFD (three bytes). Text that is ASCII is only
// copied with 'A'..'Z' lowered.
std::string ToLower(std::string_view s);

// Trims leading and trailing white space (IsSpace) from `s`.
std::string_view TrimSpace(std::string_view s);

}  // namespace vorl::base

#endif  // VORL_BASE_UNICODE_H_
