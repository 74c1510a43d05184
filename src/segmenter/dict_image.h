// DictImage: a dictionary compiled into one flat block of bytes, read in
// place. The block holds the trie cells, the word costs, the tokens with
// their pieces, tags and sub-word segments, and the messages that reading
// the source text logged; every pointer in it is self-relative (RelPtr), so
// the same bytes serve from the heap or from a file mapped anywhere.
//
//   DictWords words;  ParseDictText(...) fills it from dictionary text
//   auto image = DictImage::Compile(words, /*calc=*/true, stamp);
//   image->WriteFile("dictionary.img");                  // the tool
//   auto mapped = DictImage::Open("dictionary.img", stamp, &why);  // later
//
// A file is used only when its header's stamp (size and hash of the source
// text, and the load settings) equals the stamp of the text the caller read,
// and its bytes pass Check: the version and record layout match this build,
// the hash of the file matches, and every cell, offset and length stays in
// bounds. Anything else is rejected with a reason; nothing is trusted
// without those checks.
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

#include "base/status.h"
#include "segmenter/token.h"
#include "segmenter/trie.h"

namespace vorl::segmenter {

// Words as read from dictionary text, in file order, before duplicates are
// dropped. Keys are the words' pieces (lowered) back to back.
struct DictWords {
  struct Word {
    uint32_t key_off = 0;  // in bytes
    uint32_t key_len = 0;
    uint32_t ends_off = 0;  // in ends: num_pieces - 1 inner piece ends
    uint32_t num_pieces = 0;
    uint32_t pos_off = 0;  // in bytes
    uint32_t pos_len = 0;
    int64_t frequency = 0;
  };
  std::string bytes;
  std::vector<uint32_t> ends;
  std::vector<Word> words;

  std::string_view Key(const Word& w) const { return std::string_view(bytes).substr(w.key_off, w.key_len); }
};

// A message that reading a dictionary file logs for a skipped line; kept in
// the image so that loading it logs exactly what reading the text did.
struct DictLogRecord {
  enum Kind : uint32_t { kEmptyLine = 0, kNoFrequency = 1 };
  uint32_t kind = kEmptyLine;
  uint32_t pad = 0;
  int64_t line = 0;
};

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

class DictImage {
 public:
  struct Header;
  ~DictImage();
  DictImage(const DictImage&) = delete;
  DictImage& operator=(const DictImage&) = delete;

  // Compiles `words`: drops later duplicates (the first occurrence wins),
  // builds the trie from the keys sorted once, and, when `calc`, computes
  // every word's distance and sub-words as CalcToken does (else distances
  // are 0 and there are no sub-words). `log` is stored for LogRecords.
  static std::shared_ptr<const DictImage> Compile(const DictWords& words, bool calc,
                                                  const DictStamp& stamp,
                                                  std::span<const DictLogRecord> log);

  // Maps the file at `path` read-only and shared, and checks it. Gives null
  // (and the reason in *why) when the file is missing, has another stamp
  // than `expect`, or fails Check.
  static std::shared_ptr<const DictImage> Open(const std::string& path, const DictStamp& expect,
                                               std::string* why);

  // A checked copy of `bytes` held in memory, or null (reason in *why) when
  // the bytes fail Check(..., verify_hash, ...).
  static std::shared_ptr<const DictImage> Copy(std::string_view bytes, bool verify_hash,
                                               std::string* why);

  // Checks `size` bytes at `data` as an image (see the file comment). With
  // verify_hash false the file hash is not compared, so that a fuzzer can
  // reach the structural checks. REQUIRES: data is 8-byte aligned.
  static bool Check(const void* data, size_t size, bool verify_hash, std::string* why);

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
  DictImage() = default;
  const Header& header() const { return *reinterpret_cast<const Header*>(data_); }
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

// Parses dictionary text (the format of Segmenter::Read) into `words`,
// appending; skipped lines that Read logs are appended to `log`.
void ParseDictText(std::string_view content, DictWords* words, std::vector<DictLogRecord>* log);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_IMAGE_H_
