// The records of the segmenter: Text pieces, Tokens (dictionary words and
// stand-alone pieces), Segments (one word of a cut text) and SegmentList
// (the result of a cut, owning what its segments refer to).
#ifndef VORL_SEGMENTER_TOKEN_H_
#define VORL_SEGMENTER_TOKEN_H_

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::segmenter {

// One piece of a text: a run of letters and digits (ASCII capitals lowered)
// or one single other character, as cut by splitTextToWords. A piece is a
// view; whoever produced it says how long the bytes live.
using Text = std::string_view;

struct Token;

// A pointer stored as the distance from its own address, so that records
// holding it can be read in place from a file mapped at any address (the
// compiled dictionary). Copying re-aims the copy at the same target. Null
// is distance 0: nothing points at itself.
template <typename T>
class RelPtr {
 public:
  RelPtr() = default;
  RelPtr(T* p) { Set(p); }  // NOLINT: converts like a plain pointer
  RelPtr(const RelPtr& other) { Set(other.get()); }
  RelPtr& operator=(const RelPtr& other) {
    Set(other.get());
    return *this;
  }
  RelPtr& operator=(T* p) {
    Set(p);
    return *this;
  }

  T* get() const {
    // Unsigned: a damaged distance wraps instead of overflowing; the image
    // checks reject any target outside its section.
    return off_ == 0 ? nullptr
                     : reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(this) +
                                            static_cast<uintptr_t>(off_));
  }
  operator T*() const { return get(); }  // NOLINT
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  // The stored distance (for writers and checkers of the compiled form).
  int64_t offset() const { return off_; }

 private:
  void Set(T* p) {
    off_ = p == nullptr ? 0
                        : static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) -
                                               reinterpret_cast<uintptr_t>(this));
  }
  int64_t off_ = 0;
};

// The pieces of one word: its bytes, contiguous, cut at piece boundaries.
// Indexing and iterating give each piece as a Text.
class Pieces {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = segmenter::Text;
    using difference_type = ptrdiff_t;
    using pointer = void;
    using reference = segmenter::Text;
    Iterator() = default;
    Iterator(const Pieces* p, uint32_t i) : p_(p), i_(i) {}
    segmenter::Text operator*() const { return (*p_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const Pieces* p_ = nullptr;
    uint32_t i_ = 0;
  };

  Pieces() = default;
  // `count` pieces over bytes[0, byteLen); piece i ends at innerEnds[i] for
  // i < count - 1, the last at byteLen. innerEnds may be null for one piece.
  // The bytes and innerEnds must outlive every use of the pieces.
  Pieces(const char* bytes, uint32_t byteLen, const uint32_t* innerEnds, uint32_t count)
      : bytes_(bytes), ends_(innerEnds), size_(count), byte_len_(byteLen) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  segmenter::Text operator[](size_t i) const {
    const uint32_t from = i == 0 ? 0 : ends_[i - 1];
    const uint32_t to = i + 1 == size_ ? byte_len_ : ends_[i];
    return segmenter::Text(bytes_.get() + from, to - from);
  }
  segmenter::Text front() const { return (*this)[0]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }
  // All pieces back to back.
  std::string_view Bytes() const {
    return byte_len_ == 0 ? std::string_view() : std::string_view(bytes_.get(), byte_len_);
  }
  const uint32_t* InnerEnds() const { return ends_.get(); }

 private:
  RelPtr<const char> bytes_;
  RelPtr<const uint32_t> ends_;
  uint32_t size_ = 0;
  uint32_t byte_len_ = 0;
};

// A string held like RelPtr: readable in place at any address.
class RelString {
 public:
  RelString() = default;
  RelString(std::string_view s) : data_(s.data()), size_(static_cast<uint32_t>(s.size())) {}  // NOLINT
  operator std::string_view() const { return view(); }  // NOLINT
  std::string_view view() const {
    return size_ == 0 ? std::string_view() : std::string_view(data_.get(), size_);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  RelPtr<const char> data_;
  uint32_t size_ = 0;
};

// An array of T held like RelPtr.
template <typename T>
class RelSpan {
 public:
  RelSpan() = default;
  RelSpan(const T* data, size_t size) : data_(data), size_(static_cast<uint32_t>(size)) {}
  RelSpan(std::span<const T> s) : RelSpan(s.data(), s.size()) {}  // NOLINT
  operator std::span<const T>() const { return {begin(), size_}; }  // NOLINT
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return data_.get()[i]; }
  const T* begin() const { return size_ == 0 ? nullptr : data_.get(); }
  const T* end() const { return size_ == 0 ? nullptr : data_.get() + size_; }

 private:
  RelPtr<const T> data_;
  uint32_t size_ = 0;
};

// One word of a cut text. The offsets are byte offsets into the text that
// was cut; the segments of one cut follow each other without gaps.
struct Segment {
  // Not an aggregate on purpose: a user-provided default constructor lets
  // a cut size its result array without zero-filling each element first.
  Segment() {}  // NOLINT: not "= default", see above
  Segment(int64_t s, int64_t e, const segmenter::Token* t) : start(s), end(e), token(t) {}

  int64_t start = 0;
  int64_t end = 0;
  // A dictionary token, or a piece token owned by the same result (or, for
  // a dictionary word's sub-words, by the dictionary).
  RelPtr<const segmenter::Token> token;

  int64_t Start() const { return start; }
  int64_t End() const { return end; }
  const segmenter::Token& Token() const { return *token; }
};

// One dictionary word, or a piece token made by a cut for a piece that no
// one-piece dictionary word covers (frequency 1, distance 32, pos "x").
// Tokens are referred to by address; the storage that owns them (the
// Dictionary, or a SegmentList) never moves them. A token holds no plain
// pointers, so the compiled dictionary stores its tokens as they are.
struct Token {
  // The word cut into pieces.
  Pieces text;
  int64_t frequency = 0;
  // The cost in bits: log2(total frequency) - log2(frequency). 0 until the
  // dictionary's CalcToken.
  float distance = 0;
  // Part-of-speech tag; may be empty.
  RelString pos;
  // The word split into smaller words (set by CalcToken).
  RelSpan<Segment> segments;

  // Join of text.
  std::string Text() const;
  int64_t Frequency() const { return frequency; }
  std::string_view Pos() const { return pos; }
  std::span<const Segment> Segments() const { return segments; }
  // Number of bytes of all pieces.
  size_t ByteLen() const { return text.Bytes().size(); }
  // True exactly when the pieces concatenated equal `str`.
  bool Equals(std::string_view str) const { return text.Bytes() == str; }
};

// The pieces concatenated (no separator); "" for none.
std::string Join(std::span<const Text> text);
// The same for a word's pieces (a template only so that Join({}) stays the
// list overload).
template <typename P>
  requires std::same_as<P, Pieces>
std::string Join(const P& text) {
  return std::string(text.Bytes());
}
// Total length of the pieces in bytes.
size_t textSliceByteLen(std::span<const Text> text);
// The pieces concatenated; the same bytes as Join.
std::string textSliceToBytes(std::span<const Text> text);

// The result of a cut: its segments in text order, plus the piece tokens
// they refer to and the bytes those pieces view. Dictionary tokens referred
// to belong to the dictionary, which outlives every cut made with it.
// Movable (moving keeps every address); not copyable.
class SegmentList {
 public:
  SegmentList() = default;
  SegmentList(SegmentList&&) = default;
  SegmentList& operator=(SegmentList&&) = default;
  // Copying would leave the copy's segments pointing at this one's tokens.
  SegmentList(const SegmentList&) = delete;
  SegmentList& operator=(const SegmentList&) = delete;

  size_t size() const { return segs_.size(); }
  bool empty() const { return segs_.empty(); }
  const Segment& operator[](size_t i) const { return segs_[i]; }
  std::vector<Segment>::const_iterator begin() const { return segs_.begin(); }
  std::vector<Segment>::const_iterator end() const { return segs_.end(); }
  std::span<const Segment> span() const { return segs_; }
  operator std::span<const Segment>() const { return segs_; }

 private:
  friend class SegmenterImpl;
  std::vector<Segment> segs_;
  std::unique_ptr<char[]> bytes_;  // lowered copy of the text, when owned
  std::unique_ptr<segmenter::Token[]> pieces_;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_TOKEN_H_
