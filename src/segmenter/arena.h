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
      cap_ = std::max(n, kBlock);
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
  static constexpr size_t kBlock = 1 << 14;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = 0;
  size_t cap_ = 0;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_ARENA_H_
