// PostingList: the postings of one token, ascending by document handle.
//
// Each posting is the handle's distance from the previous one as a varint,
// then the payload of the IndexType: nothing, the frequency (one byte for a
// small whole count), or the start list (its length, then zigzag deltas).
// Every kBlock-th posting is listed in a skip table (its handle and byte
// offset), so a cursor can jump ahead in a long list without decoding it.
// A PostingList owns its bytes; a PostingView reads them in place, so a
// table can keep the bytes of many short lists in one arena. The byte
// format: doc/index-layout.md.
//
// Thread safety: plain values; externally synchronized. Cursors read a list
// that must not change while they live.
#ifndef VORL_ENGINE_CORE_POSTINGS_H_
#define VORL_ENGINE_CORE_POSTINGS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/varint.h"
#include "vorl/index.h"
#include "vorl/options.h"

namespace vorl::core {

// Dense per-shard number of an interned document id.
using DocHandle = uint32_t;

// Every PostingList::kBlock-th posting of a long list: its handle and the
// byte offset where it starts.
struct PostingSkip {
  DocHandle handle;
  uint32_t offset;
};

// A read-only look at one encoded list, wherever its bytes are kept (an
// owning PostingList, or a TokenTable's arena). Valid while the bytes stay
// unchanged.
struct PostingView {
  const char* data = nullptr;
  uint32_t bytes = 0;
  uint32_t count = 0;
  const PostingSkip* skips = nullptr;  // numSkips == (count - 1) / kBlock, or 0 for short lists
  uint32_t numSkips = 0;
  int8_t indexType = 0;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  // Handle of the last posting. REQUIRES: !empty().
  DocHandle Last() const;
};

class PostingList {
 public:
  static constexpr size_t kBlock = 64;

  PostingList() = default;
  explicit PostingList(int indexType) : indexType_(static_cast<int8_t>(indexType)) {}
  // A copy of the list seen by `view`, ready for appending.
  explicit PostingList(const PostingView& view);
  // The same, where `last` is view.Last() (saves decoding it).
  PostingList(const PostingView& view, DocHandle last);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  int indexType() const { return indexType_; }
  // Handle of the last posting. REQUIRES: !empty().
  DocHandle last() const { return last_; }
  PostingView view() const;
  // The encoded postings (without the skip table).
  const std::string& bytes() const { return data_; }

  // Appends a posting; `frequency` is kept for IndexType 1, `starts` for 2.
  // REQUIRES: empty() or h >= last().
  void Append(DocHandle h, float frequency, const types::Locations& starts);
  // Appends a posting whose payload is already encoded for the list's
  // IndexType (as Cursor::payload() returns it); the same bytes as Append
  // with the decoded values. REQUIRES: empty() or h >= last().
  void AppendEncoded(DocHandle h, std::string_view payload);
  // Appends every posting of `more`, a list of the same IndexType; the same
  // bytes and skip table as appending them one by one, but the postings
  // between skip entries are copied as they are.
  // REQUIRES: empty() or more's first handle >= last().
  void AppendList(const PostingView& more);

  // Appends the postings of `list` (same IndexType) whose handle h has
  // keep(h); the same bytes and skip table as appending them one by one,
  // but a run of kept postings keeps its bytes.
  // REQUIRES: empty() or list's first handle >= last().
  template <typename Keep>
  void AppendKept(const PostingView& list, Keep&& keep);

  // The end of the payload that starts at p, encoded for `indexType`.
  static const char* PayloadEnd(const char* p, int indexType);

  // Heap bytes held.
  size_t MemoryUsage() const;
  // Frees spare capacity.
  void ShrinkToFit();

  // Reads a list front to back.
  class Cursor {
   public:
    explicit Cursor(const PostingView& list);
    explicit Cursor(const PostingList& list) : Cursor(list.view()) {}
    bool Valid() const { return index_ < list_.count; }
    // Position in the list (0-based) and handle of the current posting.
    size_t index() const { return index_; }
    DocHandle handle() const { return handle_; }
    // Payload of the current posting.
    float frequency() const;
    void starts(types::Locations* out) const;
    // The payload of the current posting as the list encodes it.
    std::string_view payload() const;
    size_t numStarts() const;
    void Next();
    // Moves to the first posting at or after the current one whose handle
    // is >= target. Returns Valid().
    bool SeekGE(DocHandle target);

   private:
    void ReadHandleAt(size_t offset);

    PostingView list_;
    size_t index_ = 0;
    DocHandle handle_ = 0;
    size_t payload_ = 0;  // byte offset of the current posting's payload
  };

 private:
  using Skip = PostingSkip;

  std::string data_;
  std::unique_ptr<std::vector<Skip>> skips_;  // only lists longer than kBlock
  uint32_t count_ = 0;
  DocHandle last_ = 0;
  int8_t indexType_ = 0;
};

inline const char* PostingList::PayloadEnd(const char* p, int indexType) {
  if (indexType == types::kIndexFrequencies) {
    while (static_cast<uint8_t>(*p++) >= 0x80) {
    }
  } else if (indexType == types::kIndexLocations) {
    for (uint64_t n = GetVarint(p); n > 0; --n) {
      while (static_cast<uint8_t>(*p++) >= 0x80) {
      }
    }
  }
  return p;
}

template <typename Keep>
void PostingList::AppendKept(const PostingView& list, Keep&& keep) {
  data_.reserve(data_.size() + list.bytes);
  const char* p = list.data;
  // Kept postings whose bytes are not appended yet: [run, runEnd).
  const char* run = p;
  const char* runEnd = p;
  DocHandle h = 0;
  bool lastKept = false;  // the posting before is the last one appended
  for (uint32_t i = 0; i < list.count; ++i) {
    h += static_cast<DocHandle>(GetVarint(p));
    const char* payload = p;
    p = PayloadEnd(p, indexType_);
    if (!keep(h)) {
      lastKept = false;
      continue;
    }
    if (lastKept && count_ % kBlock != 0) {
      // Its distance is from the posting before, which is the last one
      // appended, so its bytes stand as they are, right after the run.
      runEnd = p;
      last_ = h;
      ++count_;
      continue;
    }
    data_.append(run, static_cast<size_t>(runEnd - run));
    run = runEnd = p;
    AppendEncoded(h, std::string_view(payload, static_cast<size_t>(p - payload)));
    lastKept = true;
  }
  data_.append(run, static_cast<size_t>(runEnd - run));
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_POSTINGS_H_
