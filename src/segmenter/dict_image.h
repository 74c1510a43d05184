// DictImage: a dictionary compiled into one flat block of bytes, read in
// place. The block holds the trie cells, the word costs, the tokens with
// their pieces, tags and sub-word segments, and the messages that reading
// the source text logged; every pointer in it is self-relative (RelPtr), so
// the same bytes serve from the heap or from a file mapped anywhere.
//
//   DictWords words;  ParseDictText(...) fills it from dictionary text
//   auto image = CompileDictImage(words, /*calc=*/true, stamp, log);
//   image->WriteFile("dictionary.img");                  // the tool
//   auto mapped = DictImage::Open("dictionary.img", stamp, &why);  // later
//
// A file is used only when its header's stamp (size and hash of the source
// text, and the load settings) equals the stamp of the text the caller read,
// and its bytes pass CheckDictImage: the version and record layout match
// this build, the hash of the file matches, and every cell, offset and
// length stays in bounds. Anything else is rejected with a reason; nothing
// is trusted without those checks.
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

// Where the image of the dictionary file `text_path` is looked for: the
// same path with ".txt" replaced by ".img" (or ".img" appended).
std::string ImagePathFor(const std::string& text_path);

struct DictImageHeader;

class DictImage {
 public:
  ~DictImage();
  DictImage(const DictImage&) = delete;
  DictImage& operator=(const DictImage&) = delete;

  // Maps the file at `path` read-only and shared, and checks it. Gives null
  // (and the reason in *why) when the file is missing, has another stamp
  // than `expect`, or fails CheckDictImage.
  static std::shared_ptr<const DictImage> Open(const std::string& path, const DictStamp& expect,
                                               std::string* why);

  // A checked copy of `bytes` held in memory, or null (reason in *why) when
  // the bytes fail CheckDictImage(..., verify_hash, ...).
  static std::shared_ptr<const DictImage> Copy(std::string_view bytes, bool verify_hash,
                                               std::string* why);

  // Writes the image to `path` (through a temporary file and a rename, so a
  // process that maps the old file keeps reading consistent bytes).
  Status WriteFile(const std::string& path) const;

  DictStamp Stamp() const;
  bool HasCosts() const;
  TrieView Trie() const;
  const float* Distances() const;
  const Token* Tokens() const;
  size_t NumTokens() const;
  int MaxTokenLen() const;
  int64_t TotalFrequency() const;
  std::span<const DictLogRecord> LogRecords() const;
  // Bytes of the whole image, header included.
  size_t SizeBytes() const { return size_; }
  // True for an image mapped from a file.
  bool IsMapped() const { return map_ != nullptr; }

 private:
  friend std::shared_ptr<const DictImage> CompileDictImage(const DictWords&, bool, const DictStamp&,
                                                           std::span<const DictLogRecord>);
  DictImage() = default;
  const DictImageHeader& header() const { return *reinterpret_cast<const DictImageHeader*>(data_); }
  template <typename T>
  const T* At(uint64_t offset) const {
    return reinterpret_cast<const T*>(data_ + offset);
  }

  const char* data_ = nullptr;
  size_t size_ = 0;
  void* heap_ = nullptr;  // a checked copy (malloc), or
  void* anon_ = nullptr;  // compiled in memory (anonymous mapping), or
  void* map_ = nullptr;   // mapped from a file
};

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_IMAGE_H_
