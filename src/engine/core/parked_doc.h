// ParkedDoc: the form in which a document waits in a shard's add cache.
//
// A DocIndex holds one heap string and one start list per keyword (about 64
// bytes a keyword before the text). Parked documents can number in the
// hundreds of thousands per shard, so the cache keeps each one as its id and
// a single byte string: per keyword the text, and only the payload the
// shard's IndexType reads (the frequency, or the start list).
//
// Thread safety: a plain value; externally synchronized.
#ifndef VORL_ENGINE_CORE_PARKED_DOC_H_
#define VORL_ENGINE_CORE_PARKED_DOC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types/index.h"
#include "engine/types/indexer_init_options.h"

namespace vorl::core {

class ParkedDoc {
 public:
  // Copies what an index of `indexType` keeps of `doc`: the frequencies for
  // IndexType 1, the start lists for 2, neither otherwise.
  ParkedDoc(const types::DocIndex& doc, int indexType);

  const std::string& id() const { return id_; }
  float tokenLen() const { return tokenLen_; }
  size_t numKeywords() const { return numKeywords_; }
  // Heap bytes held by the keywords.
  size_t keywordBytes() const { return data_.capacity(); }

  // Calls fn(text, frequency, starts) for each keyword in the order of the
  // DocIndex. `starts` is filled only for IndexType 2 (else empty) and is
  // reused between calls; the views live until the next call.
  template <typename Fn>
  void ForEachKeyword(Fn&& fn) const;

  // Frees the keywords; the id and token length stay.
  void ReleaseKeywords() {
    std::string().swap(data_);
    numKeywords_ = 0;
  }

 private:
  std::string id_;
  float tokenLen_ = 0;
  int indexType_ = 0;
  uint32_t numKeywords_ = 0;
  std::string data_;
};

}  // namespace vorl::core

#include "engine/core/varint.h"

namespace vorl::core {

template <typename Fn>
void ParkedDoc::ForEachKeyword(Fn&& fn) const {
  const char* p = data_.data();
  types::Locations starts;
  for (uint32_t k = 0; k < numKeywords_; ++k) {
    const size_t len = GetVarint(p);
    std::string_view text(p, len);
    p += len;
    float frequency = 0;
    starts.clear();
    if (indexType_ == types::kIndexFrequencies) {
      frequency = GetFloat(p);
    } else if (indexType_ == types::kIndexLocations) {
      size_t n = GetVarint(p);
      uint64_t prev = 0;  // unsigned: deltas of any two int64 values wrap back
      for (size_t i = 0; i < n; ++i) {
        prev += static_cast<uint64_t>(UnZigZag(GetVarint(p)));
        starts.push_back(static_cast<int64_t>(prev));
      }
      frequency = static_cast<float>(n);
    }
    fn(text, frequency, starts);
  }
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_PARKED_DOC_H_
