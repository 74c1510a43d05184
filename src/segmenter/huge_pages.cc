/*
 * Rounds a byte range inward to whole 2 MB boundaries and advises the kernel to back only that
 * aligned middle with huge pages.
 */
#include "segmenter/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vorl::segmenter {

void AdviseHugePages(const void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Rounds the start up, e.g. 0x300000 becomes 0x400000; the end below rounds down.
  const auto from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  // A range holding no whole aligned 2 MB page gives to <= from, so nothing is advised.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace vorl::segmenter
