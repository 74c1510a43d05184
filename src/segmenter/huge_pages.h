// Large arrays filled once while loading a dictionary: asking for huge pages
// turns thousands of page faults into a few and spares the walks over the
// arrays most TLB misses.
#ifndef VORL_SEGMENTER_HUGE_PAGES_H_
#define VORL_SEGMENTER_HUGE_PAGES_H_

#include <cstddef>

namespace vorl::segmenter {

// Asks the system to back the whole 2 MB pages within [p, p + bytes) with
// huge pages. Only a hint: nothing changes where the system declines.
void AdviseHugePages(const void* p, size_t bytes);

// c->reserve(n) for a vector or string, with the reserved storage advised
// as above (so only when it spans whole huge pages).
template <typename Container>
void ReserveHuge(Container* c, size_t n) {
  c->reserve(n);
  AdviseHugePages(c->data(), c->capacity() * sizeof(typename Container::value_type));
}

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_HUGE_PAGES_H_
