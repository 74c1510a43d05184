// The compiled dictionary: parsing dictionary text, compiling words into
// one flat block, writing it, and mapping and checking it again.
//
// Layout (all little-endian, sections 8-byte aligned, in this order):
//   Header | cells (TrieCell) | distances (float, one per word) |
//   tokens (Token: the words, then the piece tokens of sub-words) |
//   segments (Segment: the words' sub-words) | inner piece ends (uint32) |
//   log records (DictLogRecord) | bytes (words, tags)
// Section offsets follow from the counts in the header, so a reader
// recomputes them instead of trusting stored offsets.
#include "segmenter/dict_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

#include "base/unicode.h"
#include "base/utf8.h"
#include "segmenter/huge_pages.h"
#include "segmenter/seg_internal.h"
#include "segmenter/segmenter.h"
#include "segmenter/utils.h"

namespace vorl::segmenter {

struct DictImage::Header {
  char magic[8];
  uint32_t version;
  uint32_t endian;  // kEndian as written by the compiling machine
  uint32_t token_size;
  uint32_t segment_size;
  uint32_t cell_size;
  uint32_t flags;  // kHasCosts
  uint64_t file_size;
  uint64_t hash;  // of the whole file, this field read as 0
  uint64_t text_size;
  uint64_t text_hash;
  int64_t min_token_freq;
  uint32_t load_no_freq;
  int32_t max_token_len;
  int64_t total_frequency;
  uint64_t num_cells;
  uint64_t num_tokens;
  uint64_t num_piece_tokens;
  uint64_t num_segments;
  uint64_t num_ends;
  uint64_t num_log;
  uint64_t num_bytes;
};

namespace {

constexpr char kMagic[8] = {'v', 'o', 'r', 'l', 'd', 'i', 'c', 't'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kEndian = 0x01020304;
constexpr uint32_t kHasCosts = 1;

constexpr uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

struct Layout {
  uint64_t cells, dist, tokens, segments, ends, log, bytes, end;
};

// Section offsets for the counts of `h`. Counts are at most 2^32 each, so
// no sum overflows.
bool ComputeLayout(const DictImage::Header& h, Layout* l) {
  const uint64_t kMax = uint64_t{1} << 32;
  if (h.num_cells >= kMax || h.num_tokens >= kMax || h.num_piece_tokens >= kMax ||
      h.num_segments >= kMax || h.num_ends >= kMax || h.num_log >= kMax || h.num_bytes >= kMax) {
    return false;
  }
  l->cells = Align8(sizeof(DictImage::Header));
  l->dist = Align8(l->cells + h.num_cells * sizeof(TrieCell));
  l->tokens = Align8(l->dist + h.num_tokens * sizeof(float));
  l->segments = Align8(l->tokens + (h.num_tokens + h.num_piece_tokens) * sizeof(Token));
  l->ends = Align8(l->segments + h.num_segments * sizeof(Segment));
  l->log = Align8(l->ends + h.num_ends * sizeof(uint32_t));
  l->bytes = Align8(l->log + h.num_log * sizeof(DictLogRecord));
  l->end = Align8(l->bytes + h.num_bytes);
  return true;
}

bool Fail(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// True when [p, p + len) lies within [lo, lo + size).
bool Within(const void* p, size_t len, const char* lo, size_t size) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(lo);
  return a >= b && a - b <= size && len <= size - (a - b);
}

// Up to three fields separated by runs of white space. Only the lead bytes
// 0xC2, 0xE1, 0xE2 and 0xE3 can start a multi-byte blank, and no such byte
// is a continuation byte, so other bytes are passed one at a time without
// decoding: the fields come out as if every code point were decoded.
// What a byte can be to SplitFields: inside a field for sure, an ASCII
// blank, or the lead byte of a possible multi-byte blank.
enum ByteKind : uint8_t { kFieldByte = 0, kAsciiBlank = 1, kBlankLead = 2 };
constexpr std::array<uint8_t, 256> kByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (unsigned char c : {' ', '\t', '\r', '\v', '\f', '\n'}) kinds[c] = kAsciiBlank;
  for (unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) kinds[c] = kBlankLead;
  return kinds;
}();

int SplitFields(std::string_view line, std::string_view fields[3]) {
  int n = 0;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  while (pos < line.size()) {
    // Inside a field, bytes that are no blank and start none pass in a run.
    if (start != std::string_view::npos) {
      while (pos < line.size() && kByteKinds[p[pos]] == kFieldByte) ++pos;
      if (pos == line.size()) break;
    }
    const uint8_t kind = kByteKinds[p[pos]];
    bool space = kind == kAsciiBlank;
    size_t width = 1;
    if (kind == kBlankLead) {
      const base::Rune r = base::DecodeRune(line, pos);
      space = base::IsSpace(r.code) && r.width > 1;  // an invalid byte is no blank
      width = static_cast<size_t>(r.width);
    }
    if (space) {
      if (start != std::string_view::npos) {
        fields[n++] = line.substr(start, pos - start);
        start = std::string_view::npos;
        if (n == 3) return n;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += width;
  }
  if (start != std::string_view::npos) fields[n++] = line.substr(start);
  return n;
}

// A signed decimal integer: optional sign, then one or more digits, nothing
// else, within 64 bits.
bool ParseFrequency(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

// True when `key` is well-formed three-byte UTF-8 sequences only (as most
// Chinese words are). Those are no letters or digits of at most two bytes,
// so splitLoweredText makes each one a piece of its own.
bool AllThreeByteRunes(std::string_view key) {
  if (key.empty() || key.size() % 3 != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  for (size_t i = 0; i < key.size(); i += 3) {
    const unsigned char b0 = p[i];
    const unsigned char b1 = p[i + 1];
    if (b0 < 0xE0 || b0 > 0xEF) return false;
    // As DecodeRune: no overlong forms, no surrogates.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || (p[i + 2] & 0xC0) != 0x80) return false;
  }
  return true;
}

// The sub-words of every word, exactly as SubWords finds them one word at a
// time. A cut per word spends its time on cache misses in the trie; here:
// - the dictionary words that begin a word are the earlier keys that are
//   its prefixes, kept on a stack as the keys go by in ascending order, so
//   the cut's first position walks nothing;
// - the node a single piece leads to from the root (and whether the piece
//   is kana) is remembered per piece, so the other positions start their
//   walks one piece in, and a word's last position walks nothing;
// - the remaining walks of a batch of words advance together a byte at a
//   time, each fetching its next cell ahead, so their misses overlap.
// The cheapest cut over those hits is then the cut's own arithmetic, in the
// cut's order.
class SubWordPass {
 public:
  SubWordPass(TrieView trie, const float* dist) : trie_(trie), dist_(dist), three_(1 << 16) {}

  // One word: its key, its `n` pieces ending at inner[0..n-2] and at
  // key.size(), and its position.
  struct Word {
    std::string_view key;
    const uint32_t* inner;
    uint32_t n;
    int32_t token;
  };

  // Finds the sub-words of word(0..count-1), given in strictly ascending key
  // order, and calls emit(k, subs) for each word with two pieces or more
  // (subs first to last).
  template <typename GetWord, typename Emit>
  void Run(size_t count, GetWord word, Emit emit) {
    for (size_t from = 0; from < count; from += kBatch) {
      const size_t to = std::min(count, from + kBatch);
      batch_.clear();
      for (size_t k = from; k < to; ++k) batch_.push_back(word(k));
      Walk();
      for (size_t b = 0; b < batch_.size(); ++b) {
        Next(b);
        if (batch_[b].n >= 2) emit(from + b, subs_);
      }
    }
  }

 private:
  static constexpr size_t kBatch = 64;
  struct Prefix {
    uint32_t len;
    int32_t token;
    float dist;
  };
  // What a single piece leads to from the root (node kUnknown until asked),
  // the word it is (value) and that word's cost.
  struct PieceInfo {
    int32_t node = kUnknown;
    int32_t value = TrieView::kNoValue;
    float dist = 0;
    bool jp = false;
  };
  static constexpr int32_t kUnknown = -2;
  // A dictionary word found by a walk: its last piece and position, and
  // the next word the same walk found (kNone for none).
  struct Found {
    uint32_t last;
    int32_t token;
    uint32_t next;
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  // A walk from piece `start` of word `word` onwards, one piece in.
  struct WalkState {
    uint32_t word, start, last;  // piece being walked
    uint32_t pos, end;           // byte being walked, end of piece `last`
    int32_t node, next;          // node reached, cell asked for
  };

  const PieceInfo& Piece(std::string_view piece) {
    const auto* b = reinterpret_cast<const unsigned char*>(piece.data());
    PieceInfo* slot = &other_;
    if (piece.size() == 1) {
      slot = &one_[b[0]];
    } else if (piece.size() == 3 && (b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 &&
               (b[2] & 0xC0) == 0x80) {
      slot = &three_[static_cast<size_t>((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F))];
    } else {
      other_.node = kUnknown;  // not remembered
    }
    if (slot->node == kUnknown) {
      slot->node = trie_.Walk(TrieView::kRoot, piece);
      slot->value = slot->node == TrieView::kNoPath ? TrieView::kNoValue : trie_.ValueAt(slot->node);
      slot->dist = slot->value == TrieView::kNoValue ? 0 : dist_[slot->value];
      slot->jp = IsJp(piece);
    }
    return *slot;
  }

  // Offsets of word b's pieces: off[0] = 0, ..., off[n] = key.size().
  const uint32_t* Offsets(size_t b) const { return offsets_.data() + offsetAt_[b]; }

  // Walks every word of the batch from each position between its first and
  // last piece, beyond the first piece, and records the words found (in
  // found_, a list per walk in ascending length from foundFirst_).
  void Walk() {
    const TrieCell* cells = trie_.cells();
    offsets_.clear();
    offsetAt_.clear();
    walkAt_.clear();
    walks_.clear();
    for (size_t b = 0; b < batch_.size(); ++b) {
      const Word& w = batch_[b];
      offsetAt_.push_back(static_cast<uint32_t>(offsets_.size()));
      offsets_.push_back(0);
      for (uint32_t i = 0; i + 1 < w.n; ++i) offsets_.push_back(w.inner[i]);
      offsets_.push_back(static_cast<uint32_t>(w.key.size()));
      walkAt_.push_back(static_cast<uint32_t>(walks_.size()));
      const uint32_t* off = Offsets(b);
      for (uint32_t i = 1; i + 1 < w.n; ++i) {
        WalkState s{static_cast<uint32_t>(b), i, i + 1, off[i + 1], off[i + 2], 0, 0};
        s.node = Piece(w.key.substr(off[i], off[i + 1] - off[i])).node;
        walks_.push_back(s);
      }
    }
    walkAt_.push_back(static_cast<uint32_t>(walks_.size()));
    foundFirst_.assign(walks_.size(), kNone);
    foundLast_.resize(walks_.size());
    found_.clear();
    active_.clear();
    for (uint32_t q = 0; q < walks_.size(); ++q) {
      WalkState& s = walks_[q];
      const Word& w = batch_[s.word];
      // Nothing is below, or every word below is longer than the rest.
      if (s.node == TrieView::kNoPath || cells[s.node].min_below > static_cast<int32_t>(w.key.size() - s.pos)) {
        continue;
      }
      s.next = cells[s.node].base ^ static_cast<unsigned char>(w.key[s.pos]);
      __builtin_prefetch(cells + s.next);
      active_.push_back(q);
    }
    while (!active_.empty()) {
      size_t kept = 0;
      for (const uint32_t q : active_) {
        WalkState& s = walks_[q];
        const Word& w = batch_[s.word];
        if (cells[s.next].check != s.node) continue;  // no path
        s.node = s.next;
        if (++s.pos == s.end) {
          const int32_t value = cells[s.node].value;
          if (value != TrieView::kNoValue) {
            const auto at = static_cast<uint32_t>(found_.size());
            found_.push_back(Found{s.last, value, kNone});
            __builtin_prefetch(dist_ + value);  // read by the cut of this batch
            (foundFirst_[q] == kNone ? foundFirst_[q] : found_[foundLast_[q]].next) = at;
            foundLast_[q] = at;
          }
          if (++s.last == w.n) continue;
          s.end = Offsets(s.word)[s.last + 1];
          if (cells[s.node].min_below > static_cast<int32_t>(w.key.size() - s.pos)) continue;
        }
        s.next = cells[s.node].base ^ static_cast<unsigned char>(w.key[s.pos]);
        __builtin_prefetch(cells + s.next);
        active_[kept++] = q;
      }
      active_.resize(kept);
    }
  }

  // Word b of the batch, the next in key order: keeps the prefix stack and
  // puts its sub-words in subs_.
  void Next(size_t b) {
    const Word& w = batch_[b];
    const std::string_view key = w.key;
    size_t common = 0;
    const size_t most = std::min(prev_.size(), key.size());
    while (common < most && prev_[common] == key[common]) ++common;
    while (!prefixes_.empty() && prefixes_.back().len > common) prefixes_.pop_back();
    if (w.n >= 2) Cut(b);
    prefixes_.push_back(Prefix{static_cast<uint32_t>(key.size()), w.token, dist_[w.token]});
    prev_ = key;
  }

  void Cut(size_t b) {
    const Word& w = batch_[b];
    const uint32_t n = w.n;
    const uint32_t* off = Offsets(b);
    jumpers_.assign(n, Jumper{});
    Jumper* jumpers = jumpers_.data();
    auto piece = [&](uint32_t i) { return w.key.substr(off[i], off[i + 1] - off[i]); };
    subs_.clear();

    // Position 0: the earlier keys that end on a piece boundary; none is
    // the whole word, as the search-mode cut wants.
    {
      bool oneFound = false;
      uint32_t i = 1;
      for (const Prefix& p : prefixes_) {
        while (i < n && off[i] < p.len) ++i;
        if (i == n) break;
        if (off[i] != p.len) continue;
        oneFound |= i == 1;
        UpdateJumper(&jumpers[i - 1], 0, p.dist, static_cast<int32_t>(i), p.token);
      }
      if (!oneFound) UpdateJumper(&jumpers[0], 0, kPieceDistance, 1, kPieceMark);
    }
    // Other positions: the remembered first piece, then what the walks found.
    for (uint32_t current = 1; current < n; ++current) {
      const float baseDistance = jumpers[current - 1].minDistance;
      const PieceInfo& first = Piece(piece(current));
      bool oneFound = false;
      if (first.node != TrieView::kNoPath) {
        if (first.value != TrieView::kNoValue) {
          oneFound = true;
          UpdateJumper(&jumpers[current], baseDistance, first.dist, 1, first.value);
        }
        if (current + 1 < n) {
          const uint32_t q = walkAt_[b] + current - 1;
          for (uint32_t k = foundFirst_[q]; k != kNone; k = found_[k].next) {
            const Found& f = found_[k];
            UpdateJumper(&jumpers[f.last], baseDistance, dist_[f.token],
                   static_cast<int32_t>(f.last - current + 1), f.token);
          }
        }
      }
      if (!oneFound) UpdateJumper(&jumpers[current], baseDistance, kPieceDistance, 1, kPieceMark);
    }

    for (int64_t last = static_cast<int64_t>(n) - 1; last >= 0;) {
      const Jumper& j = jumpers[last];
      const int64_t first = last + 1 - j.numPieces;
      const int64_t end = last;
      last = first - 1;
      // A lone kana piece is no useful sub-word.
      if (j.numPieces == 1 && Piece(piece(static_cast<uint32_t>(first))).jp) continue;
      subs_.push_back(SubWord{static_cast<int32_t>(first), static_cast<int32_t>(end), j.token});
    }
    std::reverse(subs_.begin(), subs_.end());
  }

  TrieView trie_;
  const float* dist_;
  std::vector<Prefix> prefixes_;  // keys that are prefixes of prev_, shortest first
  std::string_view prev_;
  PieceInfo one_[256];
  std::vector<PieceInfo> three_;  // three-byte sequences by their 16 payload bits
  PieceInfo other_;
  // The batch of words, their piece offsets, walks and what they found.
  std::vector<Word> batch_;
  std::vector<uint32_t> offsets_, offsetAt_;
  std::vector<WalkState> walks_;
  std::vector<uint32_t> walkAt_;  // first walk of each word; one more at the end
  std::vector<uint32_t> active_;
  std::vector<Found> found_;
  std::vector<uint32_t> foundFirst_, foundLast_;
  std::vector<Jumper> jumpers_;
  std::vector<SubWord> subs_;
};

}  // namespace

DictStamp StampOf(std::string_view content) {
  DictStamp s;
  s.text_size = content.size();
  s.text_hash = XXH3_64bits(content.data(), content.size());
  s.min_token_freq = MinTokenFreq;
  s.load_no_freq = LoadNoFreq ? 1 : 0;
  return s;
}

std::string ImagePathFor(const std::string& text_path) {
  constexpr std::string_view kTxt = ".txt";
  if (text_path.size() > kTxt.size() && text_path.ends_with(kTxt)) {
    return text_path.substr(0, text_path.size() - kTxt.size()) + ".img";
  }
  return text_path + ".img";
}

void ParseDictText(std::string_view content, DictWords* out, std::vector<DictLogRecord>* log) {
  std::vector<Text>& pieces = ThreadCutScratch().pieces;
  // Sized once from the text, so that no array grows line by line.
  size_t lines = 1;
  for (const char* p = content.data(); (p = static_cast<const char*>(std::memchr(
           p, '\n', content.size() - static_cast<size_t>(p - content.data())))) != nullptr;) {
    ++lines;
    ++p;
  }
  ReserveHuge(&out->words, out->words.size() + lines);
  ReserveHuge(&out->bytes, out->bytes.size() + content.size());
  ReserveHuge(&out->ends, out->ends.size() + content.size() / 3);
  int64_t lineNo = 0;
  size_t from = 0;
  while (from < content.size()) {
    size_t nl = content.find('\n', from);
    if (nl == std::string_view::npos) nl = content.size();
    std::string_view line = content.substr(from, nl - from);
    from = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view fields[3];
    const int n = SplitFields(line, fields);
    if (n == 0) {
      log->push_back(DictLogRecord{DictLogRecord::kEmptyLine, 0, lineNo});
      continue;
    }
    std::string_view freqText = n >= 2 ? fields[1] : std::string_view();
    if (n == 1) {
      if (!LoadNoFreq) {
        log->push_back(DictLogRecord{DictLogRecord::kNoFrequency, 0, lineNo});
        continue;
      }
      freqText = "2";
    }
    int64_t frequency;
    if (!ParseFrequency(freqText, &frequency) || frequency < MinTokenFreq) continue;
    // A single character (one code point, or one invalid byte).
    if (static_cast<size_t>(base::DecodeRune(fields[0], 0).width) == fields[0].size()) frequency = 2;

    // The key: the word lowered, cut into pieces in place.
    DictWords::Word w;
    w.key_off = static_cast<uint32_t>(out->bytes.size());
    w.key_len = static_cast<uint32_t>(fields[0].size());
    AppendLowered(fields[0], &out->bytes);
    const std::string_view key(out->bytes.data() + w.key_off, w.key_len);
    w.ends_off = static_cast<uint32_t>(out->ends.size());
    if (AllThreeByteRunes(key)) {
      w.num_pieces = w.key_len / 3;
      for (uint32_t end = 3; end < w.key_len; end += 3) out->ends.push_back(end);
    } else {
      splitLoweredText(key, &pieces);
      w.num_pieces = static_cast<uint32_t>(pieces.size());
      for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        out->ends.push_back(static_cast<uint32_t>(pieces[i].data() + pieces[i].size() - key.data()));
      }
    }
    const std::string_view pos = n >= 3 ? fields[2] : std::string_view();
    w.pos_off = static_cast<uint32_t>(out->bytes.size());
    w.pos_len = static_cast<uint32_t>(pos.size());
    out->bytes.append(pos);
    w.frequency = frequency;
    out->words.push_back(w);
  }
}

DictImage::~DictImage() {
  if (map_ != nullptr) ::munmap(map_, size_);
  if (anon_ != nullptr) ::munmap(anon_, size_);
  std::free(heap_);
}

std::shared_ptr<const DictImage> DictImage::Compile(const DictWords& words, bool calc,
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
  Header h = {};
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
  Layout l;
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

namespace {

// Hashes the body while checking it: each section is read in chunks that
// stay in cache between hashing and checking, so the image is read from
// memory once.
class BodyReader {
 public:
  // Starts after the header `h`, which is hashed with its hash field as 0.
  BodyReader(const char* base, const DictImage::Header& h, bool hash)
      : base_(base), at_(sizeof(DictImage::Header)), hash_(hash) {
    if (!hash_) return;
    XXH3_64bits_reset(&state_);
    DictImage::Header zeroed = h;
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

bool DictImage::Check(const void* data, size_t size, bool verify_hash, std::string* why) {
  if (size < sizeof(Header)) return Fail(why, "too small");
  const auto* base = static_cast<const char*>(data);
  Header h;
  std::memcpy(&h, base, sizeof(h));
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0) return Fail(why, "not a dictionary image");
  if (h.version != kVersion) return Fail(why, "other version");
  if (h.endian != kEndian || h.token_size != sizeof(Token) || h.segment_size != sizeof(Segment) ||
      h.cell_size != sizeof(TrieCell)) {
    return Fail(why, "other record layout");
  }
  Layout l;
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

std::shared_ptr<const DictImage> DictImage::Open(const std::string& path, const DictStamp& expect,
                                                 std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(why, "cannot open");
    return nullptr;
  }
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(Header))) {
    ::close(fd);
    Fail(why, "too small");
    return nullptr;
  }
  const auto size = static_cast<size_t>(st.st_size);
  // The stamp first: a stale image costs no more than its header.
  Header h;
  if (::pread(fd, &h, sizeof(h), 0) != static_cast<ssize_t>(sizeof(h))) {
    ::close(fd);
    Fail(why, "cannot read");
    return nullptr;
  }
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) == 0 && h.version == kVersion &&
      !(DictStamp{h.text_size, h.text_hash, h.min_token_freq, h.load_no_freq} == expect)) {
    ::close(fd);
    Fail(why, "made from other text or settings");
    return nullptr;
  }
  // Read-only and shared: every process that maps the file shares its
  // pages. The check reads them all, so they are entered in one go.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    Fail(why, "cannot map");
    return nullptr;
  }
  std::shared_ptr<DictImage> image(new DictImage);
  image->map_ = map;
  image->data_ = static_cast<const char*>(map);
  image->size_ = size;
  if (!Check(map, size, /*verify_hash=*/true, why)) return nullptr;
  if (!(image->Stamp() == expect)) {
    Fail(why, "made from other text or settings");
    return nullptr;
  }
  // The check read every page; give them back, so that only the pages cuts
  // touch stay in this process (the page cache keeps them for the next).
  ::madvise(map, size, MADV_DONTNEED);
  return image;
}

std::shared_ptr<const DictImage> DictImage::Copy(std::string_view bytes, bool verify_hash,
                                                 std::string* why) {
  std::shared_ptr<DictImage> image(new DictImage);
  image->heap_ = std::malloc(std::max<size_t>(bytes.size(), 1));
  if (image->heap_ == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(image->heap_, bytes.data(), bytes.size());
  image->data_ = static_cast<const char*>(image->heap_);
  image->size_ = bytes.size();
  if (!Check(image->data_, image->size_, verify_hash, why)) return nullptr;
  return image;
}

Status DictImage::WriteFile(const std::string& path) const {
  Header h = header();
  h.hash = 0;
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  XXH3_64bits_update(&state, &h, sizeof(h));
  XXH3_64bits_update(&state, data_ + sizeof(Header), size_ - sizeof(Header));
  h.hash = XXH3_64bits_digest(&state);
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Status::Error("open " + tmp + ": " + std::strerror(errno));
  auto writeAll = [fd](const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  const bool ok = writeAll(reinterpret_cast<const char*>(&h), sizeof(h)) &&
                  writeAll(data_ + sizeof(Header), size_ - sizeof(Header));
  const int err = errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(tmp.c_str());
    return Status::Error("write " + tmp + ": " + std::strerror(ok ? errno : err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Status::Error("rename " + tmp + ": " + std::strerror(e));
  }
  return Status::OK();
}

DictStamp DictImage::Stamp() const {
  const Header& h = header();
  return DictStamp{h.text_size, h.text_hash, h.min_token_freq, h.load_no_freq};
}
bool DictImage::HasCosts() const { return (header().flags & kHasCosts) != 0; }
TrieView DictImage::Trie() const {
  Layout l;
  ComputeLayout(header(), &l);
  return TrieView(At<TrieCell>(l.cells), header().num_cells);
}
const float* DictImage::Distances() const {
  Layout l;
  ComputeLayout(header(), &l);
  return At<float>(l.dist);
}
const Token* DictImage::Tokens() const {
  Layout l;
  ComputeLayout(header(), &l);
  return At<Token>(l.tokens);
}
size_t DictImage::NumTokens() const { return header().num_tokens; }
int DictImage::MaxTokenLen() const { return header().max_token_len; }
int64_t DictImage::TotalFrequency() const { return header().total_frequency; }
std::span<const DictLogRecord> DictImage::LogRecords() const {
  Layout l;
  ComputeLayout(header(), &l);
  return {At<DictLogRecord>(l.log), header().num_log};
}

}  // namespace vorl::segmenter
