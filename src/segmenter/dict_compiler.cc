// The compiler: words parsed from dictionary text into one flat image.
// The keys are sorted once (a sorted file, as the shipped one is, is taken
// as it comes) and the first occurrence of each kept; the trie is built
// from the sorted keys in one pass, so no node ever moves; costs come from
// a table for the common small frequencies; sub-words come from the
// SubWordPass over the keys in order. The block is one anonymous mapping,
// zero-filled for free, into which every section is written once.
#include "segmenter/dict_compiler.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

#include "segmenter/dict_image_format.h"
#include "segmenter/huge_pages.h"
#include "segmenter/seg_internal.h"
#include "segmenter/sub_word_pass.h"

namespace vorl::segmenter {

std::shared_ptr<const DictImage> CompileDictImage(const DictWords& words, bool calc,
                                                 const DictStamp& stamp,
                                                 std::span<const DictLogRecord> log) {
  const size_t numWords = words.words.size();
  auto key = [&words](uint32_t w) { return words.Key(words.words[w]); };

  // Keys in byte order, the first occurrence of each. A sorted file (the
  // shipped one is) is taken as it comes, its repeated keys dropped in the
  // same pass; any other is sorted, repeated keys in file order.
  std::vector<std::string_view> keys;
  std::vector<uint32_t> keyWord;
  ReserveHuge(&keys, numWords);
  keyWord.reserve(numWords);
  bool sorted = true;
  for (uint32_t w = 0; w < numWords && sorted; ++w) {
    const std::string_view k = key(w);
    const int c = keys.empty() ? -1 : keys.back().compare(k);
    if (c == 0) continue;
    sorted = c < 0;
    keys.push_back(k);
    keyWord.push_back(w);
  }
  if (!sorted) {
    std::vector<uint32_t> order(numWords);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = key(a).compare(key(b));
      return c != 0 ? c < 0 : a < b;
    });
    keys.clear();
    keyWord.clear();
    for (uint32_t w : order) {
      if (!keys.empty() && keys.back() == key(w)) continue;
      keys.push_back(key(w));
      keyWord.push_back(w);
    }
  }
  // Tokens keep file order: for a sorted file, that of the keys.
  std::vector<uint32_t> sortedWords;
  if (!sorted) {
    sortedWords = keyWord;
    std::sort(sortedWords.begin(), sortedWords.end());
  }
  const std::vector<uint32_t>& tokenWord = sorted ? keyWord : sortedWords;
  const size_t numTokens = tokenWord.size();
  std::vector<int32_t> values(numTokens);
  if (sorted) {
    std::iota(values.begin(), values.end(), 0);
  } else {
    std::vector<int32_t> position(numWords, -1);
    for (size_t t = 0; t < numTokens; ++t) position[tokenWord[t]] = static_cast<int32_t>(t);
    for (size_t k = 0; k < numTokens; ++k) values[k] = position[keyWord[k]];
  }
  segmenter::Trie trie(/*editable=*/false);  // read only, through its cells
  // At most one node per key byte; the cells stay within that and a margin.
  size_t keyBytes = 0;
  for (std::string_view k : keys) keyBytes += k.size();
  trie.Reserve(keyBytes + keyBytes / 4 + 512);
  trie.BuildSorted(keys, values);

  int64_t total = 0;
  int maxLen = 0;
  for (uint32_t w : tokenWord) {
    const DictWords::Word& word = words.words[w];
    if (__builtin_add_overflow(total, word.frequency, &total)) {
      total = word.frequency > 0 ? std::numeric_limits<int64_t>::max()
                                 : std::numeric_limits<int64_t>::min();
    }
    maxLen = std::max(maxLen, static_cast<int>(word.num_pieces));
  }

  // Costs and sub-words, as CalcToken computes them. Sub-words are found in
  // key order and kept per word.
  std::vector<float> dist(numTokens, 0.0f);
  std::vector<SubWord> subs;  // all words' sub-words, in key order
  std::vector<uint32_t> subFirst(calc ? numTokens : 0);
  std::vector<uint32_t> subCount(calc ? numTokens : 0);
  size_t numPieceTokens = 0;
  if (calc) {
    const float logTotal = LogTotal(total);
    // Most words have small frequencies, and the few thousand costs of those
    // are computed once.
    constexpr int64_t kSmall = 4096;
    std::vector<float> small(kSmall);
    for (int64_t f = 0; f < kSmall; ++f) small[static_cast<size_t>(f)] = WordDistance(logTotal, f);
    for (size_t t = 0; t < numTokens; ++t) {
      const int64_t f = words.words[tokenWord[t]].frequency;
      dist[t] = f >= 0 && f < kSmall ? small[static_cast<size_t>(f)] : WordDistance(logTotal, f);
    }
    SubWordPass pass(trie.View(), dist.data());
    ReserveHuge(&subs, words.ends.size() + numTokens);
    pass.Run(
        numTokens,
        [&](size_t k) {
          const int32_t t = values[k];
          const DictWords::Word& w = words.words[tokenWord[static_cast<size_t>(t)]];
          return SubWordPass::Word{keys[k], words.ends.data() + w.ends_off, w.num_pieces, t};
        },
        [&](size_t k, const std::vector<SubWord>& one) {
          const auto t = static_cast<size_t>(values[k]);
          subFirst[t] = static_cast<uint32_t>(subs.size());
          subCount[t] = static_cast<uint32_t>(one.size());
          for (const SubWord& sw : one) {
            if (sw.token == kPieceMark) ++numPieceTokens;
            subs.push_back(sw);
          }
        });
  }
  keys = {};
  DictImageHeader h = {};
  std::memcpy(h.magic, kMagic, sizeof(kMagic));
  h.version = kVersion;
  h.endian = kEndian;
  h.token_size = sizeof(Token);
  h.segment_size = sizeof(Segment);
  h.cell_size = sizeof(TrieCell);
  h.flags = calc ? kHasCosts : 0;
  h.text_size = stamp.text_size;
  h.text_hash = stamp.text_hash;
  h.min_token_freq = stamp.min_token_freq;
  h.load_no_freq = stamp.load_no_freq;
  h.max_token_len = maxLen;
  h.total_frequency = total;
  const TrieView cells = trie.View();
  h.num_cells = cells.size();
  h.num_tokens = numTokens;
  h.num_piece_tokens = numPieceTokens;
  h.num_segments = subs.size();
  h.num_ends = words.ends.size();
  h.num_log = log.size();
  h.num_bytes = words.bytes.size() + kPiecePos.size();
  Layout l = {};
  ComputeLayout(h, &l);
  h.file_size = l.end;

  // Fresh anonymous pages: zero, so padding is written as zeros for free;
  // in huge pages where the system allows, so that filling tens of
  // megabytes does not fault page by page.
  std::shared_ptr<DictImage> image(new DictImage);
  void* block = ::mmap(nullptr, l.end, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  ::madvise(block, l.end, MADV_HUGEPAGE);
  image->anon_ = block;
  char* base = static_cast<char*>(block);
  image->data_ = base;
  image->size_ = l.end;
  std::memcpy(base, &h, sizeof(h));
  std::memcpy(base + l.cells, cells.cells(), cells.size() * sizeof(TrieCell));
  if (numTokens > 0) std::memcpy(base + l.dist, dist.data(), numTokens * sizeof(float));
  if (!words.ends.empty()) std::memcpy(base + l.ends, words.ends.data(), words.ends.size() * sizeof(uint32_t));
  if (!log.empty()) std::memcpy(base + l.log, log.data(), log.size() * sizeof(DictLogRecord));
  char* bytes = base + l.bytes;
  std::memcpy(bytes, words.bytes.data(), words.bytes.size());
  std::memcpy(bytes + words.bytes.size(), kPiecePos.data(), kPiecePos.size());
  const std::string_view piecePos(bytes + words.bytes.size(), kPiecePos.size());
  const auto* ends = reinterpret_cast<const uint32_t*>(base + l.ends);

  Token* tokens = reinterpret_cast<Token*>(base + l.tokens);
  Segment* segs = reinterpret_cast<Segment*>(base + l.segments);
  size_t piece = numTokens;
  size_t placed = 0;  // segments are laid out in word order
  for (size_t t = 0; t < numTokens; ++t) {
    const DictWords::Word& w = words.words[tokenWord[t]];
    const uint32_t* wordEnds = w.num_pieces > 1 ? ends + w.ends_off : nullptr;
    Token* tok = new (tokens + t) Token();
    tok->text = Pieces(bytes + w.key_off, w.key_len, wordEnds, w.num_pieces);
    tok->frequency = w.frequency;
    tok->distance = dist[t];
    tok->pos = std::string_view(bytes + w.pos_off, w.pos_len);
    if (!calc || subCount[t] == 0) continue;
    // The word's sub-words, while its pieces are at hand.
    const uint32_t first = subFirst[t];
    const uint32_t count = subCount[t];
    const Pieces word(bytes + w.key_off, w.key_len, wordEnds, w.num_pieces);
    const char* origin = bytes + w.key_off;
    for (uint32_t k = 0; k < count; ++k) {
      const SubWord& sw = subs[first + k];
      const Text a = word[static_cast<size_t>(sw.first)];
      const Text b = word[static_cast<size_t>(sw.last)];
      const Token* target;
      if (sw.token == kPieceMark) {
        Token* pt = new (tokens + piece++) Token();
        MakePieceToken(pt, a);
        pt->pos = piecePos;
        target = pt;
      } else {
        target = tokens + sw.token;
      }
      Segment* seg = new (segs + placed + k) Segment();
      seg->start = a.data() - origin;
      seg->end = b.data() + b.size() - origin;
      seg->token = target;
    }
    tok->segments = RelSpan<Segment>(segs + placed, count);
    placed += count;
  }
  return image;
}

}  // namespace vorl::segmenter
