// SegmenterImpl: cuts UTF-8 text into words with a dictionary.
//
//   vorl::segmenter::SegmenterImpl seg;
//   vorl::Status s = seg.LoadDict({"dictionary.txt"});   // once
//   SegmentList words = seg.internalSegment(text, /*searchMode=*/false);
//   for (const Segment& w : words) Use(w.Token().Text(), w.Start());
//
// The text is first cut into pieces (splitTextToWords: runs of letters and
// digits with ASCII capitals lowered, and single other characters), then
// into the dictionary words and stand-alone pieces of least summed cost.
//
// Thread safety: LoadDict, Read, CalcToken, AddToken and AddTokenForce
// change the dictionary and need external synchronization. Everything else
// only reads, and any number of threads may cut with one SegmenterImpl (or with
// copies of it, which share the dictionary) at the same time.
#ifndef VORL_SEGMENTER_SEGMENTER_IMPL_H_
#define VORL_SEGMENTER_SEGMENTER_IMPL_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorl/status.h"
#include "segmenter/dictionary.h"
#include "segmenter/hmm/prob_emit.h"
#include "segmenter/token.h"
#include "segmenter/utils.h"

namespace vorl::segmenter {

class DictImage;

// Process-wide settings read by SegmenterImpl::Read.
// Lines whose frequency is below this are dropped. Default: 2.
inline int MinTokenFreq = 2;
// Whether a line holding only a word is loaded (with frequency 2).
// Default: false.
inline bool LoadNoFreq = false;

// The data folder the build ships (holding dict/dictionary.txt), cleaned,
// without a trailing separator.
std::string dictDir();

// Turns a dictionary argument into file paths. "en" alone: none; "zh"
// alone: dictDir/dict/dictionary.txt; "jp" alone: dictDir/dict/jp/dict.txt.
// Otherwise the comma-separated pieces in order: "zh" and "jp" as above,
// "en", "ti" and empty pieces nothing, any other piece as a path; this case
// logs the list.
std::vector<std::string> DictPaths(std::string_view dictDir, std::string_view filePath);

// ASCII capitals lowered; every other byte unchanged.
std::string toLower(std::string_view bytes);

// Cuts `text` into pieces. Writes the lowered copy of `text` to *lowered and
// the pieces, viewing *lowered, to *pieces (cleared first). The pieces are
// valid while *lowered is neither changed nor destroyed nor moved.
void splitTextToWords(std::string_view text, std::string* lowered, std::vector<Text>* pieces);
// Cuts `lowered`, whose ASCII capitals are already lowered, into pieces that
// view it. REQUIRES: no byte of `lowered` is in 'A'..'Z'.
void splitLoweredText(std::string_view lowered, std::vector<Text>* pieces);

// What a cut leaves behind so that the cut of a longer text beginning with
// the same bytes can go on from its end instead of starting over (see
// SegmenterImpl::CutEnds). Belongs to one thread at a time.
class CutMemo {
 public:
  CutMemo() = default;
  // Forgets the last cut.
  void Clear();
  // How many pieces the last CutEnds took over from the cut before it (0
  // when it cut the whole text).
  size_t ReusedPieces() const { return reused_; }
  // The last text cut, ASCII capitals lowered: the bytes the segments span.
  std::string_view Lowered() const { return lowered_; }

 private:
  friend class SegmenterImpl;
  const segmenter::Dictionary* dict_ = nullptr;  // the cut's dictionary
  std::string text_;                             // the text last cut
  std::string lowered_;                          // the same, ASCII capitals lowered
  std::vector<int64_t> pieceEnds_;               // end offset of each piece
  std::vector<int64_t> ends_;                    // end offset of each segment
  float lastDistance_ = 0;                       // minDistance of the last piece
  bool searchMode_ = false;                      // the mode of that cut
  bool extendable_ = false;  // the text ends in a whole non-alphanumeric character
  size_t reused_ = 0;
};

// One entry of the route table of the route cut.
struct Route {
  double frequency = 0;  // best summed log-probability from here to the end
  int index = 0;         // inclusive end of the first word of that cut
};

class SegmenterImpl {
 public:
  SegmenterImpl() = default;
  // Copies share the dictionary.
  SegmenterImpl(const SegmenterImpl&) = default;
  SegmenterImpl& operator=(const SegmenterImpl&) = default;

  // ---- Dictionary (dict_util.cc, segmenter.cc) ----

  // Replaces the dictionary by a new one read from files[0] (further
  // elements are ignored) as DictPaths resolves it, or from the shipped
  // dictionary when `files` is empty. Then computes every word's cost and
  // sub-words and logs "Zem dictionary loaded finished.". At the first file
  // that cannot be read, returns its error at once: words of earlier files
  // stay, without costs.
  Status LoadDict(std::span<const std::string> files = {});
  Status LoadDict(std::initializer_list<std::string> files) {
    return LoadDict(std::span<const std::string>(files.begin(), files.size()));
  }

  // Adds the words of one dictionary file ("word freq [pos]" per line).
  // Malformed lines are skipped (some with a log line); fails only when the
  // file cannot be opened or read. REQUIRES: LoadDict ran.
  Status Read(const std::string& file);

  // Replaces the dictionary by the compiled `image` (see dict_image.h),
  // read in place; logs nothing. REQUIRES: image passed DictImage's checks.
  void UseDictImage(std::shared_ptr<const DictImage> image);

  // Recomputes every word's distance and segments.
  void CalcToken();

  // Adds one word (first pos element or empty tag) with distance 0 and no
  // segments; a word already present is left as it is. REQUIRES: LoadDict ran.
  void AddToken(std::string_view text, int64_t frequency,
                std::initializer_list<std::string_view> pos = {});
  // AddToken, then CalcToken over the whole dictionary.
  void AddTokenForce(std::string_view text, int64_t frequency,
                     std::initializer_list<std::string_view> pos = {});

  // The dictionary; null before LoadDict.
  segmenter::Dictionary* Dictionary() const { return dict.get(); }

  // Dictionary::Find of the bytes of `word`; (0, false) without dictionary.
  std::pair<int64_t, bool> Find(std::string_view word) const;

  // ---- Dictionary cut (seg.cc) ----

  // The cheapest cut of `text`. In search mode the whole text is never taken
  // as one word, and a text of one piece gives no segments. Piece tokens of
  // the result view the bytes of `text`, which must outlive the result.
  // No dictionary: no segments.
  SegmentList segmentWords(std::span<const Text> text, bool searchMode) const;

  // splitTextToWords + segmentWords. The result owns a lowered copy of
  // `bytes`, so it does not depend on `bytes` afterwards.
  SegmentList internalSegment(std::string_view bytes, bool searchMode) const;
  // internalSegment(bytes, false).
  SegmentList Segment(std::string_view bytes) const;
  // internalSegment with the first flag (false without one).
  SegmentList ModeSegment(std::string_view bytes, std::initializer_list<bool> searchMode = {}) const;

  // The end offsets of the segments of internalSegment(bytes, searchMode),
  // valid until *memo is used again. When *memo holds the cut of a text
  // that `bytes` extends, that text ends in a whole character which is not a
  // letter or digit, and no dictionary word found in `bytes` spans its end,
  // the cut goes on from the memo over the added bytes only; the result is
  // the same as a whole cut (the costs are summed in the same order). Leaves
  // the cut of `bytes` in *memo. Search mode always cuts the whole text.
  std::span<const int64_t> CutEnds(std::string_view bytes, bool searchMode, CutMemo* memo) const;

  // ---- Route-cut entry points, implemented in dag.cc ----
  // Only the first flag of a flag list counts; an empty list means off.

  std::vector<std::string> Cut(std::string_view str, std::initializer_list<bool> hmm = {}) const;
  std::vector<std::string> CutSearch(std::string_view str,
                                     std::initializer_list<bool> hmm = {}) const;
  std::vector<std::string> CutAll(std::string_view str) const;
  // ToSlice / ToString of ModeSegment(bytes, searchMode).
  std::vector<std::string> Slice(std::string_view bytes,
                                 std::initializer_list<bool> searchMode = {}) const;
  std::string String(std::string_view bytes, std::initializer_list<bool> searchMode = {}) const;

  // Word graph: for each start k, the inclusive ends of dictionary words
  // starting at k, ascending; [k] when there is none.
  std::vector<std::vector<int>> getDag(std::span<const char32_t> runes) const;
  // Route table for positions 0..n.
  std::vector<Route> calc(std::span<const char32_t> runes) const;
  std::vector<std::string> cutDAG(std::string_view str) const;
  std::vector<std::string> hmm(std::string_view bufString, std::span<const char32_t> buf) const;
  std::vector<std::string> cutAll(std::string_view str) const;
  std::vector<std::string> cutForSearch(std::string_view str,
                                        std::initializer_list<bool> hmm = {}) const;
  // The HMM cut of a run of characters.
  std::vector<std::string> HMMCut(std::string_view str) const;
  // Replaces the process-wide HMM model that every segmenter shares: with
  // fewer than four tables the built-in ones, else tables 0..3 as the
  // emission tables of B, E, M and S. Safe while other threads cut.
  static void LoadModel(const std::vector<vorl::hmm::ProbMap>& prob = {});
  // LoadModel(prob), then HMMCut(str).
  static std::vector<std::string> HMMCutMod(std::string_view str,
                                            const std::vector<vorl::hmm::ProbMap>& prob = {});

 private:
  std::shared_ptr<segmenter::Dictionary> dict;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_SEGMENTER_IMPL_H_
