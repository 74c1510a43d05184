// The sub-word pass: the sub-words of every word, exactly as SubWords finds
// them one word at a time. A cut per word spends its time on cache misses
// in the trie; here:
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
#include "segmenter/sub_word_pass.h"

#include <algorithm>

#include "segmenter/utils.h"

namespace vorl::segmenter {

const SubWordPass::PieceInfo& SubWordPass::Piece(std::string_view piece) {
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

void SubWordPass::Walk() {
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
    if (s.node == TrieView::kNoPath || trie_.MinBytesToValue(s.node) > static_cast<int32_t>(w.key.size() - s.pos)) {
      continue;
    }
    s.next = cells[s.node].base() ^ static_cast<unsigned char>(w.key[s.pos]);
    __builtin_prefetch(cells + s.next);
    active_.push_back(q);
  }
  while (!active_.empty()) {
    size_t kept = 0;
    for (const uint32_t q : active_) {
      WalkState& s = walks_[q];
      const Word& w = batch_[s.word];
      if (cells[s.next].label() != static_cast<unsigned char>(w.key[s.pos])) continue;  // no path
      s.node = s.next;
      if (++s.pos == s.end) {
        const int32_t value = trie_.ValueAt(s.node);
        if (value != TrieView::kNoValue) {
          const auto at = static_cast<uint32_t>(found_.size());
          found_.push_back(Found{s.last, value, kNone});
          __builtin_prefetch(dist_ + value);  // read by the cut of this batch
          (foundFirst_[q] == kNone ? foundFirst_[q] : found_[foundLast_[q]].next) = at;
          foundLast_[q] = at;
        }
        if (++s.last == w.n) continue;
        s.end = Offsets(s.word)[s.last + 1];
        if (trie_.MinBytesToValue(s.node) > static_cast<int32_t>(w.key.size() - s.pos)) continue;
      }
      s.next = cells[s.node].base() ^ static_cast<unsigned char>(w.key[s.pos]);
      __builtin_prefetch(cells + s.next);
      active_[kept++] = q;
    }
    active_.resize(kept);
  }
}

void SubWordPass::Next(size_t b) {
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

void SubWordPass::Cut(size_t b) {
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

}  // namespace vorl::segmenter
