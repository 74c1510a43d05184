// Substring search: the pieces that do not depend on the index.
//
// In substring mode a query is a list of terms, and a document matches when
// its text contains every term as a run of bytes, ASCII capitals lowered in
// both (the only lowering the segmenter applies to documents). The index
// narrows the documents down by byte trigrams: the 3-byte windows of a
// document's lowered text that IsTrigramKey accepts are its keys, and a
// document holding a term holds every such window of the term (the test
// reads the window alone, so it gives the same answer in the term as in the
// text). The candidates the keys leave are verified against their text.
//
// Byte windows rather than characters: a window of Chinese text is one
// character or the seam between two, which narrows a query of two
// characters about as well as a character pair does (measured on the peer
// corpus, bench/README.md), and a query cut anywhere, mid-character or in
// invalid UTF-8, needs no decoding at all.
//
// Thread safety: pure functions.
#ifndef VORL_ENGINE_CORE_SUBSTRING_H_
#define VORL_ENGINE_CORE_SUBSTRING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorl/search_response.h"

namespace vorl::core {

// Bytes of one trigram key.
inline constexpr size_t kTrigramBytes = 3;

inline char LowerAsciiByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The trigram at p[0..2] as a 24-bit number (sorts like its bytes).
inline uint32_t TrigramKey(const char* p) {
  return (uint32_t{static_cast<uint8_t>(p[0])} << 16) | (uint32_t{static_cast<uint8_t>(p[1])} << 8) |
         static_cast<uint8_t>(p[2]);
}

// Whether the window `w` (a TrigramKey) is a key. Two kinds of window are
// left out: one holding a blank, since only a quoted term holds one; and
// one starting on the middle byte of a character (two continuation bytes),
// since the seam between two characters is also spanned by the window
// starting on the first character's last byte. On the peer corpus this
// takes the postings from 2.56 M to 1.50 M, and the candidates of its 200
// queries from 29,910 to 30,336 (27,903 of them hits).
inline bool IsTrigramKey(uint32_t w) {
  const uint32_t blanks = w ^ 0x202020;  // a blank byte becomes 0
  const bool blank = ((blanks - 0x010101) & ~blanks & 0x808080) != 0;
  const bool middle = (w & 0xC0C000) == 0x808000;
  return !blank && !middle;
}

// `s` with 'A'..'Z' lowered; every other byte as it is.
std::string LowerAscii(std::string_view s);

// The distinct keys (see IsTrigramKey) among the 3-byte windows of `text`
// with ASCII capitals lowered, in order of first appearance, each
// kTrigramBytes long, one after the other. A text shorter than 3 bytes has
// none.
std::string TextTrigrams(std::string_view text);

// A document's text, shared by the ranker (which keeps it) and the index
// (which reads its trigrams when it merges the document).
using DocText = types::SharedText;

// Sets *keys to the TrigramKey of each distinct 3-byte window of `text`,
// ASCII capitals lowered, that is a key, in order of first appearance.
void TrigramKeys(std::string_view text, std::vector<uint32_t>* keys);

// The terms of a substring query, ASCII capitals lowered: the text split at
// blanks (' '), where a part between double quotes keeps its blanks and the
// quotes are dropped, shell-like (ab"c d"e is the one term abc de; a quote
// left open runs to the end). Empty terms are left out.
std::vector<std::string> SubstringTerms(std::string_view query);

// True when `text`, ASCII capitals lowered, contains every one of `terms`
// (each already lowered). No terms: true.
bool ContainsAllTerms(std::string_view text, const std::vector<std::string>& terms);

// A substring query as every shard reads it, worked out once per query.
struct SubstringQuery {
  // REQUIRES: `terms` are ASCII-lowered (see SubstringTerms).
  explicit SubstringQuery(std::vector<std::string> terms);

  std::vector<std::string> terms;
  // The distinct trigram keys of all terms, ascending.
  std::vector<uint32_t> keys;
  // The terms a document holding every key may still lack: all but those
  // that are one key exactly, whose list alone proves them.
  std::vector<std::string> check;
  size_t longestTerm = 0;  // bytes
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_SUBSTRING_H_
