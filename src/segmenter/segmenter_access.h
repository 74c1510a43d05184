// SegmenterAccess: how the library's own sources reach the implementation
// behind a public Segmenter (the engine's WithZem, tests).
#ifndef VORL_SEGMENTER_SEGMENTER_ACCESS_H_
#define VORL_SEGMENTER_SEGMENTER_ACCESS_H_

#include "segmenter/segmenter_impl.h"
#include "vorl/segmenter.h"

namespace vorl::segmenter {

struct SegmenterAccess {
  static SegmenterImpl& Impl(Segmenter& s) { return *s.impl_; }
  static const SegmenterImpl& Impl(const Segmenter& s) { return *s.impl_; }
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_SEGMENTER_ACCESS_H_
