// Mind-map exports of any content: the scanner reads the file line by line,
// finds the sheet lines and cuts their fields; none of it may crash.
#include <cstdint>
#include <sstream>

#include "console/scanner.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorl::fuzz::MemoryFile* const file = new vorl::fuzz::MemoryFile();
  file->Fill(data, size);
  std::ostringstream out;
  vorl::console::Scanner scanner(0, &out, [](const vorl::console::Item&) {});
  scanner.readFile(file->path());
  return 0;
}
