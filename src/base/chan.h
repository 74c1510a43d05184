// Chan<T>: a bounded blocking queue between worker threads.
// BatchChan<T>: the same, for items that travel in batches (below).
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
#include <vector>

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

// BatchChan<T>: a bounded queue whose messages are batches of items. A send
// appends to the newest queued batch while that batch has room and no
// receiver has taken it, so a receiver that falls behind finds many items
// per wake-up, and a sender is woken once per batch, not once per item.
// Receivers take one whole batch at a time. Items leave in the order they
// were sent; batches are numbered from 0 in the order they were started,
// so receivers that work in parallel can restore the send order.
//
// Capacity counts batches (0 is read as 1: a batch cannot be handed off
// half filled); a batch holds at most max_batch items (0 is read as 1). A
// send waits while the queue holds `capacity` batches and the newest is
// full. Close wakes every waiter: later and waiting sends return false
// (their items are dropped), Recv drains what is queued and then returns
// nothing.
//
// Thread safety: safe for any number of concurrent senders and receivers.
template <typename T>
class BatchChan {
 public:
  struct Batch {
    uint64_t seq = 0;  // 0 for the first batch started, then 1, 2, ...
    std::vector<T> items;
  };

  BatchChan(size_t capacity, size_t max_batch)
      : capacity_(capacity > 0 ? capacity : 1), max_batch_(max_batch > 0 ? max_batch : 1) {}

  BatchChan(const BatchChan&) = delete;
  BatchChan& operator=(const BatchChan&) = delete;

  size_t capacity() const { return capacity_; }
  size_t max_batch() const { return max_batch_; }

  // Appends `item`; false when the queue is (or gets) closed first.
  bool Send(T item) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!WaitForRoomLocked(lock)) return false;
    AppendLocked(std::move(item));
    return true;
  }

  // Appends every item of `items` in order, as if by one Send each, but
  // without giving the lock away between items while there is room. False
  // when the queue gets closed before every item was appended.
  bool SendAll(std::vector<T>&& items) {
    std::unique_lock<std::mutex> lock(mu_);
    for (T& item : items) {
      if (!WaitForRoomLocked(lock)) return false;
      AppendLocked(std::move(item));
    }
    return true;
  }

  // Waits for a batch; nothing once the queue is closed and drained.
  std::optional<Batch> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    std::optional<Batch> b(std::move(queue_.front()));
    queue_.pop_front();
    not_full_.notify_all();
    return b;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Batches queued now.
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

 private:
  bool HasRoomLocked() const {
    return queue_.size() < capacity_ || queue_.back().items.size() < max_batch_;
  }
  bool WaitForRoomLocked(std::unique_lock<std::mutex>& lock) {
    if (!closed_ && HasRoomLocked()) return true;
    not_full_.wait(lock, [&] { return closed_ || HasRoomLocked(); });
    return !closed_;
  }
  void AppendLocked(T item) {
    if (queue_.empty() || queue_.back().items.size() >= max_batch_) {
      Batch& b = queue_.emplace_back();
      b.seq = next_seq_++;
      b.items.reserve(max_batch_ < 64 ? max_batch_ : 64);
      b.items.push_back(std::move(item));
      // A receiver only waits on an empty queue, so only a new batch can
      // find one waiting.
      not_empty_.notify_one();
      return;
    }
    queue_.back().items.push_back(std::move(item));
  }

  const size_t capacity_;
  const size_t max_batch_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Batch> queue_;  // guarded by mu_
  uint64_t next_seq_ = 0;    // guarded by mu_
  bool closed_ = false;      // guarded by mu_
};

}  // namespace vorl::base

#endif  // VORL_BASE_CHAN_H_
