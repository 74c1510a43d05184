// Helpers of the compiled-dictionary tests: loading both ways and printing
// everything observable of a dictionary and of cuts.
#ifndef VORL_TESTS_SEGMENTER_DICT_IMAGE_UTIL_H_
#define VORL_TESTS_SEGMENTER_DICT_IMAGE_UTIL_H_

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segmenter/dict_compiler.h"
#include "segmenter/dict_image.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"
#include "test_util.h"

namespace vorl::segmenter::testing_util {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Compiles the dictionary text at `path` into its image, as the build's
// tool does.
inline void CompileImage(const std::string& path) {
  const std::string content = ReadBytes(path);
  DictWords words;
  std::vector<DictLogRecord> log;
  ParseDictText(content, &words, &log);
  ASSERT_TRUE(CompileDictImage(words, true, StampOf(content), log)->WriteFile(ImagePathFor(path)).ok());
}

// LoadDict of `path`; returns the log messages.
inline std::vector<std::string> Load(SegmenterImpl* seg, const std::string& path) {
  ::testing::internal::CaptureStderr();
  Status s = seg->LoadDict({path});
  std::vector<std::string> log = LogMessages(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(s.ok()) << s.message();
  return log;
}

inline std::string Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return std::to_string(u);
}

inline std::string TokenLine(const Token& t) {
  std::string out = t.Text() + "|" + std::to_string(t.text.size()) + "|" +
                    std::to_string(t.frequency) + "|" + Bits(t.distance) + "|" + std::string(t.Pos());
  for (const Segment& s : t.segments) {
    out += " " + std::to_string(s.start) + "-" + std::to_string(s.end) + ":" + s.Token().Text() +
           "/" + std::string(s.Token().Pos()) + "/" + std::to_string(s.Token().frequency) + "/" +
           Bits(s.Token().distance);
  }
  return out;
}

// Everything observable of a loaded dictionary, one line per word.
inline std::string Describe(const SegmenterImpl& seg) {
  const Dictionary& d = *seg.Dictionary();
  std::string out = std::to_string(d.NumTokens()) + " " + std::to_string(d.TotalFreq()) + " " +
                    std::to_string(d.MaxTokenLen()) + "\n";
  for (size_t i = 0; i < d.NumTokens(); ++i) {
    const Token& t = d.TokenAt(i);
    const auto [freq, found] = seg.Find(t.text.Bytes());
    out += TokenLine(t) + " find=" + std::to_string(freq) + (found ? "y" : "n");
    out += " str=" + tokenToString(t) + "\n";
  }
  return out;
}

// The cuts of `text` in both modes, with offsets and each word's token.
inline std::string Cuts(const SegmenterImpl& seg, const std::string& text) {
  std::string out;
  for (bool search : {false, true}) {
    const SegmentList segs = seg.internalSegment(text, search);
    for (const Segment& s : segs) out += "[" + TokenLine(s.Token()) + "@" + std::to_string(s.start) + "] ";
    out += "| " + ToString(segs, {search}) + "\n";
  }
  return out;
}

// The dictionary at `path` built the old way, word by word: Read adds each
// word and CalcToken cuts every word with the segmenter's own cut. What the
// loader compiles must describe the same.
inline std::string DescribeWordByWord(const std::string& path) {
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(seg.LoadDict({"en"}).ok());
  EXPECT_TRUE(seg.Read(path).ok());
  ::testing::internal::GetCapturedStderr();
  seg.CalcToken();
  // Any word added leaves the compiled form, so CalcToken cut them all.
  if (seg.Dictionary()->NumTokens() > 0) {
    EXPECT_FALSE(seg.Dictionary()->IsCompiled());
  }
  return Describe(seg);
}

}  // namespace vorl::segmenter::testing_util

#endif  // VORL_TESTS_SEGMENTER_DICT_IMAGE_UTIL_H_
