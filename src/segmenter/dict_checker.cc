// The checker: what an image must pass before anything reads it. The
// header must name this format and this build's record layout and give a
// size equal to the file's; then one pass over the body, section by
// section in cache-sized chunks, hashes the bytes and checks every record
// while the chunk is in cache: trie cells stay in the array and name
// words, pieces, tags and sub-word lists lie in their sections, sub-words
// name tokens. The hash of the whole file must equal the header's.
#include "segmenter/dict_checker.h"

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "segmenter/dict_image_format.h"

namespace vorl::segmenter {

namespace {

// Hashes the body while checking it: each section is read in chunks that
// stay in cache between hashing and checking, so the image is read from
// memory once.
class BodyReader {
 public:
  // Starts after the header `h`, which is hashed with its hash field as 0.
  BodyReader(const char* base, const DictImageHeader& h, bool hash)
      : base_(base), at_(sizeof(DictImageHeader)), hash_(hash) {
    if (!hash_) return;
    XXH3_64bits_reset(&state_);
    DictImageHeader zeroed = h;
    zeroed.hash = 0;
    XXH3_64bits_update(&state_, &zeroed, sizeof(zeroed));
  }
  // Hashes up to `offset` (section padding) without checking it.
  void SkipTo(uint64_t offset) {
    if (hash_ && offset > at_) XXH3_64bits_update(&state_, base_ + at_, offset - at_);
    at_ = offset;
  }
  // Calls ok(record) for `count` records of T from the current offset, in
  // cache-sized chunks; false at the first record ok() rejects.
  template <typename T, typename F>
  bool Records(uint64_t count, F ok) {
    const T* rec = reinterpret_cast<const T*>(base_ + at_);
    constexpr uint64_t kChunk = std::max<uint64_t>(1, (16 << 10) / sizeof(T));
    for (uint64_t i = 0; i < count; i += kChunk) {
      const uint64_t n = std::min(kChunk, count - i);
      if (hash_) XXH3_64bits_update(&state_, rec + i, n * sizeof(T));
      bool good = true;
      for (uint64_t k = i; k < i + n; ++k) good &= ok(rec[k]);
      if (!good) return false;
    }
    at_ += count * sizeof(T);
    return true;
  }
  uint64_t Digest() { return XXH3_64bits_digest(&state_); }

 private:
  const char* base_;
  uint64_t at_;
  bool hash_;
  XXH3_state_t state_;
};

}  // namespace

bool CheckDictImage(const void* data, size_t size, bool verify_hash, std::string* why) {
  if (size < sizeof(DictImageHeader)) return Fail(why, "too small");
  const auto* base = static_cast<const char*>(data);
  DictImageHeader h;
  std::memcpy(&h, base, sizeof(h));
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0) return Fail(why, "not a dictionary image");
  if (h.version != kVersion) return Fail(why, "other version");
  if (h.endian != kEndian || h.token_size != sizeof(Token) || h.segment_size != sizeof(Segment) ||
      h.cell_size != sizeof(TrieCell)) {
    return Fail(why, "other record layout");
  }
  Layout l = {};
  if (!ComputeLayout(h, &l) || h.file_size != size || l.end != size) return Fail(why, "wrong size");
  if (h.num_cells < 256 || h.num_cells % 256 != 0 || h.num_tokens > INT32_MAX ||
      h.max_token_len < 0 || (h.flags & ~kHasCosts) != 0) {
    return Fail(why, "bad counts");
  }
  if (h.num_segments > 0 && (h.flags & kHasCosts) == 0) return Fail(why, "bad counts");

  BodyReader body(base, h, verify_hash);
  body.SkipTo(l.cells);
  const auto numCells = static_cast<int64_t>(h.num_cells);
  const auto numTokens = static_cast<int64_t>(h.num_tokens);
  // Every child cell a walk can reach stays in the array; values name words.
  if (!body.Records<TrieCell>(h.num_cells, [&](const TrieCell& c) {
        return (c.base >= 0) & ((c.base | 255) < numCells) & (c.value >= -1) & (c.value < numTokens);
      })) {
    return Fail(why, "bad trie cell");
  }
  body.SkipTo(l.dist);
  if (!body.Records<float>(h.num_tokens, [](float) { return true; })) return Fail(why, "bad costs");

  body.SkipTo(l.tokens);
  const char* bytes = base + l.bytes;
  const char* endsSec = base + l.ends;
  const char* segSec = base + l.segments;
  const char* tokSec = base + l.tokens;
  const uint64_t allTokens = h.num_tokens + h.num_piece_tokens;
  int32_t maxLen = 0;
  uint64_t index = 0;
  // Pieces, tags and sub-word lists lie in their sections; piece tokens
  // (after the words) are one piece without sub-words.
  const bool tokensOk = body.Records<Token>(allTokens, [&](const Token& t) {
    const bool isWord = index++ < h.num_tokens;
    const size_t n = t.text.size();
    const std::string_view word = t.text.Bytes();
    if (n > word.size()) return false;  // every piece has a byte
    if (!word.empty() && !Within(word.data(), word.size(), bytes, h.num_bytes)) return false;
    if (n >= 2) {
      const uint32_t* e = t.text.InnerEnds();
      const auto off = reinterpret_cast<uintptr_t>(e) - reinterpret_cast<uintptr_t>(endsSec);
      if (!Within(e, (n - 1) * sizeof(uint32_t), endsSec, h.num_ends * sizeof(uint32_t)) ||
          off % sizeof(uint32_t) != 0) {
        return false;
      }
      uint32_t prev = 0;
      for (size_t k = 0; k + 1 < n; ++k) {
        if (e[k] <= prev || e[k] >= word.size()) return false;
        prev = e[k];
      }
    }
    const std::string_view pos = t.pos.view();
    if (!pos.empty() && !Within(pos.data(), pos.size(), bytes, h.num_bytes)) return false;
    const size_t m = t.segments.size();
    if (m > 0) {
      const Segment* s = t.segments.begin();
      const auto off = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(segSec);
      if (!Within(s, m * sizeof(Segment), segSec, h.num_segments * sizeof(Segment)) ||
          off % sizeof(Segment) != 0) {
        return false;
      }
    }
    if (!isWord) return n == 1 && m == 0;
    maxLen = std::max(maxLen, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
    return true;
  });
  if (!tokensOk) return Fail(why, "bad token");
  if (maxLen != h.max_token_len) return Fail(why, "bad counts");

  body.SkipTo(l.segments);
  const uintptr_t tokLo = reinterpret_cast<uintptr_t>(tokSec);
  const uintptr_t tokBytes = allTokens * sizeof(Token);
  if (!body.Records<Segment>(h.num_segments, [&](const Segment& s) {
        const uintptr_t off = reinterpret_cast<uintptr_t>(s.token.get()) - tokLo;
        return (off < tokBytes) & (off % sizeof(Token) == 0);
      })) {
    return Fail(why, "bad sub-word");
  }
  body.SkipTo(l.ends);
  if (!body.Records<uint32_t>(h.num_ends, [](uint32_t) { return true; })) return Fail(why, "bad ends");
  body.SkipTo(l.log);
  if (!body.Records<DictLogRecord>(h.num_log, [](const DictLogRecord& r) {
        return r.kind <= DictLogRecord::kNoFrequency;
      })) {
    return Fail(why, "bad log record");
  }
  body.SkipTo(l.end);
  if (verify_hash && body.Digest() != h.hash) return Fail(why, "checksum mismatch");
  return true;
}

}  // namespace vorl::segmenter
