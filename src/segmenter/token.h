// The records of the segmenter: Text pieces, Tokens (dictionary words and
// stand-alone pieces), Segments (one word of a cut text) and SegmentList
// (the result of a cut, owning what its segments refer to).
#ifndef VORL_SEGMENTER_TOKEN_H_
#define VORL_SEGMENTER_TOKEN_H_

#include <cstddef>
#include <cstdint>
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

// One word of a cut text. The offsets are byte offsets into the text that
// was cut; the segments of one cut follow each other without gaps.
struct Segment {
  int64_t start = 0;
  int64_t end = 0;
  // A dictionary token, or a piece token owned by the same result (or, for
  // a dictionary word's sub-words, by the dictionary).
  const segmenter::Token* token = nullptr;

  int64_t Start() const { return start; }
  int64_t End() const { return end; }
  const segmenter::Token& Token() const { return *token; }
};

// One dictionary word, or a piece token made by a cut for a piece that no
// one-piece dictionary word covers (frequency 1, distance 32, pos "x").
// Tokens are referred to by address; the storage that owns them (the
// Dictionary, or a SegmentList) never moves them.
struct Token {
  // The word cut into pieces.
  std::span<const segmenter::Text> text;
  int64_t frequency = 0;
  // The cost in bits: log2(total frequency) - log2(frequency). 0 until the
  // dictionary's CalcToken.
  float distance = 0;
  // Part-of-speech tag; may be empty.
  std::string_view pos;
  // The word split into smaller words (set by CalcToken).
  std::span<const Segment> segments;

  // Join of text.
  std::string Text() const;
  int64_t Frequency() const { return frequency; }
  std::string_view Pos() const { return pos; }
  std::span<const Segment> Segments() const { return segments; }
  // Number of bytes of all pieces.
  size_t ByteLen() const;
  // True exactly when the pieces concatenated equal `str`.
  bool Equals(std::string_view str) const;
};

// The pieces concatenated (no separator); "" for none.
std::string Join(std::span<const Text> text);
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
  friend class Segmenter;
  struct PieceToken {
    Token token;
    segmenter::Text piece;
  };
  std::vector<Segment> segs_;
  std::unique_ptr<char[]> bytes_;  // lowered copy of the text, when owned
  std::unique_ptr<PieceToken[]> pieces_;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_TOKEN_H_
