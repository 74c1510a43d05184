// compile_dict: writes the compiled image of a dictionary text file, which
// the segmenter maps instead of parsing the text when the text is unchanged.
//
//   compile_dict data/dict/dictionary.txt build/data/dictionary.img
//   compile_dict --check share/vorl/dict/dictionary.img
//
// The image records the size and hash of the text and the load settings it
// was made with (the defaults); exit status 1 on any error. --check reads a
// whole image and verifies both its hashes and that every word's key leads
// the trie to it (a load checks the header only, see
// doc/dictionary-image.md): status 0 when it is intact.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segmenter/dict_compiler.h"
#include "segmenter/dict_image.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string why;
    if (!in || vorl::segmenter::DictImage::Copy(buf.str(), /*full_check=*/true, &why) == nullptr) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], in ? why.c_str() : "cannot read");
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DICTIONARY.txt IMAGE\n       %s --check IMAGE\n", argv[0], argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::string content = buf.str();
  using namespace vorl::segmenter;
  DictWords words;
  std::vector<DictLogRecord> log;
  ParseDictText(content, &words, &log);
  std::string why;
  auto image = CompileDictImage(words, /*calc=*/true, StampOf(content), log, &why);
  if (image == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], why.c_str());
    return 1;
  }
  vorl::Status s = image->WriteFile(argv[2]);
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], s.message().c_str());
    return 1;
  }
  return 0;
}
