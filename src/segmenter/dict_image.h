// DictImage: a dictionary compiled into one flat block of bytes, read in
// place: the trie cells, each word's cost, and one compact record per word
// (frequency, key, pieces, tag and sub-words as small integers), plus the
// messages reading the source text logged. The layout is in
// dict_image_format.h and doc/dictionary-image.md.
//
//   DictWords words;  ParseDictText(...) fills it from dictionary text
//   auto image = CompileDictImage(words, /*calc=*/true, stamp, log);
//   image->WriteFile("dictionary.img");                  // the tool
//   auto mapped = DictImage::Open("dictionary.img", stamp, &why);  // later
//
// A file is used only when its header names this format, its header hash
// matches, the section sizes add up to the file's size and its stamp (size
// and hash of the source text, and the load settings) equals the stamp of
// the text the caller read. The body is not read at opening: every offset a
// reader follows in it (a trie child, a word number, a record's fields, a
// sub-word's word) is checked against its section when followed, so a
// damaged body gives wrong words at worst, never a read outside the image.
// The body hash, and that every word's key leads the trie to that word, are
// checked by Copy(..., true) and the compile tool's check.
//
// Thread safety: immutable once built or opened; any number of threads may
// read one image.
#ifndef VORL_SEGMENTER_DICT_IMAGE_H_
#define VORL_SEGMENTER_DICT_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorl/status.h"
#include "segmenter/dict_image_format.h"
#include "segmenter/dict_text.h"
#include "segmenter/token.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

// What an image was compiled from; an image serves only a load whose stamp
// is equal.
struct DictStamp {
  uint64_t text_size = 0;
  uint64_t text_hash = 0;
  int64_t min_token_freq = 0;
  uint32_t load_no_freq = 0;
  bool operator==(const DictStamp&) const = default;
};
// The stamp of dictionary text `content` under the current load settings.
DictStamp StampOf(std::string_view content);
// The same for the text read from `fd` (from its current offset to its
// end) in chunks, so none of it stays in memory; false with the errno in
// *err on a read error.
bool StampOfFile(int fd, DictStamp* stamp, int* err);

// Where the image of the dictionary file `text_path` is looked for: the
// same path with ".txt" replaced by ".img" (or ".img" appended).
std::string ImagePathFor(const std::string& text_path);

struct DictImageHeader;

class DictImage {
 public:
  ~DictImage();
  DictImage(const DictImage&) = delete;
  DictImage& operator=(const DictImage&) = delete;

  // Maps the file at `path` read-only and shared, and checks its header
  // (CheckDictImage without the body hash). Gives null (and the reason in
  // *why) when the file is missing, has another stamp than `expect`, or
  // fails the check.
  static std::shared_ptr<const DictImage> Open(const std::string& path, const DictStamp& expect,
                                               std::string* why);

  // The stamp in the header of the image file at `path`, read without
  // mapping it; false when the file cannot be read or is no image of this
  // format.
  static bool ReadStamp(const std::string& path, DictStamp* stamp);

  // A checked copy of `bytes` held in memory, or null (reason in *why) when
  // the bytes fail CheckDictImage: its header fields only, or, with
  // `full_check`, both hashes and CheckWords.
  static std::shared_ptr<const DictImage> Copy(std::string_view bytes, bool full_check,
                                               std::string* why);

  // True when every word's record decodes, its key leads the trie to that
  // word, each node on the way promises no more bytes to a word below than
  // the key has left, and no other cell holds a word. Else false with the
  // reason in *why. Reads the whole trie and every record.
  bool CheckWords(std::string* why) const;

  // Writes the image to `path` with its hashes filled in (through a
  // temporary file and a rename, so a process that maps the old file keeps
  // reading consistent bytes).
  Status WriteFile(const std::string& path) const;

  DictStamp Stamp() const;
  bool HasCosts() const;
  // The trie; its values are word numbers below NumTokens().
  TrieView Trie() const;
  // Each word's cost, by word number.
  const float* Distances() const;
  size_t NumTokens() const;
  int MaxTokenLen() const;
  int64_t TotalFrequency() const;
  std::span<const DictLogRecord> LogRecords() const;

  // One word's record, decoded. The views point into the image.
  struct Word {
    int64_t frequency = 0;
    std::string_view key;
    uint32_t num_pieces = 0;
    const uint32_t* inner_ends = nullptr;  // num_pieces - 1 of them, or null
    std::string_view tag;
    uint32_t num_subs = 0;
    const unsigned char* subs = nullptr;  // for NextSubWord
    const unsigned char* subs_end = nullptr;
  };
  // One sub-word: pieces [first, first + count) of its word, and the word
  // it is (ref - 1), or a lone piece (ref 0, count 1).
  struct SubWordRef {
    uint32_t ref = 0;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  // Decodes word `i`; false (and *w unusable) when i is out of range or its
  // record does not hold together: a field runs past the section, the
  // pieces are not strictly inside the key, or a tag is unknown.
  bool GetWord(size_t i, Word* w) const;
  // The next sub-word of `w` from *p (start at w.subs); false when the
  // record is damaged: a number runs past it, the word is no other word of
  // the image, or the pieces are not inside the word.
  bool NextSubWord(const Word& w, size_t self, const unsigned char** p, SubWordRef* s) const;
  // Word i's frequency (0 for a damaged record), without decoding the rest.
  int64_t Frequency(size_t i) const;

  // Bytes of the whole image, header included.
  size_t SizeBytes() const { return size_; }
  // True for an image mapped from a file.
  bool IsMapped() const { return map_ != nullptr; }

 private:
  friend std::shared_ptr<const DictImage> CompileDictImage(const DictWords&, bool, const DictStamp&,
                                                           std::span<const DictLogRecord>,
                                                           std::string*);
  DictImage() = default;
  const DictImageHeader& header() const { return *reinterpret_cast<const DictImageHeader*>(data_); }
  template <typename T>
  const T* At(uint64_t offset) const {
    return reinterpret_cast<const T*>(data_ + offset);
  }

  const char* data_ = nullptr;
  size_t size_ = 0;
  Layout layout_ = {};  // of the checked header, worked out once
  void* heap_ = nullptr;  // a checked copy (malloc), or
  void* anon_ = nullptr;  // compiled in memory (anonymous mapping), or
  void* map_ = nullptr;   // mapped from a file
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_IMAGE_H_
