#include "engine/core/parked_doc.h"

#include <functional>

namespace vorl::core {

uint32_t ParkedTokens::Intern(std::string_view text) {
  if (2 * offsets_.size() > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask) {
    const uint32_t v = slots_[i];
    if (v == 0) {
      texts_.append(text);
      offsets_.push_back(static_cast<uint32_t>(texts_.size()));
      slots_[i] = static_cast<uint32_t>(size());
      return static_cast<uint32_t>(size() - 1);
    }
    if (Text(v - 1) == text) return v - 1;
  }
}

void ParkedTokens::Grow() {
  slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t t = 0; t < size(); ++t) {
    size_t i = std::hash<std::string_view>{}(Text(t)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = t + 1;
  }
}

ParkedDoc::ParkedDoc(const types::DocIndex& doc, int indexType, ParkedTokens* tokens)
    : tokenLen_(doc.TokenLen),
      idSize_(static_cast<uint32_t>(doc.DocId.size())),
      numKeywords_(static_cast<uint32_t>(doc.Keywords.size())),
      indexType_(static_cast<int8_t>(indexType)) {
  size_t size = doc.DocId.size();
  for (const auto& k : doc.Keywords) size += 4 + 2 * k.Starts.size();
  data_.reserve(size);
  data_.append(doc.DocId);
  for (const auto& k : doc.Keywords) {
    PutVarint(&data_, tokens->Intern(k.Text));
    PutPayload(k.Frequency, k.Starts);
  }
  data_.shrink_to_fit();
}

void ParkedDoc::PutPayload(float frequency, const types::Locations& starts) {
  if (indexType_ == types::kIndexFrequencies) {
    PutFloat(&data_, frequency);
  } else if (indexType_ == types::kIndexLocations) {
    PutStarts(&data_, starts);
  }
}

void ParkedDoc::MoveTokens(const ParkedTokens& from, ParkedTokens* to) {
  ParkedDoc moved;
  moved.indexType_ = indexType_;
  moved.data_.append(id());
  ForEachKeyword([&](uint32_t token, float frequency, const types::Locations& starts) {
    PutVarint(&moved.data_, to->Intern(from.Text(token)));
    moved.PutPayload(frequency, starts);
  });
  moved.data_.shrink_to_fit();
  data_.swap(moved.data_);
}

}  // namespace vorl::core
