#include "engine/core/merge_gate.h"

#include <algorithm>
#include <thread>

namespace vorl::core {

MergeGate& MergeGate::ForLargeMerges() {
  // Never destroyed: workers of engines that outlive static destruction may
  // still pass through it.
  static MergeGate* gate = new MergeGate(std::max(1u, std::thread::hardware_concurrency()));
  return *gate;
}

void MergeGate::Enter() {
  std::unique_lock l(lock_);
  freed_.wait(l, [this] { return free_ > 0; });
  --free_;
}

void MergeGate::Leave() {
  {
    std::lock_guard l(lock_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace vorl::core
