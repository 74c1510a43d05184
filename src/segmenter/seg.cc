// The dictionary cut: pieces, then the cheapest sequence of dictionary
// words and stand-alone pieces (a shortest path over word costs in bits).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/seg_internal.h"
#include "segmenter/utils.h"

namespace vorl::segmenter {
namespace {


inline bool IsAsciiAlnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

}  // namespace

CutScratch& ThreadCutScratch() {
  thread_local CutScratch scratch;
  return scratch;
}

size_t CheapestCut(const CutView& dict, std::span<const Text> text, bool searchMode,
                   CutScratch* s, size_t* numPieceTokens) {
  *numPieceTokens = 0;
  const size_t n = text.size();
  if (n == 0 || (searchMode && n == 1)) return 0;
  s->jumpers.assign(n, Jumper{});
  const size_t maxLen = static_cast<size_t>(dict.maxTokenLen);
  if (s->found.size() < maxLen) s->found.resize(maxLen);
  s->offsets.resize(n + 1);
  int64_t* offsets = s->offsets.data();
  offsets[0] = 0;
  for (size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + static_cast<int64_t>(text[i].size());
  Jumper* jumpers = s->jumpers.data();
  Dictionary::Hit* found = s->found.data();
  const float* dist = dict.dist;

  for (size_t current = 0; current < n; ++current) {
    const float baseDistance = current == 0 ? 0 : jumpers[current - 1].minDistance;
    // In search mode the whole text is never a word of the cut, so the walk
    // from the first piece stops one piece short of it.
    const size_t len = std::min(maxLen, n - current - (searchMode && current == 0 ? 1 : 0));
    const int num = dict.lookupHits(text.subspan(current, len),
                                    offsets[current + len] - offsets[current], found);
    for (int i = 0; i < num; ++i) {
      const size_t location = current + static_cast<size_t>(found[i].numPieces) - 1;
      // Search mode never takes the whole text as one word.
      if (searchMode && current == 0 && location == n - 1) continue;
      UpdateJumper(&jumpers[location], baseDistance, dist[found[i].index], found[i].numPieces,
                   found[i].index);
    }
    if (num == 0 || found[0].numPieces > 1) {
      UpdateJumper(&jumpers[current], baseDistance, kPieceDistance, 1, kPieceMark);
    }
  }

  size_t count = 0;
  for (ptrdiff_t index = static_cast<ptrdiff_t>(n) - 1; index >= 0;) {
    ++count;
    if (jumpers[index].token == kPieceMark) ++*numPieceTokens;
    index -= jumpers[index].numPieces;
  }
  return count;
}

void SubWords(const CutView& dict, std::span<const Text> text, CutScratch* s,
              std::vector<SubWord>* out) {
  out->clear();
  size_t numPieces = 0;
  if (CheapestCut(dict, text, /*searchMode=*/true, s, &numPieces) == 0) return;
  for (ptrdiff_t last = static_cast<ptrdiff_t>(text.size()) - 1; last >= 0;) {
    const Jumper& j = s->jumpers[last];
    const ptrdiff_t first = last + 1 - j.numPieces;
    const ptrdiff_t end = last;
    last = first - 1;
    // A lone kana piece is no useful sub-word.
    if (j.numPieces == 1 && IsJp(text[first])) continue;
    out->push_back(SubWord{static_cast<int32_t>(first), static_cast<int32_t>(end), j.token});
  }
  std::reverse(out->begin(), out->end());
}

float LogTotal(int64_t totalFrequency) {
  return static_cast<float>(std::log2(static_cast<double>(totalFrequency)));
}

float WordDistance(float logTotal, int64_t frequency) {
  return logTotal - static_cast<float>(std::log2(static_cast<double>(frequency)));
}

std::string toLower(std::string_view bytes) {
  std::string out;
  AppendLowered(bytes, &out);
  return out;
}

void splitLoweredText(std::string_view text, std::vector<Text>* pieces) {
  pieces->clear();
  if (pieces->capacity() < text.size() / 3) pieces->reserve(text.size() / 3);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = n;  // start of the current alphanumeric run; n = none
  size_t pos = 0;
  while (pos < n) {
    bool alnum;
    size_t width;
    if (p[pos] < 0x80) {
      alnum = IsAsciiAlnum(p[pos]);
      width = 1;
    } else {
      // Only letters and digits of at most two bytes join runs; an invalid
      // byte (U+FFFD, width 1) never does.
      const base::Rune r = base::DecodeRune(text, pos);
      width = static_cast<size_t>(r.width);
      alnum = width == 2 && base::IsLetterOrNumber(r.code);
    }
    if (alnum) {
      if (run == n) run = pos;
    } else {
      if (run != n) {
        pieces->emplace_back(text.data() + run, pos - run);
        run = n;
      }
      pieces->emplace_back(text.data() + pos, width);
    }
    pos += width;
  }
  if (run != n) pieces->emplace_back(text.data() + run, n - run);
}

void splitTextToWords(std::string_view text, std::string* lowered, std::vector<Text>* pieces) {
  *lowered = toLower(text);
  splitLoweredText(*lowered, pieces);
}

CutView CutViewOf(const Dictionary& dict) {
  return CutView{dict.GetTrie(), dict.Distances(), dict.MaxTokenLen()};
}

SegmentList SegmenterImpl::segmentWords(std::span<const Text> text, bool searchMode) const {
  SegmentList result;
  if (!dict) return result;
  CutScratch& s = ThreadCutScratch();
  size_t numPieces = 0;
  const size_t count = CheapestCut(CutViewOf(*dict), text, searchMode, &s, &numPieces);
  if (count == 0) return result;
  result.segs_.resize(count);
  // Default-initialised: MakePieceToken sets every field.
  if (numPieces > 0) result.pieces_.reset(new Token[numPieces]);
  // Fill from the back. A word's bytes are those of the pieces it covers,
  // so the offsets are the pieces' offsets.
  size_t seg = count;
  size_t piece = 0;
  for (ptrdiff_t index = static_cast<ptrdiff_t>(text.size()) - 1; index >= 0;) {
    const Jumper& j = s.jumpers[index];
    const ptrdiff_t first = index + 1 - j.numPieces;
    const Token* token;
    if (j.token == kPieceMark) {
      Token& pt = result.pieces_[piece++];
      MakePieceToken(&pt, text[index]);
      token = &pt;
    } else {
      token = &dict->TokenAt(static_cast<size_t>(j.token));
    }
    segmenter::Segment& out = result.segs_[--seg];
    out.start = s.offsets[first];
    out.end = s.offsets[index + 1];
    out.token = token;
    index = first - 1;
  }
  return result;
}


SegmentList SegmenterImpl::internalSegment(std::string_view bytes, bool searchMode) const {
  if (bytes.empty() || !dict) return SegmentList();
  // The pieces view a lowered copy that the result keeps.
  std::unique_ptr<char[]> lowered(new char[bytes.size()]);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  CutScratch& s = ThreadCutScratch();
  splitLoweredText(std::string_view(lowered.get(), bytes.size()), &s.pieces);
  SegmentList result = segmentWords(s.pieces, searchMode);
  if (result.pieces_) result.bytes_ = std::move(lowered);
  return result;
}

SegmentList SegmenterImpl::Segment(std::string_view bytes) const { return internalSegment(bytes, false); }

SegmentList SegmenterImpl::ModeSegment(std::string_view bytes,
                                   std::initializer_list<bool> searchMode) const {
  return internalSegment(bytes, searchMode.size() > 0 && *searchMode.begin());
}

}  // namespace vorl::segmenter
