// The compiler: words parsed from dictionary text into one flat image.
// The keys are sorted once (a sorted file, as the shipped one is, is taken
// as it comes) and the first occurrence of each kept; the trie is built
// from the sorted keys in one pass, so no node ever moves; costs come from
// a table for the common small frequencies; sub-words come from the
// SubWordPass over the keys in order. Then each word becomes a compact
// record: small numbers as LEB128, the key's bytes, the inner piece ends
// shared by every word made of three-byte characters, tags kept once and
// sub-words as (word, first piece, pieces) triples. The sections are
// written once into one zero-filled anonymous mapping.
#include "segmenter/dict_compiler.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "segmenter/dict_image_format.h"
#include "segmenter/huge_pages.h"
#include "segmenter/seg_internal.h"
#include "segmenter/sub_word_pass.h"

namespace vorl::segmenter {

std::shared_ptr<const DictImage> CompileDictImage(const DictWords& words, bool calc,
                                                 const DictStamp& stamp,
                                                 std::span<const DictLogRecord> log,
                                                 std::string* why) {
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
  if (numTokens > TrieCell::kMaxValue + size_t{1}) {
    Fail(why, "too many words for a dictionary image (at most 16777215)");
    return nullptr;
  }
  segmenter::Trie trie(/*editable=*/false);  // read only, through its cells
  // At most one node per key byte; the cells stay within that and a margin.
  size_t keyBytes = 0;
  for (std::string_view k : keys) keyBytes += k.size();
  trie.Reserve(keyBytes + keyBytes / 4 + 512);
  try {
    trie.BuildSorted(keys, values);
  } catch (const std::length_error& e) {
    Fail(why, e.what());
    return nullptr;
  }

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
          subs.insert(subs.end(), one.begin(), one.end());
        });
  }
  keys = {};

  // The words' inner piece ends. Most words are three-byte characters
  // only; they all share one run 3, 6, 9, ... at the front. Other words
  // get their own.
  std::vector<uint32_t> ends;
  auto uniform = [&words](const DictWords::Word& w) {
    for (uint32_t i = 0; i + 1 < w.num_pieces; ++i) {
      if (words.ends[w.ends_off + i] != 3 * (i + 1)) return false;
    }
    return true;
  };
  uint32_t longestUniform = 0;
  for (uint32_t w : tokenWord) {
    const DictWords::Word& word = words.words[w];
    if (word.num_pieces > longestUniform && uniform(word)) longestUniform = word.num_pieces;
  }
  for (uint32_t i = 1; i < longestUniform; ++i) ends.push_back(3 * i);

  // Tags, each kept once.
  std::vector<TagRef> tags;
  std::string strings;
  std::unordered_map<std::string_view, uint32_t> tagIds;

  // The records, in word order.
  std::vector<uint32_t> index(numTokens);
  std::string records;
  records.reserve(words.bytes.size() + numTokens * 8 + subs.size() * 4);
  for (size_t t = 0; t < numTokens; ++t) {
    const DictWords::Word& w = words.words[tokenWord[t]];
    index[t] = static_cast<uint32_t>(records.size());
    PutVarint(ZigZag(w.frequency), &records);
    PutVarint(w.key_len, &records);
    PutVarint(w.num_pieces, &records);
    if (w.num_pieces >= 2) {
      if (uniform(w)) {
        PutVarint(0, &records);
      } else {
        PutVarint(ends.size(), &records);
        ends.insert(ends.end(), words.ends.begin() + w.ends_off,
                    words.ends.begin() + w.ends_off + (w.num_pieces - 1));
      }
    }
    uint32_t tag = 0;
    if (w.pos_len > 0) {
      const std::string_view pos(words.bytes.data() + w.pos_off, w.pos_len);
      auto [it, added] = tagIds.try_emplace(pos, static_cast<uint32_t>(tags.size() + 1));
      if (added) {
        tags.push_back(TagRef{static_cast<uint32_t>(strings.size()), w.pos_len});
        strings.append(pos);
      }
      tag = it->second;
    }
    PutVarint(tag, &records);
    const uint32_t count = calc ? subCount[t] : 0;
    PutVarint(count, &records);
    for (uint32_t k = 0; k < count; ++k) {
      const SubWord& sw = subs[subFirst[t] + k];
      PutVarint(sw.token == kPieceMark ? 0 : static_cast<uint64_t>(sw.token) + 1, &records);
      PutVarint(static_cast<uint64_t>(sw.first), &records);
      PutVarint(static_cast<uint64_t>(sw.last - sw.first + 1), &records);
    }
    records.append(words.bytes, w.key_off, w.key_len);
  }

  DictImageHeader h = {};
  std::memcpy(h.magic, kMagic, sizeof(kMagic));
  h.version = kVersion;
  h.endian = kEndian;
  h.header_size = sizeof(DictImageHeader);
  h.flags = calc ? kHasCosts : 0;
  h.text_size = stamp.text_size;
  h.text_hash = stamp.text_hash;
  h.min_token_freq = stamp.min_token_freq;
  h.load_no_freq = stamp.load_no_freq;
  h.max_token_len = maxLen;
  h.total_frequency = total;
  const TrieView cells = trie.View();
  h.num_cells = cells.size();
  h.num_far = cells.far_size();
  h.num_words = numTokens;
  h.num_ends = ends.size();
  h.num_tags = tags.size();
  h.num_log = log.size();
  h.num_record_bytes = records.size();
  h.num_string_bytes = strings.size();
  Layout l = {};
  if (!ComputeLayout(h, &l)) {
    Fail(why, "dictionary too large for an image (a section of 4 GB or more)");
    return nullptr;
  }
  h.file_size = l.end;

  // Fresh anonymous pages: zero, so padding is written as zeros for free.
  std::shared_ptr<DictImage> image(new DictImage);
  void* block = ::mmap(nullptr, l.end, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  image->anon_ = block;
  char* base = static_cast<char*>(block);
  image->data_ = base;
  image->size_ = l.end;
  image->layout_ = l;
  std::memcpy(base, &h, sizeof(h));
  auto put = [base](uint64_t at, const void* from, size_t bytes) {
    if (bytes > 0) std::memcpy(base + at, from, bytes);
  };
  put(l.cells, cells.cells(), cells.size() * sizeof(TrieCell));
  put(l.far, cells.far(), cells.far_size() * sizeof(TrieFar));
  put(l.dist, dist.data(), numTokens * sizeof(float));
  put(l.index, index.data(), numTokens * sizeof(uint32_t));
  put(l.ends, ends.data(), ends.size() * sizeof(uint32_t));
  put(l.tags, tags.data(), tags.size() * sizeof(TagRef));
  put(l.log, log.data(), log.size() * sizeof(DictLogRecord));
  put(l.records, records.data(), records.size());
  put(l.strings, strings.data(), strings.size());
  return image;
}

}  // namespace vorl::segmenter
