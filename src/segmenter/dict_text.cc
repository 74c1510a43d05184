// Parsing dictionary text: one word per line with its frequency and an
// optional tag, fields separated by runs of white space. A line is split
// without decoding most bytes (only a few lead bytes can start a blank),
// the word is lowered and cut into pieces in place, and each word's key,
// pieces and tag go into one byte buffer with offsets, so parsing 300,000
// lines allocates a handful of arrays. Skipped lines are kept as records,
// so that an image compiled from the text logs what reading it logged.
#include "segmenter/dict_text.h"

#include <array>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "segmenter/huge_pages.h"
#include "segmenter/seg_internal.h"
#include "segmenter/segmenter_impl.h"

namespace vorl::segmenter {
namespace {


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

}  // namespace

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

}  // namespace vorl::segmenter
