// Arena: stable storage for records that are referred to by address.
#ifndef VORL_SEGMENTER_ARENA_H_
#define VORL_SEGMENTER_ARENA_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace vorl::segmenter {

// Stable storage: elements handed out never move; freed all at once.
template <typename T>
class Arena {
 public:
  // n contiguous value-initialized elements.
  T* Allocate(size_t n) {
    if (n == 0) return nullptr;
    if (blocks_.empty() || used_ + n > cap_) {
      // Blocks double from a small first one up to kBlock: most arenas hold
      // a few records, and a block is value-initialized in full.
      const size_t block = kFirstBlock << std::min<size_t>(blocks_.size(), kDoublings);
      cap_ = std::max(n, block);
      blocks_.push_back(std::make_unique<T[]>(cap_));
      used_ = 0;
    }
    T* p = blocks_.back().get() + used_;
    used_ += n;
    return p;
  }
  void Clear() {
    blocks_.clear();
    used_ = cap_ = 0;
  }

 private:
  static constexpr size_t kFirstBlock = 1 << 6;
  static constexpr size_t kDoublings = 8;
  static constexpr size_t kBlock = kFirstBlock << kDoublings;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = 0;
  size_t cap_ = 0;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_ARENA_H_
