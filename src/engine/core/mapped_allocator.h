// MappedAllocator: an allocator that takes every block straight from the
// operating system (mmap) and gives it back when freed (munmap).
//
// For large short-lived buffers built on several threads at once (the
// trigram pairs of a merge): from a thread's malloc arena their pages would
// stay with the process after they are freed, since the allocator raises
// its own threshold for mapping blocks once one mapped block is freed.
// Pages a buffer reserves but never touches cost nothing.
//
// Thread safety: stateless.
#ifndef VORL_ENGINE_CORE_MAPPED_ALLOCATOR_H_
#define VORL_ENGINE_CORE_MAPPED_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace vorl::core {

template <typename T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  T* allocate(size_t n) {
    void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { munmap(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const { return true; }
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_MAPPED_ALLOCATOR_H_
