// The dictionary cut: pieces, then the cheapest sequence of dictionary
// words and stand-alone pieces (a shortest path over word costs in bits).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "segmenter/segmenter.h"
#include "segmenter/seg_internal.h"
#include "segmenter/utils.h"

namespace vorl::segmenter {
namespace {


inline bool IsAsciiAlnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

inline void UpdateJumper(Jumper* j, float baseDistance, float tokenDistance, int32_t numPieces,
                         int32_t token) {
  const float distance = tokenDistance + baseDistance;
  // 0 means "none yet", even when a cut really costs 0. An equal cost keeps
  // the earlier candidate, whose last word starts earlier.
  if (j->minDistance == 0 || j->minDistance > distance) {
    j->minDistance = distance;
    j->numPieces = numPieces;
    j->token = token;
  }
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
  std::string out(bytes);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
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

SegmentList Segmenter::segmentWords(std::span<const Text> text, bool searchMode) const {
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
  const Token* tokens = dict->compiled_;
  for (ptrdiff_t index = static_cast<ptrdiff_t>(text.size()) - 1; index >= 0;) {
    const Jumper& j = s.jumpers[index];
    const ptrdiff_t first = index + 1 - j.numPieces;
    const Token* token;
    if (j.token == kPieceMark) {
      Token& pt = result.pieces_[piece++];
      MakePieceToken(&pt, text[index]);
      token = &pt;
    } else {
      token = tokens != nullptr ? &tokens[j.token] : &dict->TokenAt(static_cast<size_t>(j.token));
    }
    segmenter::Segment& out = result.segs_[--seg];
    out.start = s.offsets[first];
    out.end = s.offsets[index + 1];
    out.token = token;
    index = first - 1;
  }
  return result;
}

void CutMemo::Clear() {
  dict_ = nullptr;
  text_.clear();
  lowered_.clear();
  pieceEnds_.clear();
  ends_.clear();
  lastDistance_ = 0;
  searchMode_ = false;
  extendable_ = false;
  reused_ = 0;
}

namespace {

// Whether `last`, the last piece of `lowered`, is one whole character that
// is neither letter nor digit. Then the pieces of any longer text that
// begins with `lowered` begin with the pieces of `lowered`: no run of
// letters goes on across the end, and no character is completed by the
// bytes that follow.
bool EndsInWholeMark(std::string_view lowered, Text last) {
  const auto* p = reinterpret_cast<const unsigned char*>(last.data());
  if (last.size() == 1) return p[0] < 0x80 && !IsAsciiAlnum(p[0]);
  const base::Rune r = base::DecodeRune(lowered, static_cast<size_t>(last.data() - lowered.data()));
  // Wider than one character: a run of letters or digits.
  if (static_cast<size_t>(r.width) != last.size()) return false;
  return !(r.width == 2 && base::IsLetterOrNumber(r.code));
}

}  // namespace

namespace {

// Appends `bytes` to *out with ASCII capitals lowered.
void AppendLowered(std::string_view bytes, std::string* out) {
  const size_t from = out->size();
  out->append(bytes);
  for (size_t i = from; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

}  // namespace

std::span<const int64_t> Segmenter::CutEnds(std::string_view bytes, bool searchMode, CutMemo* memo) const {
  if (bytes.empty() || !dict) {
    memo->Clear();
    return {};
  }
  const bool same_cut = memo->dict_ == dict.get() && memo->searchMode_ == searchMode &&
                        !memo->text_.empty() && memo->text_.size() <= bytes.size() &&
                        bytes.compare(0, memo->text_.size(), memo->text_) == 0;
  if (same_cut && memo->text_.size() == bytes.size()) {
    memo->reused_ = memo->pieceEnds_.size();
    return memo->ends_;
  }
  CutScratch& s = ThreadCutScratch();
  const CutView view = CutViewOf(*dict);
  const size_t maxLen = static_cast<size_t>(view.maxTokenLen);
  if (s.found.size() < maxLen) s.found.resize(maxLen);
  Dictionary::Hit* found = s.found.data();

  if (same_cut && !searchMode && memo->extendable_) {
    // Only the memo's last pieces take part (those a word may start at and
    // run past its end), then the added part's. Piece i is window[i - w].
    const size_t k = memo->pieceEnds_.size();
    const size_t w = k - std::min(k, maxLen > 0 ? maxLen - 1 : 0);
    const size_t prefix = memo->text_.size();
    AppendLowered(bytes.substr(prefix), &memo->lowered_);
    const std::string_view lowered(memo->lowered_);
    s.pieces.clear();
    for (size_t i = w; i < k; ++i) {
      const int64_t start = i == 0 ? 0 : memo->pieceEnds_[i - 1];
      s.pieces.emplace_back(lowered.data() + start, static_cast<size_t>(memo->pieceEnds_[i] - start));
    }
    splitLoweredText(lowered.substr(prefix), &s.morePieces);
    s.pieces.insert(s.pieces.end(), s.morePieces.begin(), s.morePieces.end());
    const std::span<const Text> window(s.pieces);
    const size_t n = w + window.size();
    // offsets[i - w] = byte offset of piece i; offsets[n - w] = the end.
    s.offsets.resize(window.size() + 1);
    int64_t* offsets = s.offsets.data();
    offsets[0] = w == 0 ? 0 : memo->pieceEnds_[w - 1];
    for (size_t i = 0; i < window.size(); ++i) offsets[i + 1] = offsets[i] + static_cast<int64_t>(window[i].size());
    auto hits_at = [&](size_t current) {
      const size_t len = std::min(maxLen, n - current);
      return view.lookupHits(window.subspan(current - w, len), offsets[current - w + len] - offsets[current - w],
                             found);
    };

    // A word that starts before the end of the old text and ends after it
    // would have been a candidate of the whole cut that the memo's cut
    // never saw.
    bool spans = false;
    for (size_t current = k; !spans && current > w; --current) {
      const int num = hits_at(current - 1);
      spans = num > 0 && current - 1 + static_cast<size_t>(found[num - 1].numPieces) > k;
    }
    if (!spans) {
      // The forward pass from piece k on. Every word it finds starts at k
      // or later, so the jumpers before k are the memo's, and the first
      // step adds to the memo's last cost exactly as the whole cut would.
      // Piece i's jumper is jumpers[i - k].
      s.jumpers.assign(n - k, Jumper{});
      Jumper* jumpers = s.jumpers.data();
      const float* dist = view.dist;
      for (size_t current = k; current < n; ++current) {
        const float baseDistance = current == k ? memo->lastDistance_ : jumpers[current - 1 - k].minDistance;
        const int num = hits_at(current);
        for (int i = 0; i < num; ++i) {
          const size_t location = current + static_cast<size_t>(found[i].numPieces) - 1;
          UpdateJumper(&jumpers[location - k], baseDistance, dist[found[i].index], found[i].numPieces,
                       found[i].index);
        }
        if (num == 0 || found[0].numPieces > 1) {
          UpdateJumper(&jumpers[current - k], baseDistance, kPieceDistance, 1, kPieceMark);
        }
      }
      // Walking back stops exactly at piece k - 1, where the memo's cut
      // ends, since no word starts before k.
      const size_t old_count = memo->ends_.size();
      for (size_t last = n; last > k;) {
        memo->ends_.push_back(offsets[last - w]);
        last -= static_cast<size_t>(jumpers[last - 1 - k].numPieces);
      }
      std::reverse(memo->ends_.begin() + static_cast<ptrdiff_t>(old_count), memo->ends_.end());
      for (size_t i = k; i < n; ++i) memo->pieceEnds_.push_back(offsets[i + 1 - w]);
      memo->text_.append(bytes.substr(prefix));
      memo->lastDistance_ = jumpers[n - 1 - k].minDistance;
      memo->extendable_ = EndsInWholeMark(lowered, window.back());
      memo->reused_ = k;
      return memo->ends_;
    }
  }

  // The whole text.
  memo->lowered_.clear();
  AppendLowered(bytes, &memo->lowered_);
  const std::string_view lowered(memo->lowered_);
  splitLoweredText(lowered, &s.pieces);
  const std::span<const Text> text(s.pieces);
  const size_t n = text.size();
  size_t numPieces = 0;
  const size_t count = CheapestCut(view, text, searchMode, &s, &numPieces);
  memo->dict_ = dict.get();
  memo->searchMode_ = searchMode;
  memo->text_.assign(bytes);
  memo->pieceEnds_.assign(s.offsets.begin() + 1, s.offsets.begin() + static_cast<ptrdiff_t>(n) + 1);
  memo->ends_.resize(count);
  size_t seg = count;
  for (ptrdiff_t index = static_cast<ptrdiff_t>(n) - 1; count > 0 && index >= 0;) {
    memo->ends_[--seg] = s.offsets[index + 1];
    index -= s.jumpers[index].numPieces;
  }
  memo->lastDistance_ = count > 0 ? s.jumpers[n - 1].minDistance : 0;
  memo->extendable_ = !searchMode && count > 0 && EndsInWholeMark(lowered, text[n - 1]);
  memo->reused_ = 0;
  return memo->ends_;
}

SegmentList Segmenter::internalSegment(std::string_view bytes, bool searchMode) const {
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

SegmentList Segmenter::Segment(std::string_view bytes) const { return internalSegment(bytes, false); }

SegmentList Segmenter::ModeSegment(std::string_view bytes,
                                   std::initializer_list<bool> searchMode) const {
  return internalSegment(bytes, searchMode.size() > 0 && *searchMode.begin());
}

}  // namespace vorl::segmenter
