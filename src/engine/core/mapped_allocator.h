// MappedAllocator: an allocator that takes every block straight from the
// operating system (mmap) and gives it back when freed (munmap).
//
// For large short-lived buffers built on several threads at once (the
// trigram pairs of a merge): from a thread's malloc arena their pages would
// stay with the process after they are freed, since the allocator raises
// its own threshold for mapping blocks once one mapped block is freed.
// Pages a buffer reserves but never touches cost nothing.
//
// A block of 1 MiB or more is rounded up to whole 2 MiB pages, placed on
// their boundaries and asked for huge pages: such a buffer is written once
// from end to end, and first touches of fresh 4 KiB pages cost more than
// the writing (on a virtual machine about 10 µs a page, 40 times a huge
// page's share). Where the system gives no huge pages the block simply has
// small ones.
//
// Thread safety: stateless.
#ifndef VORL_ENGINE_CORE_MAPPED_ALLOCATOR_H_
#define VORL_ENGINE_CORE_MAPPED_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace vorl::core {

namespace mapped_internal {

inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kMinHuge = kHugePage / 2;

// The mapped length of a block of `bytes`.
inline size_t MappedBytes(size_t bytes) {
  return bytes >= kMinHuge ? (bytes + kHugePage - 1) & ~(kHugePage - 1) : bytes;
}

inline void* Map(size_t bytes) {
  const size_t length = MappedBytes(bytes);
  if (bytes < kMinHuge) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  // Map a huge page more than needed and hand back the unaligned ends.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const uintptr_t tail = aligned + length;
  const uintptr_t end = begin + length + kHugePage;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(p, length, MADV_HUGEPAGE);  // advice only: small pages otherwise
#endif
  return p;
}

inline void Unmap(void* p, size_t bytes) { munmap(p, MappedBytes(bytes)); }

}  // namespace mapped_internal

template <typename T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  T* allocate(size_t n) { return static_cast<T*>(mapped_internal::Map(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { mapped_internal::Unmap(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const {
    return true;
  }
};

// n elements of a trivial type T, not initialized, from MappedAllocator:
// scratch written once and freed when it goes out of scope.
template <typename T>
class MappedArray {
 public:
  explicit MappedArray(size_t n) : n_(n), p_(n > 0 ? MappedAllocator<T>().allocate(n) : nullptr) {}
  ~MappedArray() {
    if (p_ != nullptr) MappedAllocator<T>().deallocate(p_, n_);
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  T* data() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  size_t size() const { return n_; }

 private:
  size_t n_;
  T* p_;
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_MAPPED_ALLOCATOR_H_
