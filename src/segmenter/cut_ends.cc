// Continuing a cut over text added at the end: CutMemo and
// SegmenterImpl::CutEnds.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "segmenter/seg_internal.h"
#include "segmenter/segmenter_impl.h"

namespace vorl::segmenter {

namespace {

inline bool IsAsciiAlnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

}  // namespace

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

std::span<const int64_t> SegmenterImpl::CutEnds(std::string_view bytes, bool searchMode, CutMemo* memo) const {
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
}  // namespace vorl::segmenter
