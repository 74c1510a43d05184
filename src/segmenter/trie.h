// Trie: a byte-keyed trie in a double-array layout.
//
// Nodes are numbered; the root is node 0. Node t is the child of node s
// under byte c when t == base(s) XOR c and label(t) == c. Every node with
// children has a base of its own, so a label is enough to tell whose child
// a cell is: following one byte costs two reads, and a cell is 8 bytes.
// The children of a node share one aligned block of 256 cells.
//
// A node's fewest bytes to a value below fits its cell when below
// kFarBelow; larger ones (only words of hundreds of bytes have them) sit in
// a sorted side table, so a walk along a long word still stops as soon as
// the text left is too short.
//
// Cells that are no node carry the label (t & 255) ^ 1, which only a base
// ending in 0x01 would reach; no node gets such a base. A node without
// children has base 0, whose block (0) holds the root and otherwise cells
// of that same kind, so a walk from it finds nothing.
//
// Thread safety: Insert needs external synchronization; all const methods
// may run concurrently once inserting has stopped.
#ifndef VORL_SEGMENTER_TRIE_H_
#define VORL_SEGMENTER_TRIE_H_

#include <cstddef>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorl::segmenter {

// One cell of the double array; the compiled dictionary stores these as
// they are, so the layout is part of its file format. Bases and values
// have 24 bits: a trie holds at most kMaxCells cells and values up to
// kMaxValue.
struct TrieCell {
  static constexpr uint32_t kMaxCells = uint32_t{1} << 24;
  static constexpr uint32_t kNoValue = 0xFFFFFF;  // value field of no value
  static constexpr uint32_t kMaxValue = kNoValue - 1;
  static constexpr uint32_t kNoneBelow = 0xFF;  // below field of no value below
  static constexpr uint32_t kFarBelow = 0xFE;   // below field: see the far table

  uint32_t base_label = 1;             // base << 8 | label (the byte that leads here)
  uint32_t value_below = 0xFFFFFFFF;   // value << 8 | fewest bytes to a value below

  uint32_t base() const { return base_label >> 8; }
  uint32_t label() const { return base_label & 0xFF; }
  uint32_t value() const { return value_below >> 8; }
  uint32_t below() const { return value_below & 0xFF; }

  // A cell that is no node, at index t.
  static constexpr TrieCell Free(uint32_t t) { return TrieCell{(t & 0xFF) ^ 1, 0xFFFFFFFF}; }
};
static_assert(sizeof(TrieCell) == 8);

// An entry of the far table: cell << 32 | fewest bytes to a value below.
// The table is sorted.
using TrieFar = uint64_t;

// Read-only access to a trie's cells and far table, wherever they live (a
// Trie, or a compiled dictionary, mapped or in memory). Same results as the
// Trie methods of the same names. Walks never leave the cells, ValueAt
// gives only values below the limit and MinBytesToValue only searches the
// far table, whatever they hold, so cells read from a file need no check
// of their own. Cheap to copy; valid while the cells
// are.
// Thread safety: immutable.
class TrieView {
 public:
  static constexpr int32_t kNoPath = -1;
  static constexpr int32_t kNoValue = -1;
  static constexpr int32_t kRoot = 0;
  static constexpr int32_t kNoneBelow = INT32_MAX;

  TrieView() = default;
  // REQUIRES: size >= 1. Stored values at or above `value_limit` read as
  // kNoValue.
  TrieView(const TrieCell* cells, size_t size, const TrieFar* far, size_t far_size,
           uint32_t value_limit = TrieCell::kNoValue)
      : cells_(cells), size_(size), far_(far), far_size_(far_size), value_limit_(value_limit) {}

  int32_t Walk(int32_t node, std::string_view bytes) const {
    const TrieCell* cells = cells_;
    for (unsigned char c : bytes) {
      const uint32_t next = cells[node].base() ^ c;
      if (next >= size_ || cells[next].label() != c) return kNoPath;
      node = static_cast<int32_t>(next);
    }
    return node;
  }
  int32_t ValueAt(int32_t node) const {
    const uint32_t v = cells_[node].value();
    return v < value_limit_ ? static_cast<int32_t>(v) : kNoValue;
  }
  int32_t MinBytesToValue(int32_t node) const {
    const uint32_t b = cells_[node].below();
    if (b < TrieCell::kFarBelow) [[likely]] return static_cast<int32_t>(b);
    return b == TrieCell::kNoneBelow ? kNoneBelow : FarBelow(node);
  }
  int32_t Lookup(std::string_view key) const {
    const int32_t node = Walk(kRoot, key);
    return node == kNoPath ? kNoValue : ValueAt(node);
  }
  const TrieCell* cells() const { return cells_; }
  size_t size() const { return size_; }
  const TrieFar* far() const { return far_; }
  size_t far_size() const { return far_size_; }

 private:
  // The far table's entry for `node`; a node missing from it (a damaged
  // image) reads as kFarBelow, still a lower bound of every far entry.
  int32_t FarBelow(int32_t node) const {
    const TrieFar key = static_cast<TrieFar>(static_cast<uint32_t>(node)) << 32;
    const TrieFar* it = std::lower_bound(far_, far_ + far_size_, key);
    if (it != far_ + far_size_ && (*it >> 32) == (key >> 32)) {
      return static_cast<int32_t>(std::min<TrieFar>(*it & 0xFFFFFFFF, INT32_MAX - 1));
    }
    return static_cast<int32_t>(TrieCell::kFarBelow);
  }

  const TrieCell* cells_ = nullptr;
  size_t size_ = 0;
  const TrieFar* far_ = nullptr;
  size_t far_size_ = 0;
  uint32_t value_limit_ = TrieCell::kNoValue;
};

class Trie {
 public:
  static constexpr int32_t kNoPath = -1;   // Walk: a byte has no edge
  static constexpr int32_t kNoValue = -1;  // Lookup/ValueAt: nothing stored
  static constexpr int32_t kRoot = 0;

  // An empty trie (only the root). A trie that is not `editable` keeps no
  // child lists, which only Insert needs: it is filled by BuildSorted alone
  // and costs less memory (its cells are the same).
  explicit Trie(bool editable = true);

  // Maps `key` to `value`, replacing an earlier value. The empty key
  // stores the value at the root. Throws std::length_error, leaving the
  // keys inserted before, when the trie would need more than
  // TrieCell::kMaxCells cells.
  // REQUIRES: 0 <= value <= TrieCell::kMaxValue; the trie is editable.
  void Insert(std::string_view key, int32_t value);

  // The value stored for exactly `key`, or kNoValue when there is no path
  // for the key or its node holds no value.
  int32_t Lookup(std::string_view key) const {
    int32_t node = Walk(kRoot, key);
    return node == kNoPath ? kNoValue : ValueAt(node);
  }

  // Follows every byte of `bytes` from `node`; gives the node reached, or
  // kNoPath. Walking zero bytes gives `node`. Walks continue: walking "ab"
  // from the node that "x" reached equals walking "xab" from the root.
  // REQUIRES: node is a node of this trie.
  int32_t Walk(int32_t node, std::string_view bytes) const { return View().Walk(node, bytes); }

  // The value stored for the key that ends at `node`, or kNoValue.
  int32_t ValueAt(int32_t node) const { return View().ValueAt(node); }

  // How many more bytes a walk from `node` needs at least to reach another
  // node that holds a value; kNoneBelow when no such node exists. Lets a caller stop walking
  // once the rest of its text is too short.
  int32_t MinBytesToValue(int32_t node) const { return View().MinBytesToValue(node); }
  static constexpr int32_t kNoneBelow = INT32_MAX;

  // Fills an empty trie with keys[i] -> values[i] in one pass: each node's
  // children are placed together once, so nothing is ever moved. Throws
  // std::length_error when the keys need more than TrieCell::kMaxCells
  // cells.
  // REQUIRES: the trie is new (only the root); keys strictly ascending in
  // byte order; 0 <= values <= TrieCell::kMaxValue.
  void BuildSorted(std::span<const std::string_view> keys, std::span<const int32_t> values);

  // The cells; valid until the next Insert.
  TrieView View() const { return TrieView(cells_.data(), cells_.size(), far_.data(), far_.size()); }

  // Makes room for `cells` cells so that loading a known amount of keys
  // does not grow the arrays step by step.
  void Reserve(size_t cells);

  // Number of nodes including the root.
  size_t NumNodes() const { return num_nodes_; }
  // Bytes held by the arrays.
  size_t MemoryBytes() const;

 private:
  static constexpr uint16_t kNoLabel = 256;

  using Cell = TrieCell;
  // Children of a node as a list of labels in ascending order, so moving a
  // node does not have to probe 256 cells.
  struct Link {
    uint16_t child = kNoLabel;    // smallest child label
    uint16_t sibling = kNoLabel;  // next larger label of the same parent
  };
  // The 256 cells of a block, and the 256 bases whose children land in it.
  struct Block {
    uint64_t free_bits[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    uint64_t used_bases[4] = {2, 0, 0, 0};  // the base ending in 0x01 stays unused
    int num_free = 256;
    int trials = 0;  // failed searches; the block leaves open_ at a limit
    bool open = true;
  };

  int32_t AddChild(int32_t parent, unsigned char label);
  int32_t FindBase(const uint16_t* labels, int n);
  void AddBlock();
  void Claim(int32_t cell, unsigned char label);
  void Release(int32_t cell);
  void SetBase(int32_t node, uint32_t base);
  // Lowers node's fewest bytes to a value below to `bytes`, if that is less.
  void SetBelow(int32_t node, size_t bytes);
  void MoveFar(int32_t from, int32_t to);
  void SetValue(int32_t node, int32_t value);
  bool IsFree(int32_t cell) const {
    return (blocks_[cell >> 8].free_bits[(cell & 255) >> 6] >> (cell & 63)) & 1;
  }
  void LinkLabel(int32_t parent, uint16_t label);

  std::vector<Cell> cells_;
  std::vector<TrieFar> far_;  // sorted, but while BuildSorted runs
  bool far_sorted_ = true;
  std::vector<Link> links_;
  std::vector<Block> blocks_;
  std::vector<int32_t> open_;  // blocks worth searching for free cells
  size_t num_nodes_ = 0;
  bool links_on_ = true;  // links_ kept: the trie is editable
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_TRIE_H_
