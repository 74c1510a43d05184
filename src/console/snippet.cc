#include "console/snippet.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORL_SNIPPET_AVX2 1
#endif

#include "base/utf8.h"

namespace vorl::console {

int64_t UnicodeIndex(std::string_view str, std::string_view substr) {
  size_t result = str.find(substr);
  if (result == std::string_view::npos) return -1;
  return static_cast<int64_t>(base::RuneCount(str.substr(0, result)));
}

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether the eight bytes at p are all ASCII (each one a character).
inline bool EightAscii(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return (w & 0x8080808080808080ull) == 0;
}

#if defined(__SSE2__)
// Whether the sixteen bytes at p begin with five characters of the
// three-byte form CharWidth checks inline (lead E1..EC or EE..EF, two
// continuation bytes): the common run of Han text, taken 15 bytes at once.
inline bool FiveHan(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Lead: v - 0xE1 (wrapping) below 15, and not 0xED.
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xE1)));
  const __m128i inRange = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(14)), shifted);
  const __m128i ed = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)));
  const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(ed, inRange)));
  const __m128i cont = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                      _mm_set1_epi8(static_cast<char>(0x80)));
  const unsigned follow = static_cast<unsigned>(_mm_movemask_epi8(cont));
  constexpr unsigned kLeads = 0x1249;    // bytes 0, 3, 6, 9, 12
  constexpr unsigned kFollows = 0x6DB6;  // bytes 1-2, 4-5, 7-8, 10-11, 13-14
  return (lead & 0x7FFF) == kLeads && (follow & 0x7FFF) == kFollows;
}
#endif

// Width of the character at s[pos] as base::DecodeRune cuts it, 0 for an
// invalid byte (which stands alone). The three-byte form of the Han
// characters is checked here; the rest goes to the decoder.
// REQUIRES: pos < s.size().
inline int CharWidth(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  // Lead bytes E1..EC and EE..EF take any two continuation bytes.
  if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && s.size() - pos >= 3 && IsContinuation(p[1]) &&
      IsContinuation(p[2])) {
    return 3;
  }
  const base::Rune r = base::DecodeRune(s, pos);
  return r.width == 1 && r.code == base::kRuneError ? 0 : r.width;
}

// Start of the character that holds byte i of `s`, as decoding `s` from its
// start cuts it. Decoding starts a character at every byte that is not a
// continuation byte (a valid sequence holds only continuation bytes after
// its first), so byte i belongs to the sequence of the nearest such byte at
// most three bytes back if that sequence reaches i, else it stands alone.
size_t CharStart(std::string_view s, size_t i) {
  const size_t lowest = i >= 3 ? i - 3 : 0;
  size_t j = i;
  while (j > lowest && IsContinuation(static_cast<unsigned char>(s[j]))) --j;
  if (IsContinuation(static_cast<unsigned char>(s[j]))) return i;
  return static_cast<size_t>(CharWidth(s, j)) > i - j ? j : i;
}

#if defined(VORL_SNIPPET_AVX2)
// The search below, 32 positions at a time. Returns the match, or npos with
// *i at the first position it has not ruled out.
// REQUIRES: 0 < m <= n.
__attribute__((target("avx2"))) size_t FindFirst32(const char* base, size_t n, std::string_view query,
                                                   size_t* i) {
  const size_t m = query.size();
  const __m256i first = _mm256_set1_epi8(query[0]);
  const __m256i last = _mm256_set1_epi8(query[m - 1]);
  for (; *i + m - 1 + 32 <= n; *i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + *i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + *i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const size_t at = *i + static_cast<size_t>(__builtin_ctz(mask));
      if (m <= 2 || memcmp(base + at + 1, query.data() + 1, m - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
  return std::string_view::npos;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Byte offset of the first occurrence of `query` in `content` (npos when
// none; 0 for an empty query), as memmem finds it. Thirty-two positions
// (AVX2, where the processor has it) or sixteen are tried at once on the
// query's first and last bytes, which together rule out nearly every
// position of Chinese text, where the first byte alone would not.
size_t FindFirst(std::string_view content, std::string_view query) {
  const size_t m = query.size();
  const size_t n = content.size();
  if (m == 0) return 0;
  if (m > n) return std::string_view::npos;
  size_t i = 0;
#if defined(VORL_SNIPPET_AVX2)
  if (kHaveAvx2) {
    const size_t at = FindFirst32(content.data(), n, query, &i);
    if (at != std::string_view::npos) return at;
  }
#endif
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(query[0]);
  const __m128i last = _mm_set1_epi8(query[m - 1]);
  const char* base = content.data();
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (m <= 2 || memcmp(base + at + 1, query.data() + 1, m - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  const void* hit = ::memmem(content.data() + i, n - i, query.data(), m);
  return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - content.data())
                        : std::string_view::npos;
}

}  // namespace

void AppendSnippet(std::string_view content, std::string_view query, std::string* out) {
  SnippetWindow window;
  AppendSnippet(content, query, out, &window);
}

void AppendSnippet(std::string_view content, std::string_view query, std::string* out, SnippetWindow* window) {
  // The window starts kSnippetLead characters before the match, counted as
  // UnicodeIndex counts them: over the text cut off at the match, where a
  // character the match starts inside counts one per byte up to the match.
  // Walking back from the match costs the window, not the text before it.
  size_t from = 0;
  const size_t match = FindFirst(content, query);
  if (match != std::string_view::npos && match > 0) {
    size_t at = match < content.size() ? CharStart(content, match) : match;
    int64_t back = kSnippetLead - static_cast<int64_t>(match - at);
    if (back > 0) {
      // Every byte that is not a continuation byte starts a character, so
      // in valid text the characters before `at` are counted by those
      // bytes alone. Count back that way, then check that the bytes passed
      // are valid; otherwise walk back one character at a time.
      size_t p = at;
      int64_t need = back;
      while (need > 0 && p > 0) {
        --p;
        if (!IsContinuation(static_cast<unsigned char>(content[p]))) --need;
      }
      size_t q = p;
      while (q < at) {
        if (q + 8 <= at && EightAscii(content.data() + q)) {
          q += 8;
          continue;
        }
#if defined(__SSE2__)
        if (q + 16 <= at && FiveHan(content.data() + q)) {
          q += 15;
          continue;
        }
#endif
        const int width = CharWidth(content, q);
        if (width == 0) break;
        q += static_cast<size_t>(width);
      }
      if (q == at && (need == 0 || p == 0)) {
        at = p;
        back = need;
      } else {
        while (back > 0 && at > 0) {
          at = CharStart(content, at - 1);
          --back;
        }
      }
    }
    from = back > 0 ? 0 : at;
  }
  window->match = match;
  window->from = from;
  // Valid characters are copied in runs; each invalid byte becomes U+FFFD.
  int64_t left = kSnippetLength;
  size_t pos = from;
  size_t run = from;
  while (pos < content.size() && left > 0) {
    if (left >= 8 && content.size() - pos >= 8 && EightAscii(content.data() + pos)) {
      pos += 8;
      left -= 8;
      continue;
    }
#if defined(__SSE2__)
    if (left >= 5 && content.size() - pos >= 16 && FiveHan(content.data() + pos)) {
      pos += 15;
      left -= 5;
      continue;
    }
#endif
    --left;
    const int width = CharWidth(content, pos);
    if (width == 0) {
      out->append(content.substr(run, pos - run));
      base::AppendRune(out, base::kRuneError);
      run = pos + 1;
      ++pos;
      continue;
    }
    pos += static_cast<size_t>(width);
  }
  out->append(content.substr(run, pos - run));
  window->end = pos;
  window->full = left == 0;
}

void SnippetMemo::Reset(std::string_view query) {
  query_ = query;
  used_ = 0;
  next_ = 0;
}

void SnippetMemo::Append(const void* buffer, std::string_view content, std::string* out) {
  for (size_t i = 0; i < used_; ++i) {
    const Seen& s = seen_[i];
    if (s.buffer != buffer || buffer == nullptr) continue;
    if (content.size() == s.length) {
      out->append(s.snippet);
      return;
    }
    // Both texts begin with the same bytes. The first occurrence in the
    // shorter is the longer's when it lies inside both (occurrences have
    // one length, so the earliest start ends first), and none when the
    // longer has none. The window's start depends on the bytes up to the
    // match, its characters on the bytes it spans; decoding a character
    // looks at most four bytes ahead. So a window that stopped at its full
    // length is the same where both texts reach four bytes past it and
    // past the match. A longer text with no occurrence in its first bytes
    // can only hold one that ends in the bytes the shorter lacks.
    const SnippetWindow& w = s.window;
    const bool none = w.match == std::string_view::npos;
    if (!w.full) continue;
    if (none && content.size() > s.length) {
      const size_t tail = s.length + 1 > query_.size() ? s.length + 1 - query_.size() : 0;
      if (FindFirst(content.substr(tail), query_) != std::string_view::npos) continue;
    }
    const size_t reach = std::max(w.end, none ? size_t{0} : w.match + query_.size()) + 4;
    if (reach <= content.size() && reach <= s.length) {
      out->append(s.snippet);
      return;
    }
  }
  const size_t before = out->size();
  SnippetWindow window;
  AppendSnippet(content, query_, out, &window);
  if (buffer == nullptr) return;
  // A sheet's versions rank close together in an answer; the last few
  // dozen buffers are enough to remember. Entries are overwritten in place,
  // so their snippets' room serves query after query.
  constexpr size_t kRemembered = 64;
  Seen* seen;
  if (used_ < kRemembered) {
    if (used_ == seen_.size()) seen_.emplace_back();
    seen = &seen_[used_++];
  } else {
    seen = &seen_[next_];
    next_ = (next_ + 1) % kRemembered;
  }
  seen->buffer = buffer;
  seen->length = content.size();
  seen->window = window;
  seen->snippet.assign(*out, before, std::string::npos);
}

std::string Snippet(std::string_view content, std::string_view query) {
  std::string out;
  AppendSnippet(content, query, &out);
  return out;
}

}  // namespace vorl::console
