/*
 * Answers character-class questions from ICU's general category and script data, adding fast
 * paths: a bitset for code points below U+0800, an ASCII branch for lower-casing, a block range
 * for Han and a fixed list for white space. ToLower and TrimSpace walk UTF-8 with DecodeRune, so
 * invalid bytes follow the same width-1 U+FFFD rule used elsewhere.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <array>
#include <bitset>

#include "base/utf8.h"

namespace vorl::base {
namespace {

constexpr uint32_t kLetterMask = U_GC_L_MASK;
constexpr uint32_t kNumberMask = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;

// Letters and numbers below U+0800 (the two-byte range), which is all the
// segmenter's piece splitter asks about.
const std::bitset<0x800>& SmallAlnumTable() {
  // Built once, on first use; function-local static initialisation is thread-safe, so concurrent
  // first callers all see one finished table.
  static const std::bitset<0x800> table = [] {
    std::bitset<0x800> t;
    for (UChar32 c = 0; c < 0x800; ++c) {
      if (U_GET_GC_MASK(c) & (kLetterMask | kNumberMask)) t.set(static_cast<size_t>(c));
    }
    return t;
  }();
  return table;
}

UScriptCode ScriptOf(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &err);
  // On an ICU error the invalid code matches none of the script tests below.
  return U_FAILURE(err) ? USCRIPT_INVALID_CODE : code;
}

}  // namespace

bool IsLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kLetterMask) != 0; }

bool IsNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kNumberMask) != 0; }

bool IsLetterOrNumber(char32_t c) {
  if (c < 0x800) return SmallAlnumTable().test(c);
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (kLetterMask | kNumberMask)) != 0;
}

bool IsHan(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FFF) return true;  // the common block, all Han
  return ScriptOf(c) == USCRIPT_HAN;
}

// Code points below U+3000 skip the ICU lookup and answer false.
bool IsHiragana(char32_t c) { return c >= 0x3000 && ScriptOf(c) == USCRIPT_HIRAGANA; }

bool IsKatakana(char32_t c) { return c >= 0x3000 && ScriptOf(c) == USCRIPT_KATAKANA; }

bool IsSpace(char32_t c) {
  if (c <= 0xFF) {
    // 0x85 is next line and 0xA0 is no-break space; no other Latin-1 code point counts as space.
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' ||
           c == 0x85 || c == 0xA0;
  }
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t ToLowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    // ASCII bytes are lowered directly, without decoding.
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      ++pos;
      continue;
    }
    Rune r = DecodeRune(s, pos);
    // An invalid byte decodes as U+FFFD of width 1 and is written as its 3-byte encoding, so the
    // result can be longer than s: the single byte 0xFF becomes EF BF BD.
    AppendRune(&out, r.code == kRuneError ? kRuneError : ToLowerRune(r.code));
    pos += static_cast<size_t>(r.width);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Rune r = DecodeRune(s, begin);
    if (!IsSpace(r.code)) break;
    begin += static_cast<size_t>(r.width);
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // A UTF-8 sequence has at most three continuation bytes, so the step back stops three bytes
    // before end, or at begin.
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    Rune r = DecodeRune(s, start);
    // For a trailing no-break space C2 A0, start steps back from the A0 to the C2, DecodeRune
    // gives width 2 and start + 2 == end, so the space is trimmed.
    if (start + static_cast<size_t>(r.width) != end) {
      // Not a whole sequence ending here: an invalid byte, never space.
      break;
    }
    if (!IsSpace(r.code)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vorl::base
