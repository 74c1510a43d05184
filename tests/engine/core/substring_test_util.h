// Random texts and queries for the substring tests, and the brute-force
// answer they are checked against.
#ifndef VORL_TESTS_ENGINE_CORE_SUBSTRING_TEST_UTIL_H_
#define VORL_TESTS_ENGINE_CORE_SUBSTRING_TEST_UTIL_H_

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace vorl::core::testing {

// Texts mixing Chinese (from few characters, so that runs repeat), kana,
// Latin words in both cases, digits, punctuation, blanks and invalid bytes
// (stray continuation bytes, a truncated sequence, bytes no sequence starts
// with). No double quote: it would change how a query cut from a text
// splits.
inline std::string RandomMixedText(std::mt19937* rng, size_t maxPieces) {
  static const std::vector<std::string> kPieces = {
      "厨", "房", "装", "修", "油", "烟", "机", "书", "计", "划", "市", "场", "经", "理",
      "王", "中", "国", "人", "あ", "ア", "Budget", "approved", "ab", "ABC", "x", "Q", "7",
      "2019", "0", "，", "。", ",", ".", "!", "-", " ", " ", "  ", "\xff", "\x80", "\xe4\xb8",
      "\xc3", "\xed\xa0\x80", "Ä", "ä"};
  std::uniform_int_distribution<size_t> count(0, maxPieces);
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (size_t n = count(*rng); n > 0; --n) out += kPieces[pick(*rng)];
  return out;
}

// A query cut from `text`: at byte offsets, or at character offsets under
// the engine's decoding. Empty when the text is.
inline std::string CutFrom(const std::string& text, std::mt19937* rng, bool atCharacters) {
  if (text.empty()) return "";
  std::vector<size_t> bounds;
  if (atCharacters) {
    base::ForEachRune(text, [&](char32_t, size_t pos, int) { bounds.push_back(pos); });
    bounds.push_back(text.size());
  } else {
    for (size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
  }
  std::uniform_int_distribution<size_t> startAt(0, bounds.size() - 2);
  const size_t s = startAt(*rng);
  std::uniform_int_distribution<size_t> len(1, std::min<size_t>(8, bounds.size() - 1 - s));
  const size_t e = s + len(*rng);
  return text.substr(bounds[s], bounds[e] - bounds[s]);
}

// `term` as a query part: quoted when it holds a blank.
inline std::string QueryPart(const std::string& term) {
  return term.find(' ') == std::string::npos ? term : "\"" + term + "\"";
}

// A query of one to three parts, each cut from one of `texts` (at bytes or
// at characters) or made up (and maybe absent from every text).
inline std::string RandomQuery(const std::vector<std::string>& texts, std::mt19937* rng) {
  std::uniform_int_distribution<int> parts(1, 3), kind(0, 4);
  std::uniform_int_distribution<size_t> which(0, texts.empty() ? 0 : texts.size() - 1);
  std::string query;
  for (int n = parts(*rng); n > 0; --n) {
    const int k = kind(*rng);
    std::string term;
    if (k < 4 && !texts.empty()) term = CutFrom(texts[which(*rng)], rng, /*atCharacters=*/k % 2 == 0);
    if (term.empty()) term = RandomMixedText(rng, 4);
    if (!query.empty()) query += ' ';
    query += QueryPart(term);
  }
  return query;
}

// The ids whose text, ASCII capitals lowered, holds every term: a scan
// with std::string::find.
inline std::set<std::string> BruteForce(const std::map<std::string, std::string>& texts,
                                        const std::vector<std::string>& terms) {
  std::set<std::string> out;
  if (terms.empty()) return out;
  for (const auto& [id, text] : texts) {
    std::string lowered = text;
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool all = true;
    for (const std::string& t : terms) all = all && lowered.find(t) != std::string::npos;
    if (all) out.insert(id);
  }
  return out;
}

}  // namespace vorl::core::testing

#endif  // VORL_TESTS_ENGINE_CORE_SUBSTRING_TEST_UTIL_H_
