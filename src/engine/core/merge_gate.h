// MergeGate: lets at most a fixed number of holders through at once.
//
// A shard's merge of a large batch briefly holds its parked documents, the
// freshly encoded lists and the arena they are copied into. The console
// flushes every shard at once, so without a limit all of those transients
// stack up; with one, the shards take turns and the peak is that of the few
// merges that run, while the cores stay busy.
//
// Thread safety: all methods are safe to call concurrently. Enter blocks
// (without spinning) until a place is free.
#ifndef VORL_ENGINE_CORE_MERGE_GATE_H_
#define VORL_ENGINE_CORE_MERGE_GATE_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/check.h"

namespace vorl::core {

class MergeGate {
 public:
  // REQUIRES: places >= 1.
  explicit MergeGate(size_t places) : free_(places) { VORL_DCHECK(places >= 1); }
  MergeGate(const MergeGate&) = delete;
  MergeGate& operator=(const MergeGate&) = delete;

  // The gate shared by every Indexer of the process for large merges: one
  // place per hardware thread.
  static MergeGate& ForLargeMerges();

  void Enter();
  // REQUIRES: the caller has entered and not yet left.
  void Leave();

  // Holds a place for its lifetime.
  class Pass {
   public:
    explicit Pass(MergeGate& gate) : gate_(gate) { gate_.Enter(); }
    ~Pass() { gate_.Leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    MergeGate& gate_;
  };

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  size_t free_;  // guarded by lock_
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_MERGE_GATE_H_
