// Making a compiled dictionary's tokens on first use. The slots and their
// states live in one anonymous reservation: untouched pages cost nothing,
// so a start that cuts nothing makes no token, and a process that cuts a
// few thousand distinct words holds only their pages. Making is rare (once
// per word per process) and done under a mutex: a word and all the words
// its sub-words reach are filled, and only then marked made with release
// stores, so a thread that sees a word made sees everything reachable from
// it. Sub-words name words by number, so a cycle in a damaged image ends
// at words already queued.
#include "segmenter/dict_tokens.h"

#include <sys/mman.h>

#include <new>

#include "segmenter/dict_image.h"
#include "segmenter/seg_internal.h"

namespace vorl::segmenter {

DictTokens::DictTokens(std::shared_ptr<const DictImage> image)
    : image_(std::move(image)), dist_(image_->Distances()), size_(image_->NumTokens()) {
  if (size_ == 0) return;
  const size_t slotBytes = (size_ * sizeof(Token) + 63) & ~size_t{63};
  reserved_ = slotBytes + size_;
  void* block = ::mmap(nullptr, reserved_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  slots_ = static_cast<Token*>(block);
  // Fresh anonymous pages read as zero: every state starts as kNone.
  state_ = static_cast<uint8_t*>(block) + slotBytes;
}

DictTokens::~DictTokens() {
  if (reserved_ > 0) ::munmap(slots_, reserved_);
}

void DictTokens::Make(size_t i) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (State(i).load(std::memory_order_relaxed) != kNone) return;  // made meanwhile
  queued_.assign(1, static_cast<uint32_t>(i));
  State(i).store(kQueued, std::memory_order_relaxed);
  made_.clear();
  while (!queued_.empty()) {
    const uint32_t w = queued_.back();
    queued_.pop_back();
    Fill(w);
    made_.push_back(w);
  }
  for (uint32_t w : made_) State(w).store(kMade, std::memory_order_release);
}

void DictTokens::Fill(size_t w) const {
  Token* t = new (slots_ + w) Token();
  DictImage::Word rec;
  if (!image_->GetWord(w, &rec)) return;
  t->text = Pieces(rec.key.data(), static_cast<uint32_t>(rec.key.size()), rec.inner_ends, rec.num_pieces);
  t->frequency = rec.frequency;
  t->distance = dist_[w];
  t->pos = rec.tag;
  if (rec.num_subs == 0) return;
  Segment* segs = segments_.Allocate(rec.num_subs);
  size_t n = 0;
  const char* origin = rec.key.data();
  const unsigned char* p = rec.subs;
  DictImage::SubWordRef s;
  for (uint32_t k = 0; k < rec.num_subs && image_->NextSubWord(rec, w, &p, &s); ++k) {
    const Text a = t->text[s.first];
    const Text b = t->text[s.first + s.count - 1];
    const Token* target;
    if (s.ref == 0) {
      Token& piece = pieces_.emplace_back();
      MakePieceToken(&piece, a);
      target = &piece;
    } else {
      const size_t j = s.ref - 1;
      if (State(j).load(std::memory_order_relaxed) == kNone) {
        State(j).store(kQueued, std::memory_order_relaxed);
        queued_.push_back(static_cast<uint32_t>(j));
      }
      target = slots_ + j;
    }
    segs[n++] = Segment(a.data() - origin, b.data() + b.size() - origin, target);
  }
  t->segments = RelSpan<Segment>(segs, n);
}

}  // namespace vorl::segmenter
