// Dictionary text files of any shape: reading one must not crash, the words
// read must be usable to cut text (the input itself is cut), and loading the
// file compiles exactly the dictionary that adding its words one by one and
// cutting each gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/memory_file.h"
#include "segmenter/dictionary.h"
#include "segmenter/segmenter_impl.h"

namespace {

using vorl::segmenter::Segment;
using vorl::segmenter::Token;

// Every word with its frequency, cost bits, tag and sub-words.
std::string Describe(const vorl::segmenter::Dictionary& d) {
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return std::to_string(u);
  };
  std::string out = std::to_string(d.NumTokens()) + " " + std::to_string(d.TotalFreq()) + " " +
                    std::to_string(d.MaxTokenLen()) + "\n";
  for (size_t i = 0; i < d.NumTokens(); ++i) {
    const Token& t = d.TokenAt(i);
    out += t.Text() + "|" + std::to_string(t.text.size()) + "|" + std::to_string(t.frequency) + "|" +
           bits(t.distance) + "|" + std::string(t.Pos());
    for (const Segment& s : t.segments) {
      out += " " + std::to_string(s.start) + "-" + std::to_string(s.end) + ":" + s.Token().Text() +
             "/" + std::string(s.Token().Pos()) + "/" + bits(s.Token().distance);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorl::fuzz::MemoryFile* const file = new vorl::fuzz::MemoryFile();
  file->Fill(data, size);
  vorl::segmenter::SegmenterImpl seg;
  if (!seg.Read(file->path()).ok()) return 0;
  seg.CalcToken();
  // Cutting long inputs costs time without reaching new code.
  const std::string_view text(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
  seg.Cut(text);
  seg.CutSearch(text);
  vorl::segmenter::SegmenterImpl loaded;
  if (loaded.LoadDict({file->path()}).ok() &&
      Describe(*loaded.Dictionary()) != Describe(*seg.Dictionary())) {
    std::abort();
  }
  return 0;
}
