// Segmenter: cuts UTF-8 text into words with a dictionary.
//
//   vorl::segmenter::Segmenter seg;
//   vorl::Status s = seg.LoadDict({"dictionary.txt"});   // once
//   for (const std::string& word : seg.Cut("下周提交项目预算")) Use(word);
//
// The text is first cut into pieces (runs of letters and digits with ASCII
// capitals lowered, and single other characters), then into the dictionary
// words and stand-alone pieces of least summed cost.
//
// Thread safety: LoadDict, Read, CalcToken, AddToken and AddTokenForce
// change the dictionary and need external synchronization. Everything else
// only reads, and any number of threads may cut with one Segmenter (or with
// copies of it, which share the dictionary) at the same time.
#ifndef VORL_SEGMENTER_H_
#define VORL_SEGMENTER_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorl/status.h"

namespace vorl::segmenter {

class SegmenterImpl;
struct SegmenterAccess;

class Segmenter {
 public:
  // A segmenter without a dictionary: every cut gives no words.
  Segmenter();
  ~Segmenter();
  // Copies share the dictionary; LoadDict on one copy replaces only its own.
  Segmenter(const Segmenter& other);
  Segmenter& operator=(const Segmenter& other);
  Segmenter(Segmenter&& other) noexcept;
  Segmenter& operator=(Segmenter&& other) noexcept;

  // Replaces the dictionary by a new one read from files[0] (further
  // elements are ignored), or from the installed dictionary when `files` is
  // empty or names "zh". A file path is read as given. Then computes every
  // word's cost and sub-words. Returns NotFound or IOError when the file
  // cannot be read (the dictionary is then empty).
  Status LoadDict(std::span<const std::string> files = {});
  Status LoadDict(std::initializer_list<std::string> files) {
    return LoadDict(std::span<const std::string>(files.begin(), files.size()));
  }

  // Adds the words of one more dictionary file ("word freq [pos]" per line).
  // Malformed lines are skipped; fails only when the file cannot be opened
  // or read. REQUIRES: LoadDict ran.
  Status Read(const std::string& file);
  // Recomputes every word's cost and sub-words (after Read or AddToken).
  void CalcToken();
  // Adds one word with the given frequency and optional part-of-speech tag;
  // a word already present is left as it is. REQUIRES: LoadDict ran.
  void AddToken(std::string_view text, int64_t frequency, std::initializer_list<std::string_view> pos = {});
  // AddToken, then CalcToken over the whole dictionary.
  void AddTokenForce(std::string_view text, int64_t frequency,
                     std::initializer_list<std::string_view> pos = {});
  // The frequency of `word` and whether it is a dictionary word; (0, false)
  // without dictionary.
  std::pair<int64_t, bool> Find(std::string_view word) const;

  // ---- Cuts. Only the first flag of a flag list counts; none means off.

  // The dictionary cut of `text`; with `searchMode` the finer cut, which
  // never takes the whole text as one word. ASCII capitals are lowered.
  std::vector<std::string> Slice(std::string_view text, std::initializer_list<bool> searchMode = {}) const;
  // The cut as one text (the words of Slice joined; see the manual).
  std::string String(std::string_view text, std::initializer_list<bool> searchMode = {}) const;
  // The query cut: Slice(text); with `hmm`, the route cut over the word
  // graph, whose runs of characters outside the dictionary are cut by the
  // hidden Markov model.
  std::vector<std::string> Cut(std::string_view text, std::initializer_list<bool> hmm = {}) const;
  // The search cut: Slice(text, {true}); with `hmm`, each word of Cut
  // preceded by the dictionary words of two and three characters inside it.
  std::vector<std::string> CutSearch(std::string_view text, std::initializer_list<bool> hmm = {}) const;
  // Every dictionary word found in `text`, in order of position.
  std::vector<std::string> CutAll(std::string_view text) const;

 private:
  friend struct SegmenterAccess;  // the library's own sources
  std::unique_ptr<SegmenterImpl> impl_;
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_H_
