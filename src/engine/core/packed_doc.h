// PackedDoc: a segmented document on its way from a segmenter worker to a
// shard whose index keeps no start lists, in one buffer: the id, the length
// in tokens and, per keyword, its text, frequency and the text's
// base::ShortKeyHash.
//
// It stands for the DocIndex with the same id, token length and keywords in
// the same order, and empty start lists (ToDocIndex builds that). A DocIndex
// costs a 64-byte record per keyword and three allocations per document,
// made on the segmenter's thread and freed on the shard's; a PackedDoc is
// one allocation, and the shard need not hash the texts again.
//
// Thread safety: a plain value; built on one thread, read on another after
// a hand-off that orders the two (a queue).
#ifndef VORL_ENGINE_CORE_PACKED_DOC_H_
#define VORL_ENGINE_CORE_PACKED_DOC_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "vorl/index.h"

namespace vorl::core {

class PackedDoc {
 public:
  // No document (empty() is true).
  PackedDoc() = default;
  // Room for `numKeywords` keywords whose texts take `textBytes` in all;
  // they are then given by exactly that many calls of Add.
  PackedDoc(std::string_view id, float tokenLen, size_t numKeywords, size_t textBytes);

  // Appends a keyword. REQUIRES: hash == base::ShortKeyHash(text), texts
  // distinct, fewer than numKeywords() added so far and the texts within
  // the bytes given to the constructor.
  void Add(std::string_view text, uint32_t hash, float frequency) {
    Keyword& k = keywords()[added_++];
    k = Keyword{hash, frequency, textEnd_, static_cast<uint32_t>(text.size())};
    std::memcpy(data_.get() + textEnd_, text.data(), text.size());
    textEnd_ += static_cast<uint32_t>(text.size());
  }

  bool empty() const { return data_ == nullptr; }
  std::string_view id() const { return std::string_view(data_.get() + idStart(), idSize_); }
  float tokenLen() const { return tokenLen_; }
  size_t numKeywords() const { return added_; }
  std::string_view text(size_t i) const {
    const Keyword& k = keywords()[i];
    return std::string_view(data_.get() + k.offset, k.size);
  }
  uint32_t hash(size_t i) const { return keywords()[i].hash; }
  float frequency(size_t i) const { return keywords()[i].frequency; }

  types::DocIndex ToDocIndex() const;

 private:
  struct Keyword {
    uint32_t hash;
    float frequency;
    uint32_t offset;  // of the text in data_
    uint32_t size;
  };

  // The keyword records come first (so they are aligned), then the id,
  // then the texts.
  size_t idStart() const { return numKeywords_ * sizeof(Keyword); }
  Keyword* keywords() const { return reinterpret_cast<Keyword*>(data_.get()); }

  std::unique_ptr<char[]> data_;
  float tokenLen_ = 0;
  uint32_t idSize_ = 0;
  uint32_t numKeywords_ = 0;
  uint32_t added_ = 0;
  uint32_t textEnd_ = 0;  // where the next text goes
};

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_PACKED_DOC_H_
