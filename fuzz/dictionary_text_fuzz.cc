// Dictionary text files of any shape: reading one must not crash, and the
// words read must be usable to cut text (the input itself is cut).
#include <cstdint>
#include <string_view>

#include "fuzz/memory_file.h"
#include "segmenter/segmenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorl::fuzz::MemoryFile* const file = new vorl::fuzz::MemoryFile();
  file->Fill(data, size);
  vorl::segmenter::Segmenter seg;
  if (!seg.Read(file->path()).ok()) return 0;
  seg.CalcToken();
  // Cutting long inputs costs time without reaching new code.
  const std::string_view text(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
  seg.Cut(text);
  seg.CutSearch(text);
  return 0;
}
