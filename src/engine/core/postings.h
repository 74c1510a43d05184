// PostingList: the postings of one token, ascending by document handle.
//
// Each posting is the handle's distance from the previous one as a varint,
// then the payload of the IndexType: nothing, the frequency (one byte for a
// small whole count), or the start list (its length, then zigzag deltas).
// Every kBlock-th posting is listed in a skip table (its handle and byte
// offset), so a cursor can jump ahead in a long list without decoding it.
// Lists of a few postings live inside the string's in-place buffer.
//
// Thread safety: a plain value; externally synchronized. Cursors read a list
// that must not change while they live.
#ifndef VORL_ENGINE_CORE_POSTINGS_H_
#define VORL_ENGINE_CORE_POSTINGS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/types/index.h"

namespace vorl::core {

// Dense per-shard number of an interned document id.
using DocHandle = uint32_t;

class PostingList {
 public:
  static constexpr size_t kBlock = 64;

  PostingList() = default;
  explicit PostingList(int indexType) : indexType_(static_cast<int8_t>(indexType)) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  int indexType() const { return indexType_; }
  // Handle of the last posting. REQUIRES: !empty().
  DocHandle last() const { return last_; }

  // Appends a posting; `frequency` is kept for IndexType 1, `starts` for 2.
  // REQUIRES: empty() or h >= last().
  void Append(DocHandle h, float frequency, const types::Locations& starts);

  // Heap bytes held.
  size_t MemoryUsage() const;
  // Frees spare capacity.
  void ShrinkToFit();

  // Reads a list front to back.
  class Cursor {
   public:
    explicit Cursor(const PostingList& list);
    bool Valid() const { return index_ < list_->count_; }
    // Position in the list (0-based) and handle of the current posting.
    size_t index() const { return index_; }
    DocHandle handle() const { return handle_; }
    // Payload of the current posting.
    float frequency() const;
    void starts(types::Locations* out) const;
    size_t numStarts() const;
    void Next();
    // Moves to the first posting at or after the current one whose handle
    // is >= target. Returns Valid().
    bool SeekGE(DocHandle target);

   private:
    void ReadHandleAt(size_t offset);
    const char* SkipPayload(const char* p) const;

    const PostingList* list_;
    size_t index_ = 0;
    DocHandle handle_ = 0;
    size_t payload_ = 0;  // byte offset of the current posting's payload
  };

 private:
  struct Skip {
    DocHandle handle;  // handle of posting kBlock * (i + 1)
    uint32_t offset;   // byte offset where that posting starts
  };

  std::string data_;
  std::unique_ptr<std::vector<Skip>> skips_;  // only lists longer than kBlock
  uint32_t count_ = 0;
  DocHandle last_ = 0;
  int8_t indexType_ = 0;
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_POSTINGS_H_
