// Dictionary text as the compiler reads it: the words of a file in file
// order (duplicates kept), with the messages reading it logs for skipped
// lines.
//
//   DictWords words;
//   std::vector<DictLogRecord> log;
//   ParseDictText(content, &words, &log);   // then CompileDictImage(words, ...)
#ifndef VORL_SEGMENTER_DICT_TEXT_H_
#define VORL_SEGMENTER_DICT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Parses dictionary text (the format of SegmenterImpl::Read) into `words`,
// appending; skipped lines that Read logs are appended to `log`.
void ParseDictText(std::string_view content, DictWords* words, std::vector<DictLogRecord>* log);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DICT_TEXT_H_
