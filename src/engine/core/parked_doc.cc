#include "engine/core/parked_doc.h"

#include <cstring>
#include <vector>

#include "base/short_key.h"

namespace vorl::core {

uint32_t ParkedTokens::Intern(std::string_view text) { return Intern(text, base::ShortKeyHash(text)); }

uint32_t ParkedTokens::Intern(std::string_view text, uint32_t hash) {
  if (2 * offsets_.size() > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t v = slots_[i];
    if (v == 0) {
      texts_.append(text);
      offsets_.push_back(static_cast<uint32_t>(texts_.size()));
      slots_[i] = static_cast<uint32_t>(size());
      return static_cast<uint32_t>(size() - 1);
    }
    if (base::SameShortKey(Text(v - 1), text)) return v - 1;
  }
}

void ParkedTokens::Prefetch(uint32_t hash, int step) const {
  if (slots_.empty()) return;
  const uint32_t* slot = &slots_[hash & (slots_.size() - 1)];
  if (step == 1) {
    __builtin_prefetch(slot);
    return;
  }
  const uint32_t v = *slot;
  if (v == 0) return;
  if (step == 2) {
    __builtin_prefetch(&offsets_[v - 1]);
  } else {
    __builtin_prefetch(texts_.data() + offsets_[v - 1]);
  }
}

char* ParkedTokens::Allocate(size_t bytes) {
  if (bytes > freeBytes_) {
    // A document larger than a block has one of its own; the room left in
    // the current block stays for the next ones.
    if (bytes > nextBlock_) return blocks_.emplace_back(std::make_unique<MappedArray<char>>(bytes))->data();
    blocks_.push_back(std::make_unique<MappedArray<char>>(nextBlock_));
    free_ = blocks_.back()->data();
    freeBytes_ = nextBlock_;
    // A mapping of 1 MiB or more takes whole huge pages anyway.
    nextBlock_ = 2 * nextBlock_ >= mapped_internal::kMinHuge ? mapped_internal::kHugePage : 2 * nextBlock_;
  }
  char* p = free_;
  free_ += bytes;
  freeBytes_ -= bytes;
  return p;
}

void ParkedTokens::Grow() {
  slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t t = 0; t < size(); ++t) {
    size_t i = base::ShortKeyHash(Text(t)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = t + 1;
  }
}

namespace {

// A thread keeps its buffers between documents, but not one grown for a
// very large document.
template <typename Buffer>
void DropIfLarge(Buffer* b) {
  constexpr size_t kKeptBytes = size_t{1} << 20;
  if (b->capacity() * sizeof((*b)[0]) > kKeptBytes) Buffer().swap(*b);
}

// A DocIndex seen through PackedDoc's accessors; the hashes are worked out
// up front into a buffer the thread keeps.
class DocIndexKeywords {
 public:
  explicit DocIndexKeywords(const types::DocIndex& doc) : doc_(doc) {
    hashes_.resize(doc.Keywords.size());
    for (size_t i = 0; i < hashes_.size(); ++i) hashes_[i] = base::ShortKeyHash(doc.Keywords[i].Text);
  }
  ~DocIndexKeywords() { DropIfLarge(&hashes_); }
  size_t numKeywords() const { return doc_.Keywords.size(); }
  std::string_view text(size_t i) const { return doc_.Keywords[i].Text; }
  uint32_t hash(size_t i) const { return hashes_[i]; }
  float frequency(size_t i) const { return doc_.Keywords[i].Frequency; }

 private:
  const types::DocIndex& doc_;
  static thread_local std::vector<uint32_t> hashes_;
};

thread_local std::vector<uint32_t> DocIndexKeywords::hashes_;

// A document is written into a buffer the thread keeps, then copied at its
// exact size: one allocation per parked document.
thread_local std::string parkScratch;

}  // namespace

ParkedDoc::ParkedDoc(const types::DocIndex& doc, int indexType, ParkedTokens* tokens)
    : tokenLen_(doc.TokenLen),
      idSize_(static_cast<uint32_t>(doc.DocId.size())),
      numKeywords_(static_cast<uint32_t>(doc.Keywords.size())),
      indexType_(static_cast<int8_t>(indexType)) {
  if (indexType_ != types::kIndexLocations) {
    EncodeWithoutStarts(doc.DocId, DocIndexKeywords(doc), tokens);
    return;
  }
  std::string& scratch = parkScratch;
  scratch.clear();
  scratch.append(doc.DocId);
  for (const auto& k : doc.Keywords) {
    PutVarint(&scratch, tokens->Intern(k.Text));
    PutPayload(&scratch, k.Frequency, k.Starts);
  }
  Assign(scratch, tokens);
  DropIfLarge(&scratch);
}

ParkedDoc::ParkedDoc(const PackedDoc& doc, int indexType, ParkedTokens* tokens)
    : tokenLen_(doc.tokenLen()),
      idSize_(static_cast<uint32_t>(doc.id().size())),
      numKeywords_(static_cast<uint32_t>(doc.numKeywords())),
      indexType_(static_cast<int8_t>(indexType)) {
  if (indexType_ != types::kIndexLocations) {
    EncodeWithoutStarts(doc.id(), doc, tokens);
    return;
  }
  const types::Locations none;
  std::string& scratch = parkScratch;
  scratch.clear();
  scratch.append(doc.id());
  for (size_t i = 0; i < doc.numKeywords(); ++i) {
    PutVarint(&scratch, tokens->Intern(doc.text(i), doc.hash(i)));
    PutPayload(&scratch, doc.frequency(i), none);
  }
  Assign(scratch, tokens);
  DropIfLarge(&scratch);
}

template <typename Keywords>
void ParkedDoc::EncodeWithoutStarts(std::string_view id, const Keywords& doc, ParkedTokens* tokens) {
  // Without start lists a keyword takes at most 5 bytes of token number and
  // 5 of frequency, so the bytes go straight into a buffer of that size.
  const bool frequencies = indexType_ == types::kIndexFrequencies;
  const size_t n = doc.numKeywords();
  std::string& scratch = parkScratch;
  scratch.resize(id.size() + 10 * n);
  char* p = scratch.data();
  std::memcpy(p, id.data(), id.size());
  p += id.size();
  // The token tables of all shards together outgrow the caches, so each
  // lookup is fetched ahead in three steps, kApart keywords apart.
  constexpr size_t kApart = 8;
  for (size_t i = 0; i < n + 3 * kApart; ++i) {
    if (i < n) tokens->Prefetch(doc.hash(i), 1);
    if (i >= kApart && i - kApart < n) tokens->Prefetch(doc.hash(i - kApart), 2);
    if (i >= 2 * kApart && i - 2 * kApart < n) tokens->Prefetch(doc.hash(i - 2 * kApart), 3);
    if (i < 3 * kApart) continue;
    const size_t k = i - 3 * kApart;
    p = EncodeVarint(p, tokens->Intern(doc.text(k), doc.hash(k)));
    if (frequencies) p = EncodeFloat(p, doc.frequency(k));
  }
  Assign(std::string_view(scratch.data(), static_cast<size_t>(p - scratch.data())), tokens);
  DropIfLarge(&scratch);
}

void ParkedDoc::PutPayload(std::string* out, float frequency, const types::Locations& starts) const {
  if (indexType_ == types::kIndexFrequencies) {
    PutFloat(out, frequency);
  } else if (indexType_ == types::kIndexLocations) {
    PutStarts(out, starts);
  }
}

void ParkedDoc::MoveTokens(const ParkedTokens& from, ParkedTokens* to) {
  std::string moved(id());
  ForEachKeyword([&](uint32_t token, float frequency, const types::Locations& starts) {
    PutVarint(&moved, to->Intern(from.Text(token)));
    PutPayload(&moved, frequency, starts);
  });
  Assign(moved, to);
}

void ParkedDoc::Assign(std::string_view bytes, ParkedTokens* tokens) {
  char* data = tokens->Allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  data_ = data;
  size_ = bytes.size();
}

const DocText& ParkedDoc::text() const {
  static_assert(sizeof(void*) != 8 || sizeof(ParkedDoc) == 40);
  static const DocText kNone;
  return text_ != nullptr ? *text_ : kNone;
}

}  // namespace vorl::core
