// Chan<T>: a bounded blocking queue between worker threads.
//
// Capacity 0 is a hand-off: Send returns only once a receiver has taken the
// value. With capacity n > 0, Send waits while n values are queued. Recv
// waits while the queue is empty. Close wakes every waiter: later and
// waiting Sends return false (the value is dropped), Recv drains what is
// queued and then returns nothing.
//
// Thread safety: safe for any number of concurrent senders and receivers.
#ifndef VORL_BASE_CHAN_H_
#define VORL_BASE_CHAN_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vorl::base {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity) {}

  // Not copyable or movable: workers hold pointers to it.
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  size_t capacity() const { return capacity_; }

  // Sends `value`; false when the channel is (or gets) closed before the
  // value was accepted (capacity > 0) or taken (capacity 0).
  bool Send(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ == 0) {
      if (closed_) return false;
      const uint64_t ticket = ++pushed_;
      queue_.push_back(std::move(value));
      not_empty_.notify_one();
      taken_.wait(lock, [&] { return popped_ >= ticket || closed_; });
      return popped_ >= ticket;
    }
    not_full_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    ++pushed_;
    not_empty_.notify_one();
    return true;
  }

  // Waits for a value; nothing once the channel is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return PopLocked();
  }

  enum class RecvStatus { kOk, kTimeout, kClosed };

  // Waits for a value until `deadline`.
  template <typename Clock, typename Duration>
  RecvStatus RecvUntil(const std::chrono::time_point<Clock, Duration>& deadline, T* out) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; })) {
      return RecvStatus::kTimeout;
    }
    std::optional<T> v = PopLocked();
    if (!v) return RecvStatus::kClosed;
    *out = std::move(*v);
    return RecvStatus::kOk;
  }

  // Takes a value if one is queued, without waiting.
  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> lock(mu_);
    return PopLocked();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    taken_.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Values queued now (capacity 0: senders waiting for a receiver).
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

 private:
  std::optional<T> PopLocked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> v(std::move(queue_.front()));
    queue_.pop_front();
    ++popped_;
    if (capacity_ == 0) {
      taken_.notify_all();
    } else {
      not_full_.notify_one();
    }
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::condition_variable taken_;
  std::deque<T> queue_;   // guarded by mu_
  uint64_t pushed_ = 0;   // guarded by mu_
  uint64_t popped_ = 0;   // guarded by mu_
  bool closed_ = false;   // guarded by mu_
};

}  // namespace vorl::base

#endif  // VORL_BASE_CHAN_H_
