// The public Segmenter: a handle that forwards to its SegmenterImpl.
#include "vorl/segmenter.h"

#include "segmenter/segmenter_impl.h"
#include "segmenter/segmenter_access.h"

namespace vorl::segmenter {

// Every Segmenter holds a non-null impl from construction on. The forwarding methods below
// dereference impl_ unchecked, so the copy and move members must keep it non-null.
Segmenter::Segmenter() : impl_(std::make_unique<SegmenterImpl>()) {}
Segmenter::~Segmenter() = default;
// Copies the impl. SegmenterImpl copies share its dictionary pointer, so both segmenters cut with
// the same dictionary.
Segmenter::Segmenter(const Segmenter& other) : impl_(std::make_unique<SegmenterImpl>(*other.impl_)) {}
Segmenter& Segmenter::operator=(const Segmenter& other) {
  // Assigns into the existing impl instead of replacing it, so impl_ keeps pointing at the same
  // object. The guard skips self-assignment.
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
// A moved-from segmenter keeps a fresh impl, so it stays usable (no words).
Segmenter::Segmenter(Segmenter&& other) noexcept : impl_(std::make_unique<SegmenterImpl>()) {
  // The swap leaves the fresh, empty impl in other, so other never holds null.
  impl_.swap(other.impl_);
}
Segmenter& Segmenter::operator=(Segmenter&& other) noexcept {
  // Move assignment swaps, so other takes this object's former impl and keeps it alive until other
  // is destroyed or reassigned.
  impl_.swap(other.impl_);
  return *this;
}

Status Segmenter::LoadDict(std::span<const std::string> files) { return impl_->LoadDict(files); }
Status Segmenter::Read(const std::string& file) { return impl_->Read(file); }
void Segmenter::CalcToken() { impl_->CalcToken(); }
void Segmenter::AddToken(std::string_view text, int64_t frequency, std::initializer_list<std::string_view> pos) {
  impl_->AddToken(text, frequency, pos);
}
void Segmenter::AddTokenForce(std::string_view text, int64_t frequency,
                              std::initializer_list<std::string_view> pos) {
  impl_->AddTokenForce(text, frequency, pos);
}
std::pair<int64_t, bool> Segmenter::Find(std::string_view word) const { return impl_->Find(word); }

std::vector<std::string> Segmenter::Slice(std::string_view text, std::initializer_list<bool> searchMode) const {
  return impl_->Slice(text, searchMode);
}
std::string Segmenter::String(std::string_view text, std::initializer_list<bool> searchMode) const {
  return impl_->String(text, searchMode);
}
std::vector<std::string> Segmenter::Cut(std::string_view text, std::initializer_list<bool> hmm) const {
  return impl_->Cut(text, hmm);
}
std::vector<std::string> Segmenter::CutSearch(std::string_view text, std::initializer_list<bool> hmm) const {
  return impl_->CutSearch(text, hmm);
}
std::vector<std::string> Segmenter::CutAll(std::string_view text) const { return impl_->CutAll(text); }

}  // namespace vorl::segmenter
