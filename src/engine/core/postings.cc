#include "engine/core/postings.h"

#include <algorithm>

#include "engine/core/varint.h"
#include "engine/types/indexer_init_options.h"

namespace vorl::core {

void PostingList::Append(DocHandle h, float frequency, const types::Locations& starts) {
  if (count_ > 0 && count_ % kBlock == 0) {
    if (!skips_) skips_ = std::make_unique<std::vector<Skip>>();
    skips_->push_back(Skip{h, static_cast<uint32_t>(data_.size())});
  }
  PutVarint(&data_, count_ == 0 ? h : h - last_);
  if (indexType_ == types::kIndexFrequencies) {
    PutFloat(&data_, frequency);
  } else if (indexType_ == types::kIndexLocations) {
    PutStarts(&data_, starts);
  }
  last_ = h;
  ++count_;
}

size_t PostingList::MemoryUsage() const {
  return (data_.capacity() > 15 ? data_.capacity() + 1 : 0) +
         (skips_ ? sizeof(*skips_) + skips_->capacity() * sizeof(Skip) : 0);
}

void PostingList::ShrinkToFit() {
  data_.shrink_to_fit();
  if (skips_) skips_->shrink_to_fit();
}

PostingList::Cursor::Cursor(const PostingList& list) : list_(&list) {
  if (list.count_ > 0) ReadHandleAt(0);
}

void PostingList::Cursor::ReadHandleAt(size_t offset) {
  const char* p = list_->data_.data() + offset;
  handle_ += static_cast<DocHandle>(GetVarint(p));
  payload_ = static_cast<size_t>(p - list_->data_.data());
}

const char* PostingList::Cursor::SkipPayload(const char* p) const {
  if (list_->indexType_ == types::kIndexFrequencies) {
    GetVarint(p);
  } else if (list_->indexType_ == types::kIndexLocations) {
    for (size_t n = GetVarint(p); n > 0; --n) GetVarint(p);
  }
  return p;
}

float PostingList::Cursor::frequency() const {
  if (list_->indexType_ != types::kIndexFrequencies) return 0;
  const char* p = list_->data_.data() + payload_;
  return GetFloat(p);
}

size_t PostingList::Cursor::numStarts() const {
  if (list_->indexType_ != types::kIndexLocations) return 0;
  const char* p = list_->data_.data() + payload_;
  return GetVarint(p);
}

void PostingList::Cursor::starts(types::Locations* out) const {
  out->clear();
  if (list_->indexType_ != types::kIndexLocations) return;
  const char* p = list_->data_.data() + payload_;
  GetStarts(p, out);
}

void PostingList::Cursor::Next() {
  ++index_;
  if (index_ >= list_->count_) return;
  const char* p = SkipPayload(list_->data_.data() + payload_);
  ReadHandleAt(static_cast<size_t>(p - list_->data_.data()));
}

bool PostingList::Cursor::SeekGE(DocHandle target) {
  if (!Valid() || handle_ >= target) return Valid();
  // Skip to the last block that starts strictly below target (equal handles
  // may run across a block start), if it lies ahead of the current posting.
  // Targets are usually near, so look one block ahead before searching.
  const size_t block = index_ / kBlock;  // current block; skips[b - 1] starts block b
  if (list_->skips_ && block < list_->skips_->size() && (*list_->skips_)[block].handle < target) {
    const auto& skips = *list_->skips_;
    auto it = std::lower_bound(skips.begin() + static_cast<std::ptrdiff_t>(block + 1), skips.end(),
                               target, [](const Skip& s, DocHandle t) { return s.handle < t; });
    const size_t b = static_cast<size_t>(it - skips.begin());  // block b starts below target
    const Skip& s = skips[b - 1];
    index_ = b * kBlock;
    const char* p = list_->data_.data() + s.offset;
    GetVarint(p);  // the stored delta; the skip entry has the handle
    handle_ = s.handle;
    payload_ = static_cast<size_t>(p - list_->data_.data());
  }
  // Within the block: decode in place until target is reached.
  const char* base = list_->data_.data();
  const char* p = base + payload_;
  const size_t count = list_->count_;
  while (handle_ < target) {
    if (++index_ >= count) return false;
    p = SkipPayload(p);
    handle_ += static_cast<DocHandle>(GetVarint(p));
  }
  payload_ = static_cast<size_t>(p - base);
  return true;
}

}  // namespace vorl::core
