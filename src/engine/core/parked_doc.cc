#include "engine/core/parked_doc.h"

namespace vorl::core {

ParkedDoc::ParkedDoc(const types::DocIndex& doc, int indexType)
    : id_(doc.DocId),
      tokenLen_(doc.TokenLen),
      indexType_(indexType),
      numKeywords_(static_cast<uint32_t>(doc.Keywords.size())) {
  size_t size = 0;
  for (const auto& k : doc.Keywords) size += k.Text.size() + 2 + 2 * k.Starts.size();
  data_.reserve(size);
  for (const auto& k : doc.Keywords) {
    PutVarint(&data_, k.Text.size());
    data_.append(k.Text);
    if (indexType_ == types::kIndexFrequencies) {
      PutFloat(&data_, k.Frequency);
    } else if (indexType_ == types::kIndexLocations) {
      PutVarint(&data_, k.Starts.size());
      uint64_t prev = 0;
      for (int64_t s : k.Starts) {
        PutVarint(&data_, ZigZag(static_cast<int64_t>(static_cast<uint64_t>(s) - prev)));
        prev = static_cast<uint64_t>(s);
      }
    }
  }
  data_.shrink_to_fit();
}

}  // namespace vorl::core
