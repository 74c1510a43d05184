// Compiled dictionary images of any bytes. The hashes are left aside so
// that inputs pass the header checks into the readers, which check every
// offset they follow: the image either is refused or reads safely (words
// made on first use, sub-words, lookups, cuts, and adding a word to it).
#include <cstdint>
#include <string>
#include <string_view>

#include "segmenter/dict_image.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl::segmenter;
  std::string why;
  auto image = DictImage::Copy(std::string_view(reinterpret_cast<const char*>(data), size),
                               /*full_check=*/false, &why);
  if (image == nullptr) return 0;
  SegmenterImpl seg;
  seg.UseDictImage(image);
  const Dictionary& d = *seg.Dictionary();
  for (size_t i = 0; i < d.NumTokens() && i < 256; ++i) {
    const Token& t = d.TokenAt(i);
    tokenToString(t);
    tokenToSlice(t);
    seg.Find(t.text.Bytes());
    for (const Segment& s : t.segments) s.Token().Text();
  }
  for (std::string_view text : {"中华人民共和国的首都是北京", "Hello, 世界 2019! iPhone手机",
                                "デジカメとカメラ", "\xFF\xFE" "ab中国\xE4\xB8人"}) {
    for (bool search : {false, true}) ToString(seg.internalSegment(text, search), {search});
    seg.Cut(text);
    seg.CutSearch(text);
  }
  // Adding a word copies the image's words into growable storage.
  seg.AddToken("首都", 9, {"n"});
  ToString(seg.internalSegment("中华人民共和国的首都", true), {true});
  return 0;
}
