/*
 * Turns Han characters into pinyin syllables and splits a text into search items. FirstReading
 * binary-searches the generated table, which must be sorted by code point, and gives the syllable
 * text for a character, or null when it is absent. PinyinSyllables first emits the reading of each
 * Han character in the text. It then appends each blank-separated item that contains no Han
 * character.
 */
#include "engine/pinyin.h"

#include <algorithm>
#include <cstdint>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vorl::engine {
namespace {

struct PinyinEntry {
  char32_t code;
  uint16_t syllable;
};

#include "engine/pinyin_table.inc"

}  // namespace

const char* FirstReading(char32_t c) {
  const PinyinEntry* begin = kPinyinTable;
  const PinyinEntry* end = kPinyinTable + sizeof(kPinyinTable) / sizeof(kPinyinTable[0]);
  const PinyinEntry* it =
      std::lower_bound(begin, end, c, [](const PinyinEntry& e, char32_t v) { return e.code < v; });
  if (it == end || it->code != c) return nullptr;
  return kSyllables[it->syllable];
}

// Readings come first, then the items without Han characters, in text order. Consecutive blanks,
// or an empty text, each yield an empty item, which is appended as an empty string.
std::vector<std::string> PinyinSyllables(std::string_view text) {
  std::vector<std::string> out;
  base::ForEachRune(text, [&](char32_t c, size_t, int) {
    if (!base::IsHan(c)) return;
    if (const char* reading = FirstReading(c)) out.emplace_back(reading);
  });
  size_t start = 0;
  while (true) {
    size_t blank = text.find(' ', start);
    std::string_view item =
        text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    bool has_han = false;
    base::ForEachRune(item, [&](char32_t c, size_t, int) { has_han = has_han || base::IsHan(c); });
    if (!has_han) out.emplace_back(item);
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

}  // namespace vorl::engine
