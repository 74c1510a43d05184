// ParkedDoc: the form in which a document waits in a shard's add cache.
//
// A DocIndex holds one heap string and one start list per keyword (about 64
// bytes a keyword before the text). Parked documents can number in the
// hundreds of thousands per shard, so the cache keeps each one as its id and
// a single byte string: per keyword the number of its text in the cache's
// ParkedTokens, and only the payload the shard's IndexType reads (the
// frequency, or the start list).
//
// Thread safety: plain values; externally synchronized.
#ifndef VORL_ENGINE_CORE_PARKED_DOC_H_
#define VORL_ENGINE_CORE_PARKED_DOC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/mapped_allocator.h"
#include "engine/core/packed_doc.h"
#include "engine/core/postings.h"
#include "engine/core/substring.h"
#include "engine/core/varint.h"
#include "vorl/index.h"
#include "vorl/options.h"

namespace vorl::core {

// The token texts of the documents parked together, each stored once and
// numbered densely from 0 in order of first appearance, and the bytes of
// those documents.
//
// A shard parks hundreds of thousands of documents and lets them all go at
// the merge. One heap block each cost a malloc and a free apiece and a
// first touch of every fresh 4 KiB page; here they are cut from blocks that
// double from 64 KiB to 2 MiB, mapped straight from the system (the large
// ones on huge pages), and handed back together when the table goes.
class ParkedTokens {
 public:
  ParkedTokens() = default;
  // Parked documents point into the blocks.
  ParkedTokens(const ParkedTokens&) = delete;
  ParkedTokens& operator=(const ParkedTokens&) = delete;

  uint32_t Intern(std::string_view text);
  // Intern(text) where `hash` is base::ShortKeyHash(text).
  uint32_t Intern(std::string_view text, uint32_t hash);
  // Hints for a later Intern of a text whose ShortKeyHash is `hash`, each
  // a step further along the lookup: fetch its slot (1), then the bounds of
  // the text the slot names (2), then that text (3). Each step reads what
  // the one before fetched, so they are best given some keywords apart.
  // Changes nothing.
  void Prefetch(uint32_t hash, int step) const;
  std::string_view Text(uint32_t token) const {
    return std::string_view(texts_.data() + offsets_[token], offsets_[token + 1] - offsets_[token]);
  }
  size_t size() const { return offsets_.size() - 1; }
  size_t MemoryUsage() const {
    size_t blocks = 0;
    for (const auto& b : blocks_) blocks += b->size();
    return texts_.capacity() + offsets_.capacity() * sizeof(uint32_t) +
           slots_.capacity() * sizeof(uint32_t) + blocks;
  }

  // Room for `bytes` of a parked document, valid as long as the table or
  // until FreeDocuments.
  char* Allocate(size_t bytes);
  // Hands back the room of every document parked here; the texts stay.
  // REQUIRES: none of those documents is read again.
  void FreeDocuments() {
    blocks_.clear();
    free_ = nullptr;
    freeBytes_ = 0;
  }

 private:
  void Grow();

  std::string texts_;
  std::vector<uint32_t> offsets_ = {0};  // token i is texts_[offsets_[i], offsets_[i + 1])
  std::vector<uint32_t> slots_;          // 1 + token number; 0 when free
  std::vector<std::unique_ptr<MappedArray<char>>> blocks_;
  char* free_ = nullptr;  // the unused end of the last block
  size_t freeBytes_ = 0;
  size_t nextBlock_ = size_t{64} << 10;
};

class ParkedDoc {
 public:
  // Copies what an index of `indexType` keeps of `doc`: the frequencies for
  // IndexType 1, the start lists for 2, neither otherwise. Texts go to
  // `tokens`.
  ParkedDoc(const types::DocIndex& doc, int indexType, ParkedTokens* tokens);
  // The same for the DocIndex `doc` stands for (its start lists are empty).
  ParkedDoc(const PackedDoc& doc, int indexType, ParkedTokens* tokens);

  std::string_view id() const { return std::string_view(data_, idSize_); }
  float tokenLen() const { return tokenLen_; }
  size_t numKeywords() const { return numKeywords_; }
  // Bytes held by the id and the keywords (the text is shared).
  size_t keywordBytes() const { return size_; }

  // The document's text, in substring mode (null otherwise).
  void SetText(DocText text) { text_ = std::make_unique<DocText>(std::move(text)); }
  const DocText& text() const;
  void ReleaseText() { text_.reset(); }

  // Calls fn(token, frequency, starts) for each keyword in the order of the
  // DocIndex; `token` numbers the text in the ParkedTokens it was parked
  // with. `starts` is filled only for IndexType 2 (else empty) and is reused
  // between calls.
  template <typename Fn>
  void ForEachKeyword(Fn&& fn) const;

  // Calls fn(token, payload) for each keyword in the order of the DocIndex,
  // where `payload` is the keyword's payload exactly as a posting of the
  // IndexType encodes it (the frequency, or the start list; empty for
  // IndexType 0). Views into the document, valid until it changes.
  template <typename Fn>
  void ForEachPayload(Fn&& fn) const;

  // Renumbers the texts from `from` into `to`, where the document's bytes
  // then live.
  void MoveTokens(const ParkedTokens& from, ParkedTokens* to);

  // Drops the keywords; the id and token length stay.
  void ReleaseKeywords() {
    size_ = idSize_;
    numKeywords_ = 0;
  }
  // Drops the id and the keywords, and lets go of the text. The bytes stay
  // with the ParkedTokens until it goes or frees them.
  void Release() {
    data_ = nullptr;
    size_ = 0;
    ReleaseText();
    idSize_ = 0;
    numKeywords_ = 0;
  }

 private:
  ParkedDoc() = default;
  // Writes the id and the keywords of `doc` (a DocIndex or a PackedDoc
  // seen through the same accessors) for an index without start lists.
  template <typename Keywords>
  void EncodeWithoutStarts(std::string_view id, const Keywords& doc, ParkedTokens* tokens);
  // Appends what indexType_ keeps of one keyword to *out.
  void PutPayload(std::string* out, float frequency, const types::Locations& starts) const;
  // Makes a copy of `bytes` in `tokens` the document's data.
  void Assign(std::string_view bytes, ParkedTokens* tokens);

  // A cache holds hundreds of thousands of these: 40 bytes each (a string
  // and a text beside the data took 80).
  const char* data_ = nullptr;  // the id, then the keywords; in a ParkedTokens
  size_t size_ = 0;               // of data_
  // Only substring mode keeps the text here.
  std::unique_ptr<DocText> text_;
  float tokenLen_ = 0;
  uint32_t idSize_ = 0;
  uint32_t numKeywords_ = 0;
  int8_t indexType_ = 0;
};

template <typename Fn>
void ParkedDoc::ForEachKeyword(Fn&& fn) const {
  const char* p = data_ + idSize_;
  types::Locations starts;
  for (uint32_t k = 0; k < numKeywords_; ++k) {
    const uint32_t token = static_cast<uint32_t>(GetVarint(p));
    float frequency = 0;
    starts.clear();
    if (indexType_ == types::kIndexFrequencies) {
      frequency = GetFloat(p);
    } else if (indexType_ == types::kIndexLocations) {
      frequency = static_cast<float>(GetStarts(p, &starts));
    }
    fn(token, frequency, starts);
  }
}

template <typename Fn>
void ParkedDoc::ForEachPayload(Fn&& fn) const {
  // The parked payload is the posting's: EncodeFloat or PutStarts bytes.
  const char* p = data_ + idSize_;
  for (uint32_t k = 0; k < numKeywords_; ++k) {
    const uint32_t token = static_cast<uint32_t>(GetVarint(p));
    const char* payload = p;
    p = PostingList::PayloadEnd(p, indexType_);
    fn(token, std::string_view(payload, static_cast<size_t>(p - payload)));
  }
}

}  // namespace vorl::core

#endif  // VORL_ENGINE_CORE_PARKED_DOC_H_
