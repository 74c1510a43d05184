// Mutex and SharedMutex: std::mutex and std::shared_mutex that clang's
// -Wthread-safety can reason about (libstdc++'s are not annotated), with
// scoped lockers. Members a lock protects are declared GUARDED_BY(mu_), and
// functions that expect a lock held say REQUIRES(mu_) or REQUIRES_SHARED(mu_);
// the clang build fails on an access without the lock.
//
//   base::SharedMutex mu_;
//   int count_ GUARDED_BY(mu_);
//   { base::WriterLock lock(&mu_); ++count_; }
//   { base::ReaderLock lock(&mu_); return count_; }
//
// Thread safety: these are the locks.
#ifndef VORL_BASE_MUTEX_H_
#define VORL_BASE_MUTEX_H_

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"

namespace vorl::base {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  // Tells the analysis the lock is held where it cannot see it (a lambda
  // run under the lock by a condition wait).
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  // For std::condition_variable waits; REQUIRES the lock held.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mu_.unlock_shared(); }
  // Tell the analysis the lock is held (exclusively / at least shared) where
  // it cannot see it: in a callback run under the lock by another function.
  void AssertHeld() ASSERT_CAPABILITY(this) {}
  void AssertReaderHeld() ASSERT_SHARED_CAPABILITY(this) {}

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_->Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Let go of the lock for a stretch, and take it again.
  void Unlock() RELEASE() {
    mu_->Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_->Lock();
    held_ = true;
  }

  // Waits on `cv` until `done()` holds, the lock released meanwhile and held
  // again for `done` and on return. `done` runs under the lock; it says so
  // to the analysis with AssertHeld. REQUIRES: the lock held.
  template <typename Done>
  void Wait(std::condition_variable* cv, Done done) {
    std::unique_lock<std::mutex> native(mu_->native(), std::adopt_lock);
    cv->wait(native, [&] {
      mu_->AssertHeld();
      return done();
    });
    native.release();  // still held, by this MutexLock
  }

 private:
  Mutex* const mu_;
  bool held_ = true;
};

// Holds a SharedMutex exclusively for its scope; Unlock and Lock let go of
// it for a stretch in between.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() RELEASE() {
    if (held_) mu_->Unlock();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  void Unlock() RELEASE() {
    mu_->Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_->Lock();
    held_ = true;
  }

 private:
  SharedMutex* const mu_;
  bool held_ = true;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_->LockShared(); }
  ~ReaderLock() RELEASE() { mu_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* const mu_;
};

}  // namespace vorl::base

#endif  // VORL_BASE_MUTEX_H_
