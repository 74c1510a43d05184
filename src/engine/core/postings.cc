#include "engine/core/postings.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/check.h"
#include "engine/core/varint.h"
#include "vorl/options.h"

namespace vorl::core {

void PostingList::Append(DocHandle h, float frequency, const types::Locations& starts) {
  VORL_DCHECK(empty() || h >= last());
  if (count_ > 0 && count_ % kBlock == 0) {
    if (!skips_) skips_ = std::make_unique<std::vector<Skip>>();
    skips_->push_back(Skip{h, static_cast<uint32_t>(data_.size())});
  }
  // The handle and a frequency are encoded on the stack, then copied byte by
  // byte: usually two bytes, for which a call to append costs more.
  char buf[2 * kMaxVarintBytes];
  char* end = EncodeVarint(buf, count_ == 0 ? h : h - last_);
  if (indexType_ == types::kIndexFrequencies) end = EncodeFloat(end, frequency);
  for (const char* p = buf; p < end; ++p) data_.push_back(*p);
  if (indexType_ == types::kIndexLocations) PutStarts(&data_, starts);
  last_ = h;
  ++count_;
}

void PostingList::AppendEncoded(DocHandle h, std::string_view payload) {
  VORL_DCHECK(empty() || h >= last());
  if (count_ > 0 && count_ % kBlock == 0) {
    if (!skips_) skips_ = std::make_unique<std::vector<Skip>>();
    skips_->push_back(Skip{h, static_cast<uint32_t>(data_.size())});
  }
  char buf[kMaxVarintBytes];
  const char* end = EncodeVarint(buf, count_ == 0 ? h : h - last_);
  for (const char* p = buf; p < end; ++p) data_.push_back(*p);
  if (payload.size() == 1) {
    data_.push_back(payload[0]);
  } else {
    data_.append(payload);
  }
  last_ = h;
  ++count_;
}

void PostingList::AppendList(const PostingView& more) {
  data_.reserve(data_.size() + more.bytes + kMaxVarintBytes);
  const char* p = more.data;
  DocHandle h = 0;
  for (uint32_t i = 0; i < more.count;) {
    // The first posting (its distance is from this list's last handle) and
    // each one that starts a block (it gets a skip entry) go one by one.
    h += static_cast<DocHandle>(GetVarint(p));
    const char* payload = p;
    p = PayloadEnd(p, indexType_);
    AppendEncoded(h, std::string_view(payload, static_cast<size_t>(p - payload)));
    ++i;
    // The rest of the block keeps its bytes.
    const size_t toBlock = (kBlock - count_ % kBlock) % kBlock;
    const size_t run = std::min<size_t>(more.count - i, toBlock);
    const char* start = p;
    for (size_t k = 0; k < run; ++k) {
      h += static_cast<DocHandle>(GetVarint(p));
      p = PayloadEnd(p, indexType_);
    }
    data_.append(start, static_cast<size_t>(p - start));
    count_ += static_cast<uint32_t>(run);
    i += static_cast<uint32_t>(run);
    last_ = h;
  }
}

PostingList::PostingList(const PostingView& view)
    : PostingList(view, view.count > 0 ? view.Last() : 0) {}

PostingList::PostingList(const PostingView& view, DocHandle last)
    : data_(view.data, view.bytes), count_(view.count), last_(last), indexType_(view.indexType) {
  if (view.numSkips > 0) {
    skips_ = std::make_unique<std::vector<Skip>>(view.skips, view.skips + view.numSkips);
  }
}

PostingView PostingList::view() const {
  PostingView v;
  v.data = data_.data();
  v.bytes = static_cast<uint32_t>(data_.size());
  v.count = count_;
  if (skips_) {
    v.skips = skips_->data();
    v.numSkips = static_cast<uint32_t>(skips_->size());
  }
  v.indexType = indexType_;
  return v;
}

DocHandle PostingView::Last() const {
  PostingList::Cursor c(*this);
  c.SeekGE(numSkips > 0 ? skips[numSkips - 1].handle : 0);
  DocHandle h = c.handle();
  for (c.Next(); c.Valid(); c.Next()) h = c.handle();
  return h;
}

size_t PostingList::MemoryUsage() const {
  return (data_.capacity() > 15 ? data_.capacity() + 1 : 0) +
         (skips_ ? sizeof(*skips_) + skips_->capacity() * sizeof(Skip) : 0);
}

void PostingList::ShrinkToFit() {
  data_.shrink_to_fit();
  if (skips_) skips_->shrink_to_fit();
}

namespace {

constexpr uint32_t kNotOneByte = 0xffffffff;

// The sum of the odd bytes of the sixteen at p, or kNotOneByte when any of
// the sixteen has its high bit set.
inline uint32_t EightOneByteGaps(const char* p) {
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  if (((a | b) & 0x8080808080808080ull) != 0) return kNotOneByte;
  if constexpr (std::endian::native != std::endian::little) {
    uint32_t total = 0;
    for (int i = 1; i < 16; i += 2) total += static_cast<uint8_t>(p[i]);
    return total;
  }
  // Four 16-bit lanes of two gaps each (at most 254); the multiply adds the
  // lanes into the top one.
  constexpr uint64_t kLow = 0x00ff00ff00ff00ffull;
  const uint64_t lanes = ((a >> 8) & kLow) + ((b >> 8) & kLow);
  return static_cast<uint32_t>((lanes * 0x0001000100010001ull) >> 48);
}

}  // namespace

PostingList::Cursor::Cursor(const PostingView& list) : list_(list) {
  if (list.count > 0) ReadHandleAt(0);
}

void PostingList::Cursor::ReadHandleAt(size_t offset) {
  const char* p = list_.data + offset;
  handle_ += static_cast<DocHandle>(GetVarint(p));
  payload_ = static_cast<size_t>(p - list_.data);
}

std::string_view PostingList::Cursor::payload() const {
  const char* p = list_.data + payload_;
  return std::string_view(p, static_cast<size_t>(PayloadEnd(p, list_.indexType) - p));
}

float PostingList::Cursor::frequency() const {
  if (list_.indexType != types::kIndexFrequencies) return 0;
  const char* p = list_.data + payload_;
  return GetFloat(p);
}

size_t PostingList::Cursor::numStarts() const {
  if (list_.indexType != types::kIndexLocations) return 0;
  const char* p = list_.data + payload_;
  return GetVarint(p);
}

void PostingList::Cursor::starts(types::Locations* out) const {
  out->clear();
  if (list_.indexType != types::kIndexLocations) return;
  const char* p = list_.data + payload_;
  GetStarts(p, out);
}

void PostingList::Cursor::Next() {
  ++index_;
  if (index_ >= list_.count) return;
  const char* p = PayloadEnd(list_.data + payload_, list_.indexType);
  ReadHandleAt(static_cast<size_t>(p - list_.data));
}

bool PostingList::Cursor::SeekGE(DocHandle target) {
  if (!Valid() || handle_ >= target) return Valid();
  // Skip to the last block that starts strictly below target (equal handles
  // may run across a block start), if it lies ahead of the current posting.
  // Targets are usually near, so look one block ahead before searching.
  const size_t block = index_ / kBlock;  // current block; skips[b - 1] starts block b
  if (block < list_.numSkips && list_.skips[block].handle < target) {
    const PostingSkip* skips = list_.skips;
    // The first skip entry at or after target, from block + 1 on, halving
    // without branches (targets fall anywhere; a branch would miss half the
    // time).
    const PostingSkip* it = skips + block + 1;
    size_t n = list_.numSkips - (block + 1);
    if (n > 0) {
      while (n > 1) {
        const size_t half = n / 2;
        it = it[half].handle < target ? it + half : it;
        n -= half;
      }
      it += it->handle < target;
    }
    const size_t b = static_cast<size_t>(it - skips);  // block b starts below target
    const PostingSkip& s = skips[b - 1];
    index_ = b * kBlock;
    const char* p = list_.data + s.offset;
    GetVarint(p);  // the stored delta; the skip entry has the handle
    handle_ = s.handle;
    payload_ = static_cast<size_t>(p - list_.data);
  }
  // Within the block: decode in place until target is reached.
  const char* base = list_.data;
  const char* p = base + payload_;
  const size_t count = list_.count;
  if (list_.indexType == types::kIndexFrequencies) {
    // Most postings with counts are two one-byte varints (gap, count): eight
    // of them are sixteen bytes without a high bit, and their gaps, the odd
    // bytes from the current count on, add up to the handle eight ahead.
    // Posting index + 8 exists, so the sixteen bytes lie inside the list.
    // Where a wider varint breaks such a run, up to eight postings are
    // stepped one at a time before a run is tried again. The position is
    // kept in locals: stores through the byte pointer could alias members.
    size_t index = index_;
    DocHandle handle = handle_;
    for (;;) {
      while (index + 8 < count) {
        const uint32_t total = EightOneByteGaps(p);
        if (total == kNotOneByte) break;
        if (uint64_t{handle} + total < target) {
          handle += total;
          index += 8;
          p += 16;
          continue;
        }
        do {  // the target is among these eight
          handle += static_cast<uint8_t>(p[1]);
          p += 2;
          ++index;
        } while (handle < target);
        index_ = index;
        handle_ = handle;
        payload_ = static_cast<size_t>(p - base);
        return true;
      }
      for (int step = 0; step < 8; ++step) {
        if (++index >= count) {
          index_ = index;
          return false;
        }
        while (static_cast<uint8_t>(*p) >= 0x80) ++p;  // the count
        ++p;
        handle += static_cast<DocHandle>(GetVarint(p));
        if (handle >= target) {
          index_ = index;
          handle_ = handle;
          payload_ = static_cast<size_t>(p - base);
          return true;
        }
      }
    }
  }
  while (handle_ < target) {
    if (++index_ >= count) return false;
    p = PayloadEnd(p, list_.indexType);
    handle_ += static_cast<DocHandle>(GetVarint(p));
  }
  payload_ = static_cast<size_t>(p - base);
  return true;
}

}  // namespace vorl::core
