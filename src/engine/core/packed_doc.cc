#include "engine/core/packed_doc.h"

#include <new>
#include <string>

namespace vorl::core {

PackedDoc::PackedDoc(std::string_view id, float tokenLen, size_t numKeywords, size_t textBytes)
    : tokenLen_(tokenLen),
      idSize_(static_cast<uint32_t>(id.size())),
      numKeywords_(static_cast<uint32_t>(numKeywords)) {
  // Offsets are 32-bit; a document of 4 GiB is not a mind-map sheet, and
  // the rest of the intake would not take it either.
  const size_t bytes = idStart() + id.size() + textBytes;
  if (bytes > UINT32_MAX) throw std::bad_alloc();
  data_ = std::make_unique_for_overwrite<char[]>(bytes == 0 ? 1 : bytes);
  std::memcpy(data_.get() + idStart(), id.data(), id.size());
  textEnd_ = static_cast<uint32_t>(idStart() + id.size());
}

types::DocIndex PackedDoc::ToDocIndex() const {
  types::DocIndex d;
  d.DocId = std::string(id());
  d.TokenLen = tokenLen_;
  d.Keywords.resize(added_);
  for (size_t i = 0; i < added_; ++i) {
    d.Keywords[i].Text = std::string(text(i));
    d.Keywords[i].Frequency = frequency(i);
  }
  return d;
}

}  // namespace vorl::core
