#include "engine/core/substring.h"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorl::core {

namespace {

// The n bytes at p, ASCII capitals lowered, equal those at `term`.
bool FoldedEqual(const char* p, const char* term, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (LowerAsciiByte(p[i]) != term[i]) return false;
  }
  return true;
}

#if defined(__x86_64__)
// The 32-byte form of the scan in Contains, for processors with AVX2: the
// starts in [*at, end) 32 at a time, while 32 remain. True when one holds
// the term; else *at is where the scan stopped.
__attribute__((target("avx2"))) bool ScanAvx2(const char* t, size_t end, std::string_view term, bool fold,
                                              size_t* at) {
  const size_t m = term.size();
  const size_t middle = m >= 2 ? m - 2 : 0;
  const __m256i firsts = _mm256_set1_epi8(term[0]), lasts = _mm256_set1_epi8(term[m - 1]);
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m256i bound = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  const auto lower = [&](__m256i x) __attribute__((target("avx2"))) {
    const __m256i capital = _mm256_cmpgt_epi8(bound, _mm256_add_epi8(x, shift));
    return _mm256_or_si256(x, _mm256_and_si256(capital, caseBit));
  };
  size_t i = *at;
  for (; i + 32 <= end; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + m - 1));
    if (fold) {
      a = lower(a);
      b = lower(b);
    }
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, firsts), _mm256_cmpeq_epi8(b, lasts))));
    for (; mask != 0; mask &= mask - 1) {
      const char* p = t + i + static_cast<unsigned>(__builtin_ctz(mask));
      if (fold ? FoldedEqual(p + 1, term.data() + 1, middle) : memcmp(p + 1, term.data() + 1, middle) == 0) {
        return true;
      }
    }
  }
  *at = i;
  return false;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// True when `text`, its ASCII capitals lowered if `fold`, holds `term`.
// One pass, without a lowered copy: the candidates are the starts where
// the term's first and last bytes both match (16 starts at a time), and
// only they are compared whole.
bool Contains(std::string_view text, std::string_view term, bool fold) {
  const size_t n = text.size(), m = term.size();
  if (m == 0) return true;
  if (m > n) return false;
  const char* t = text.data();
  const char first = term[0], last = term[m - 1];
  const size_t middle = m >= 2 ? m - 2 : 0;
  const auto rest = [&](const char* p) {
    return fold ? FoldedEqual(p + 1, term.data() + 1, middle) : memcmp(p + 1, term.data() + 1, middle) == 0;
  };
  const size_t end = n - m + 1;  // starts are [0, end)
  size_t i = 0;
#if defined(__x86_64__)
  // Twice the bytes a step where the processor allows; the 16-byte steps
  // and the tail below take what is left.
  if (end >= 32 && HasAvx2() && ScanAvx2(t, end, term, fold, &i)) return true;
#endif
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(first), lasts = _mm_set1_epi8(last);
  // x + (0x80 - 'A') puts 'A'..'Z' at the 26 lowest signed bytes.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i bound = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const auto lower = [&](__m128i x) {
    const __m128i capital = _mm_cmplt_epi8(_mm_add_epi8(x, shift), bound);
    return _mm_or_si128(x, _mm_and_si128(capital, caseBit));
  };
  for (; i + 16 <= end; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
    if (fold) {
      a = lower(a);
      b = lower(b);
    }
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts))));
    for (; mask != 0; mask &= mask - 1) {
      if (rest(t + i + static_cast<unsigned>(__builtin_ctz(mask)))) return true;
    }
  }
#endif
  for (; i < end; ++i) {
    const char a = fold ? LowerAsciiByte(t[i]) : t[i];
    const char b = fold ? LowerAsciiByte(t[i + m - 1]) : t[i + m - 1];
    if (a == first && b == last && rest(t + i)) return true;
  }
  return false;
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
    if (!IsTrigramKey(window)) continue;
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
  for (const std::string& t : terms) {
    // Only a term with letters can be held with capitals.
    const bool letters = std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!Contains(text, t, letters)) return false;
  }
  return true;
}

SubstringQuery::SubstringQuery(std::vector<std::string> t) : terms(std::move(t)) {
  for (const std::string& term : terms) {
    longestTerm = std::max(longestTerm, term.size());
    for (size_t i = 0; i + kTrigramBytes <= term.size(); ++i) {
      const uint32_t key = TrigramKey(term.data() + i);
      if (IsTrigramKey(key)) keys.push_back(key);
    }
    if (term.size() != kTrigramBytes || !IsTrigramKey(TrigramKey(term.data()))) check.push_back(term);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace vorl::core
