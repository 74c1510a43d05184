// A program outside the tree that uses the installed segmenter alone: loads
// the installed dictionary and prints the dictionary cut of a sentence, the
// words separated by "/".
#include <cstdio>
#include <string>

#include <vorl/segmenter.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DICTIONARY\n", argv[0]);
    return 2;
  }
  vorl::segmenter::Segmenter segmenter;
  if (!segmenter.LoadDict({std::string(argv[1])}).ok()) return 1;
  std::string line;
  for (const std::string& word : segmenter.Cut("下周提交项目预算")) line += (line.empty() ? "" : "/") + word;
  std::printf("%s\n", line.c_str());
  return 0;
}
