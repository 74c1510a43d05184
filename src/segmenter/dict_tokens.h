// DictTokens: the Token records of a compiled dictionary, made from the
// image's compact word records the first time each is asked for. A load
// makes none; a cut that returns a word makes it (and the words its
// sub-words name, so that every Token reachable from a made one is made).
// Tokens stay at fixed addresses for the object's life: each has its slot
// in one reserved range, whose pages take memory only once written.
//
// Thread safety: At may be called from any number of threads; making a
// token takes a mutex, reading a made one only an acquire load.
#ifndef VORL_SEGMENTER_DICT_TOKENS_H_
#define VORL_SEGMENTER_DICT_TOKENS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "segmenter/arena.h"
#include "segmenter/token.h"

namespace vorl::segmenter {

class DictImage;

class DictTokens {
 public:
  // Tokens of the words of `image`, which the object keeps.
  explicit DictTokens(std::shared_ptr<const DictImage> image);
  ~DictTokens();
  // Tokens are referred to by address.
  DictTokens(const DictTokens&) = delete;
  DictTokens& operator=(const DictTokens&) = delete;

  // Word i's token. A record the image cannot decode gives an empty token
  // (no pieces, frequency 0, no sub-words). REQUIRES: i < size().
  const Token& At(size_t i) const {
    if (std::atomic_ref<uint8_t>(state_[i]).load(std::memory_order_acquire) != kMade) Make(i);
    return slots_[i];
  }
  size_t size() const { return size_; }
  // True when `t` is the slot of one of these words.
  bool Holds(const Token* t) const { return t >= slots_ && t < slots_ + size_; }
  size_t IndexOf(const Token* t) const { return static_cast<size_t>(t - slots_); }

 private:
  enum : uint8_t { kNone = 0, kQueued = 1, kMade = 2 };
  // Makes word i and every word reachable from it through sub-words.
  void Make(size_t i) const;
  // Fills word w's slot; queues the words its sub-words name.
  void Fill(size_t w) const;
  std::atomic_ref<uint8_t> State(size_t i) const { return std::atomic_ref<uint8_t>(state_[i]); }

  std::shared_ptr<const DictImage> image_;
  const float* dist_ = nullptr;
  size_t size_ = 0;
  Token* slots_ = nullptr;               // size_ slots, reserved
  uint8_t* state_ = nullptr;             // size_ states, reserved (zero); atomic_ref
  size_t reserved_ = 0;                  // bytes of the reservation

  // Written only under mu_.
  mutable std::mutex mu_;
  mutable Arena<Segment> segments_;
  mutable std::deque<Token> pieces_;  // lone-piece tokens of sub-words
  mutable std::vector<uint32_t> queued_, made_;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_TOKENS_H_
