// Trie: a byte-keyed trie in a double-array layout.
//
// Nodes are numbered; the root is node 0. Node t is the child of node s
// under byte c when t == base(s) XOR c and check(t) == s, so following one
// byte costs two array reads, and the children of a node share one aligned
// block of 256 cells. Keys are inserted one by one; a node whose next child
// collides with another node's cell has its children moved to a free base.
//
// Thread safety: Insert needs external synchronization; all const methods
// may run concurrently once inserting has stopped.
#ifndef VORL_SEGMENTER_TRIE_H_
#define VORL_SEGMENTER_TRIE_H_

#include <cstddef>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorl::segmenter {

// One cell of the double array; the compiled dictionary stores these as
// they are, so the layout is part of its file format.
struct TrieCell {
  int32_t base = 0;    // children at base ^ byte
  int32_t check = -1;  // parent node, -1 when free, or -2 for the root
  int32_t value = -1;  // value stored for the key ending here, or -1
  int32_t min_below = INT32_MAX;  // see Trie::MinBytesToValue
};

// Read-only access to a trie's cells, wherever they live (a Trie, or a
// compiled dictionary, mapped or in memory). Same results as the Trie
// methods of the same names. Walks never leave the cells and ValueAt gives
// only values below the limit, whatever the cells hold, so cells read from
// a file need no check of their own. Cheap to copy; valid while the cells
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
  TrieView(const TrieCell* cells, size_t size, uint32_t value_limit = INT32_MAX)
      : cells_(cells), size_(size), value_limit_(value_limit) {}

  int32_t Walk(int32_t node, std::string_view bytes) const {
    const TrieCell* cells = cells_;
    for (unsigned char c : bytes) {
      const uint32_t next = static_cast<uint32_t>(cells[node].base ^ static_cast<int32_t>(c));
      if (next >= size_ || cells[next].check != node) return kNoPath;
      node = static_cast<int32_t>(next);
    }
    return node;
  }
  int32_t ValueAt(int32_t node) const {
    const int32_t v = cells_[node].value;
    return static_cast<uint32_t>(v) < value_limit_ ? v : kNoValue;
  }
  int32_t MinBytesToValue(int32_t node) const { return cells_[node].min_below; }
  int32_t Lookup(std::string_view key) const {
    const int32_t node = Walk(kRoot, key);
    return node == kNoPath ? kNoValue : ValueAt(node);
  }
  const TrieCell* cells() const { return cells_; }
  size_t size() const { return size_; }

 private:
  const TrieCell* cells_ = nullptr;
  size_t size_ = 0;
  uint32_t value_limit_ = INT32_MAX;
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

  // Maps `key` to `value`, replacing an earlier value. REQUIRES: value >= 0;
  // the trie is editable.
  // The empty key stores the value at the root.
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
  int32_t ValueAt(int32_t node) const { return cells_[node].value; }

  // How many more bytes a walk from `node` needs at least to reach another
  // node that holds a value; kNoneBelow when no such node exists. Lets a
  // caller stop walking once the rest of its text is too short.
  int32_t MinBytesToValue(int32_t node) const { return cells_[node].min_below; }
  static constexpr int32_t kNoneBelow = INT32_MAX;

  // Fills an empty trie with keys[i] -> values[i] in one pass: each node's
  // children are placed together once, so nothing is ever moved.
  // REQUIRES: the trie is new (only the root); keys strictly ascending in
  // byte order; values >= 0.
  void BuildSorted(std::span<const std::string_view> keys, std::span<const int32_t> values);

  // The cells; valid until the next Insert.
  TrieView View() const { return TrieView(cells_.data(), cells_.size()); }

  // Makes room for `cells` cells so that loading a known amount of keys
  // does not grow the arrays step by step.
  void Reserve(size_t cells);

  // Number of nodes including the root.
  size_t NumNodes() const { return num_nodes_; }
  // Bytes held by the arrays.
  size_t MemoryBytes() const;

 private:
  static constexpr int32_t kFree = -1;
  static constexpr uint16_t kNoLabel = 256;

  using Cell = TrieCell;
  // Children of a node as a list of labels in ascending order, so moving a
  // node does not have to probe 256 cells.
  struct Link {
    uint16_t child = kNoLabel;    // smallest child label
    uint16_t sibling = kNoLabel;  // next larger label of the same parent
  };
  struct Block {
    uint64_t free_bits[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    int num_free = 256;
    int trials = 0;  // failed searches; the block leaves open_ at a limit
    bool open = true;
  };

  int32_t AddChild(int32_t parent, unsigned char label);
  int32_t FindBase(const uint16_t* labels, int n);
  void AddBlock();
  void Claim(int32_t cell, int32_t parent);
  void Release(int32_t cell);
  bool IsFree(int32_t cell) const { return cells_[cell].check == kFree; }
  void LinkLabel(int32_t parent, uint16_t label);

  std::vector<Cell> cells_;
  std::vector<Link> links_;
  std::vector<Block> blocks_;
  std::vector<int32_t> open_;  // blocks worth searching for free cells
  size_t num_nodes_ = 0;
  bool links_on_ = true;  // links_ kept: the trie is editable
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_TRIE_H_
