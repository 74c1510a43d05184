/*
 * Builds a byte-keyed double-array trie in two ways: Insert adds one key at a time and calls
 * AddChild for each missing byte, while BuildSorted places every node's whole child set once from
 * sorted keys. AddChild takes the free cell at base XOR label, or on a collision moves all
 * existing children to a new base from FindBase. Each 256-cell block keeps bitmaps of free cells
 * and taken bases, and open_ lists the blocks still worth searching. Claim and Release keep those
 * bitmaps, num_free and num_nodes_ in step with the cells, and SetBelow keeps each node's shortest
 * distance to a value, with large distances in the sorted far_ table.
 */
#include "segmenter/trie.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <stdexcept>

#include "segmenter/huge_pages.h"

namespace vorl::segmenter {
namespace {

// A block that failed this many searches is no longer searched; it keeps
// the cells it has. Small values trade density for insert speed.
constexpr int kMaxTrials = 8;

}  // namespace

Trie::Trie(bool editable) : links_on_(editable) {
  // Block 0 holds the root and the cells that walks from nodes without
  // children (base 0) reach; none of them is ever given away.
  cells_.resize(256);
  for (uint32_t t = 0; t < 256; ++t) cells_[t] = Cell::Free(t);
  if (links_on_) links_.resize(256);
  Block& b = blocks_.emplace_back();
  // Block 0 has no free cell and every base marked used, and it never enters open_, so FindBase
  // never hands out its cells or bases and they keep their Free labels.
  b.free_bits[0] = b.free_bits[1] = b.free_bits[2] = b.free_bits[3] = 0;
  b.used_bases[0] = b.used_bases[1] = b.used_bases[2] = b.used_bases[3] = ~0ull;
  b.num_free = 0;
  b.open = false;
  // The root, cell 0, is counted here because it is never passed to Claim.
  num_nodes_ = 1;
}

size_t Trie::MemoryBytes() const {
  // Capacities, not sizes, so room reserved but not yet used is counted too.
  return cells_.capacity() * sizeof(Cell) + far_.capacity() * sizeof(TrieFar) +
         links_.capacity() * sizeof(Link) +
         blocks_.capacity() * sizeof(Block) + open_.capacity() * sizeof(int32_t);
}

void Trie::Reserve(size_t cells) {
  // Clamped so Reserve never asks for more cells than AddBlock would ever allow.
  cells = std::min<size_t>(cells, Cell::kMaxCells);
  ReserveHuge(&cells_, cells);
  if (links_on_) links_.reserve(cells);
  blocks_.reserve(cells / 256 + 1);
}

void Trie::AddBlock() {
  // Checked before any array grows, so a throw leaves the trie as it was; 65535 blocks (16776960
  // cells) may still add one block and reach exactly 16777216, and the next call throws.
  if (cells_.size() + 256 > Cell::kMaxCells) {
    throw std::length_error("too many words: the trie would need more than 16777216 cells");
  }
  const int32_t id = static_cast<int32_t>(blocks_.size());
  const auto first = static_cast<uint32_t>(cells_.size());
  cells_.resize(cells_.size() + 256);
  for (uint32_t t = first; t < first + 256; ++t) cells_[t] = Cell::Free(t);
  if (links_on_) links_.resize(links_.size() + 256);
  blocks_.emplace_back();
  // A default Block has every cell free and only the base ending in 0x01 marked used.
  open_.push_back(id);
}

void Trie::Claim(int32_t cell, unsigned char label) {
  Block& b = blocks_[cell >> 8];
  // The low byte picks one of four 64-bit words and cell & 63 the bit; cell 0x1234A is in block
  // 0x123, low byte 0x4A = 74, so word 1, bit 10.
  b.free_bits[(cell & 255) >> 6] &= ~(1ull << (cell & 63));
  --b.num_free;
  // The new node has base 0 and an all-ones value_below, which reads as kNoValue and kNoneBelow.
  cells_[cell] = Cell{label, Cell{}.value_below};  // base 0: no children yet
  if (links_on_) links_[cell] = Link{};
  ++num_nodes_;
}

void Trie::Release(int32_t cell) {
  Block& b = blocks_[cell >> 8];
  b.free_bits[(cell & 255) >> 6] |= 1ull << (cell & 63);
  ++b.num_free;
  // The Free label makes any walk that lands here fail the label check.
  cells_[cell] = Cell::Free(static_cast<uint32_t>(cell));
  links_[cell] = Link{};
  --num_nodes_;
}

void Trie::SetBase(int32_t node, uint32_t base) {
  const uint32_t old = cells_[node].base();
  // Base 0 is shared by every node without children and is never tracked, so it is never cleared.
  if (old != 0) blocks_[old >> 8].used_bases[(old & 255) >> 6] &= ~(1ull << (old & 63));
  // A base and every child it reaches differ only in the low byte, so the base is recorded in the
  // block its children live in.
  blocks_[base >> 8].used_bases[(base & 255) >> 6] |= 1ull << (base & 63);
  cells_[node].base_label = base << 8 | cells_[node].label();
}

void Trie::SetBelow(int32_t node, size_t bytes) {
  // Only lowers the distance; a larger or equal `bytes` changes nothing.
  const int32_t now = View().MinBytesToValue(node);
  if (bytes >= static_cast<size_t>(now)) return;
  const uint32_t was = cells_[node].below();
  const TrieFar key = static_cast<TrieFar>(node) << 32;
  // Small distances fit the 8-bit field; a node that had a far entry loses it here.
  if (bytes < Cell::kFarBelow) {
    cells_[node].value_below = (cells_[node].value_below & ~0xFFu) | static_cast<uint32_t>(bytes);
    if (was == Cell::kFarBelow) {
      far_.erase(std::lower_bound(far_.begin(), far_.end(), key));
    }
    return;
  }
  // The far entry keeps 32 bits of distance, so a larger one is clamped to UINT32_MAX.
  const TrieFar entry = key | std::min<size_t>(bytes, UINT32_MAX);
  cells_[node].value_below = (cells_[node].value_below & ~0xFFu) | Cell::kFarBelow;
  // During BuildSorted entries are only appended and sorted once at its end.
  if (!far_sorted_) {
    far_.push_back(entry);  // BuildSorted sets each node once, and sorts
  } else if (was == Cell::kFarBelow) {
    *std::lower_bound(far_.begin(), far_.end(), key) = entry;
  } else {
    // Inserted at its sorted place so later lower_bound searches stay correct.
    far_.insert(std::lower_bound(far_.begin(), far_.end(), key), entry);
  }
}

// REQUIRES: `from` has a far entry. The entry is re-keyed to `to` and re-inserted, since the new
// key sorts elsewhere.
void Trie::MoveFar(int32_t from, int32_t to) {
  auto it = std::lower_bound(far_.begin(), far_.end(), static_cast<TrieFar>(from) << 32);
  const TrieFar entry = static_cast<TrieFar>(to) << 32 | (*it & 0xFFFFFFFF);
  far_.erase(it);
  far_.insert(std::lower_bound(far_.begin(), far_.end(), entry), entry);
}

void Trie::SetValue(int32_t node, int32_t value) {
  // The value field has 24 bits, and kMaxValue stays one below kNoValue so a stored value never
  // reads as none.
  if (value < 0 || static_cast<uint32_t>(value) > Cell::kMaxValue) {
    throw std::length_error("too many words: a trie value has 24 bits");
  }
  cells_[node].value_below = static_cast<uint32_t>(value) << 8 | cells_[node].below();
}

// First-fit search through open_: a candidate base makes labels[0]'s child land on a free cell, so
// only the other labels need checking.
int32_t Trie::FindBase(const uint16_t* labels, int n) {
  for (size_t i = 0; i < open_.size();) {
    const int32_t id = open_[i];
    Block& b = blocks_[id];
    // Blocks with fewer free cells than labels are passed over without counting a failed trial.
    if (b.num_free >= n) {
      for (int w = 0; w < 4; ++w) {
        uint64_t bits = b.free_bits[w];
        while (bits != 0) {
          const int bit = __builtin_ctzll(bits);
          bits &= bits - 1;
          const int32_t cell = (id << 8) | (w << 6) | bit;
          // For example, free cell 0x0305 with labels[0] = 0x41 gives base 0x0344, which sits in
          // the same block.
          const int32_t base = cell ^ labels[0];
          // Each node's base is its own: labels tell children apart.
          if ((b.used_bases[(base & 255) >> 6] >> (base & 63)) & 1) continue;
          // Every label's cell lies in this block: its free bits tell,
          // without touching the cells.
          bool fits = true;
          for (int k = 1; k < n && fits; ++k) {
            // Base and children share the block, so only the low byte of each child index matters.
            const int low = (base ^ labels[k]) & 255;
            fits = (b.free_bits[low >> 6] >> (low & 63)) & 1;
          }
          if (fits) return base;
        }
      }
      // After kMaxTrials failed searches the block leaves open_ for good but keeps its cells.
      if (++b.trials >= kMaxTrials) {
        b.open = false;
        // Swap-remove: i is not advanced because the moved block now sits at i.
        open_[i] = open_.back();
        open_.pop_back();
        continue;
      }
    } else if (b.num_free == 0) {
      b.open = false;
      open_[i] = open_.back();
      open_.pop_back();
      continue;
    }
    ++i;
  }
  // No open block fits, so the labels go into a fresh block.
  AddBlock();
  // Every cell and base of the new block is free, so any label set fits
  // (a base ending in 0x00 is never the reserved 0x01).
  return static_cast<int32_t>(blocks_.size() - 1) << 8;
}

// Keeps the children of `parent` as an ascending label list; the child cell must already be
// claimed, because Claim resets its Link.
void Trie::LinkLabel(int32_t parent, uint16_t label) {
  Link& p = links_[parent];
  const int32_t base = static_cast<int32_t>(cells_[parent].base());
  if (p.child == kNoLabel || label < p.child) {
    links_[base ^ label].sibling = p.child;
    p.child = label;
    return;
  }
  uint16_t prev = p.child;
  // Stops at the last label below `label`; with children 'a','c' and new 'b', prev stays 'a', then
  // b's sibling becomes 'c' and a's becomes 'b'.
  while (links_[base ^ prev].sibling != kNoLabel && links_[base ^ prev].sibling < label) {
    prev = links_[base ^ prev].sibling;
  }
  links_[base ^ label].sibling = links_[base ^ prev].sibling;
  links_[base ^ prev].sibling = label;
}

int32_t Trie::AddChild(int32_t parent, unsigned char label) {
  // A first child gets a base of its own rather than sharing base 0.
  if (links_[parent].child == kNoLabel) {
    const uint16_t l = label;
    const int32_t base = FindBase(&l, 1);
    SetBase(parent, static_cast<uint32_t>(base));
    Claim(base ^ label, label);
    LinkLabel(parent, label);
    return base ^ label;
  }
  const int32_t old_base = static_cast<int32_t>(cells_[parent].base());
  if (IsFree(old_base ^ label)) {
    Claim(old_base ^ label, label);
    LinkLabel(parent, label);
    return old_base ^ label;
  }
  // Collision: move all children of `parent` to a base where they and the
  // new label fit.
  uint16_t labels[257];
  int n = 0;
  // The new label goes first so FindBase aligns it; the old children are copied starting at k = 1.
  labels[n++] = label;
  for (uint16_t l = links_[parent].child; l != kNoLabel; l = links_[old_base ^ l].sibling) {
    labels[n++] = l;
  }
  const int32_t new_base = FindBase(labels, n);
  for (int k = 1; k < n; ++k) {
    const int32_t from = old_base ^ labels[k];
    const int32_t to = new_base ^ labels[k];
    // Claim updates the bitmaps and counts, then the copy restores base, value and below.
    Claim(to, static_cast<unsigned char>(labels[k]));
    // The moved child keeps its base, and so its children: they know their
    // parent only by its base.
    cells_[to] = cells_[from];
    // The moved child keeps its own child list.
    links_[to] = links_[from];
    // The far entry is keyed by cell index, so it follows the cell.
    if (cells_[to].below() == Cell::kFarBelow) MoveFar(from, to);
  }
  // The old cells are freed, relabeled and unlinked, so walks through the old base find nothing.
  for (int k = 1; k < n; ++k) Release(old_base ^ labels[k]);
  // Setting the new base also frees the old one for other nodes.
  SetBase(parent, static_cast<uint32_t>(new_base));
  Claim(new_base ^ label, label);
  LinkLabel(parent, label);
  return new_base ^ label;
}

void Trie::Insert(std::string_view key, int32_t value) {
  assert(value >= 0 && links_on_);
  int32_t node = kRoot;
  const int32_t len = static_cast<int32_t>(key.size());
  for (int32_t depth = 0; depth < len; ++depth) {
    // Each node on the path is len - depth bytes from the key's end; for "abc" the root is offered
    // 3, 'a' 2 and 'b' 1.
    SetBelow(node, static_cast<size_t>(len - depth));
    const unsigned char c = static_cast<unsigned char>(key[depth]);
    const int32_t next = static_cast<int32_t>(cells_[node].base() ^ c);
    // A label match means the child exists; otherwise AddChild may move the children of `node`,
    // but not `node` itself.
    node = cells_[next].label() == c ? next : AddChild(node, c);
  }
  SetValue(node, value);
}

}  // namespace vorl::segmenter

namespace vorl::segmenter {

// Depth-first over key ranges with an explicit stack: each popped range stores its ending key,
// then groups the rest by the next byte and places all the groups at one base.
void Trie::BuildSorted(std::span<const std::string_view> keys, std::span<const int32_t> values) {
  assert(num_nodes_ == 1 && keys.size() == values.size());
  struct Range {
    int32_t node;
    uint32_t lo, hi;  // keys[lo, hi) all pass through node
    uint32_t depth;
    uint32_t min_len;  // of keys[lo, hi)
  };
  auto minLen = [&keys](uint32_t lo, uint32_t hi) {
    size_t m = SIZE_MAX;
    for (uint32_t i = lo; i < hi; ++i) m = std::min(m, keys[i].size());
    return static_cast<uint32_t>(m);
  };
  far_sorted_ = false;
  std::vector<Range> stack;
  // With no keys only the root remains.
  if (!keys.empty()) stack.push_back({kRoot, 0, static_cast<uint32_t>(keys.size()), 0, minLen(0, static_cast<uint32_t>(keys.size()))});
  uint16_t labels[256];
  uint32_t starts[257];
  uint32_t mins[256];
  while (!stack.empty()) {
    Range r = stack.back();
    stack.pop_back();
    const size_t depth = r.depth;
    // Sorted and unique: only the first key of the range can end here.
    if (keys[r.lo].size() == depth) {
      SetValue(r.node, values[r.lo++]);
      // The range held only the key that ended here.
      if (r.lo == r.hi) continue;
      // The shortest key ended here, so the minimum is taken again over the keys left.
      r.min_len = minLen(r.lo, r.hi);
    }
    // For keys "ab" and "abcd" at the root, min_len 2 gives the root a distance of 2.
    SetBelow(r.node, r.min_len - depth);
    int n = 0;
    const auto first = static_cast<unsigned char>(keys[r.lo][depth]);
    if (first == static_cast<unsigned char>(keys[r.hi - 1][depth])) {
      // Sorted: when the first and the last key agree here, all do.
      labels[0] = first;
      starts[0] = r.lo;
      mins[0] = r.min_len;
      n = 1;
    } else {
      // Sorted keys make each byte's group contiguous; each group's shortest key becomes its
      // child's min_len.
      for (uint32_t i = r.lo; i < r.hi; ++i) {
        const auto c = static_cast<unsigned char>(keys[i][depth]);
        const auto len = static_cast<uint32_t>(keys[i].size());
        if (n == 0 || labels[n - 1] != c) {
          labels[n] = c;
          starts[n] = i;
          mins[n++] = len;
        } else if (len < mins[n - 1]) {
          mins[n - 1] = len;
        }
      }
    }
    // Sentinel, so group k spans starts[k] to starts[k + 1].
    starts[n] = r.hi;
    const int32_t base = FindBase(labels, n);
    SetBase(r.node, static_cast<uint32_t>(base));
    if (links_on_) links_[r.node].child = labels[0];
    for (int k = 0; k < n; ++k) {
      Claim(base ^ labels[k], static_cast<unsigned char>(labels[k]));
      if (links_on_) links_[base ^ labels[k]].sibling = k + 1 < n ? labels[k + 1] : kNoLabel;
    }
    // Pushed in reverse so the smallest label is popped first and keys are visited in order.
    for (int k = n; k-- > 0;) {
      Range& child = stack.emplace_back();
      child.node = base ^ labels[k];
      child.lo = starts[k];
      child.hi = starts[k + 1];
      child.depth = r.depth + 1;
      child.min_len = mins[k];
    }
  }
  std::sort(far_.begin(), far_.end());
  far_sorted_ = true;
}

}  // namespace vorl::segmenter
