#include "engine/core/substring.h"

#include <string.h>

#include <algorithm>

namespace vorl::core {

namespace {

bool HasAsciiCapital(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool Contains(std::string_view text, std::string_view term) {
  if (term.size() > text.size()) return false;
  return memmem(text.data(), text.size(), term.data(), term.size()) != nullptr;
}

}  // namespace

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAsciiByte(c);
  return out;
}

void TrigramKeys(std::string_view text, std::vector<uint32_t>* keys) {
  keys->clear();
  if (text.size() < kTrigramBytes) return;
  // An open-addressing set of the windows seen, at most half full. Each
  // entry carries the stamp of the call that wrote it, so a new call finds
  // the set empty without clearing it.
  constexpr size_t kKeepEntries = size_t{1} << 17;
  thread_local std::vector<uint64_t> seen;
  thread_local uint32_t stamp = 0;
  size_t size = 64;
  while (size < 2 * text.size()) size *= 2;
  if (seen.size() < size) {
    seen.assign(size, 0);
    stamp = 0;
  }
  if (++stamp == 0) {
    std::fill(seen.begin(), seen.end(), 0);
    stamp = 1;
  }
  const uint64_t tag = uint64_t{stamp} << 32;
  const size_t mask = size - 1;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(LowerAsciiByte(text[i])); };
  uint32_t window = (uint32_t{byte(0)} << 8) | byte(1);
  for (size_t i = 2; i < text.size(); ++i) {
    window = ((window << 8) | byte(i)) & 0xffffff;
    const uint64_t entry = tag | window;
    for (size_t slot = ((window * 0x9E3779B1u) >> 8) & mask;; slot = (slot + 1) & mask) {
      const uint64_t held = seen[slot];
      if (held == entry) break;
      if (held < tag) {  // written by an earlier call: free
        seen[slot] = entry;
        keys->push_back(window);
        break;
      }
    }
  }
  if (seen.size() > kKeepEntries) {
    std::vector<uint64_t>().swap(seen);
    stamp = 0;
  }
}

std::string TextTrigrams(std::string_view text) {
  std::vector<uint32_t> keys;
  TrigramKeys(text, &keys);
  std::string out;
  for (uint32_t k : keys) {
    out.push_back(static_cast<char>(k >> 16));
    out.push_back(static_cast<char>(k >> 8));
    out.push_back(static_cast<char>(k));
  }
  return out;
}

std::vector<std::string> SubstringTerms(std::string_view query) {
  std::vector<std::string> terms;
  std::string term;
  bool quoted = false;
  for (char c : query) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!term.empty()) terms.push_back(std::move(term));
      term.clear();
    } else {
      term.push_back(LowerAsciiByte(c));
    }
  }
  if (!term.empty()) terms.push_back(std::move(term));
  return terms;
}

bool ContainsAllTerms(std::string_view text, const std::vector<std::string>& terms) {
  // Most texts hold a term as it is; only a term with letters can be held
  // with capitals, and only by a text that has some.
  thread_local std::string lowered;
  bool haveLowered = false;
  bool all = true;
  for (const std::string& t : terms) {
    if (Contains(text, t)) continue;
    const bool letters = std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!letters) return false;
    if (!haveLowered) {
      if (!HasAsciiCapital(text)) return false;
      lowered.assign(text);
      for (char& c : lowered) c = LowerAsciiByte(c);
      haveLowered = true;
    }
    if (!Contains(lowered, t)) {
      all = false;
      break;
    }
  }
  if (lowered.capacity() > (size_t{1} << 20)) std::string().swap(lowered);
  return all;
}

SubstringQuery::SubstringQuery(std::vector<std::string> t) : terms(std::move(t)) {
  for (const std::string& term : terms) {
    longestTerm = std::max(longestTerm, term.size());
    for (size_t i = 0; i + kTrigramBytes <= term.size(); ++i) keys.push_back(TrigramKey(term.data() + i));
    if (term.size() != kTrigramBytes) check.push_back(term);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace vorl::core
