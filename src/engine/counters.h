// Wake-ups for threads that wait on the engine's counters.
//
// Workers raise a counter, then call Notify(); a waiter such as Flush sleeps
// in WaitUntil() until its condition over the counters holds, so it takes no
// processor time from the workers it waits for. Notify() costs one atomic
// load while nobody waits.
//
// Thread safety: safe for any number of notifying and waiting threads.
#ifndef VORL_ENGINE_COUNTERS_H_
#define VORL_ENGINE_COUNTERS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorl::engine {

// The engine's counters: 64-bit, only grow, updated by atomic additions.
using Counter = std::atomic<uint64_t>;

class CounterWatch {
 public:
  // Call after the counter update that may make a waiter's condition true.
  void Notify() {
    if (waiters_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }

  // Returns once `done()` is true. `done` reads counters only.
  template <typename Pred>
  void WaitUntil(Pred done) {
    waiters_.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The counters are raised outside mu_; a notifier that saw no waiter
      // raised its counter before our check, so no update is missed. The
      // time-out is only a safety net.
      while (!done()) cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    waiters_.fetch_sub(1);
  }

 private:
  std::atomic<uint64_t> waiters_{0};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace vorl::engine

#endif  // VORL_ENGINE_COUNTERS_H_
