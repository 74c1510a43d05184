// The shipped dictionary: its build-made image against its text, on every
// word and on a large random sample of text in both modes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dict_image_util.h"

namespace vorl::segmenter {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;

TEST(DictImage, ShippedImageMatchesTheTextOnARandomSample) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("vorl_img_" + std::to_string(::getpid()));
  fs::create_directories(dir / "text");
  fs::create_directories(dir / "image");
  fs::copy_file(VORL_DICTIONARY_FILE, dir / "text/dictionary.txt", fs::copy_options::overwrite_existing);
  fs::copy_file(VORL_DICTIONARY_FILE, dir / "image/dictionary.txt", fs::copy_options::overwrite_existing);
  fs::copy_file(VORL_DICTIONARY_IMAGE, dir / "image/dictionary.img", fs::copy_options::overwrite_existing);
  SegmenterImpl text;
  const std::vector<std::string> textLog = Load(&text, (dir / "text/dictionary.txt").string());
  SegmenterImpl image;
  const std::vector<std::string> imageLog = Load(&image, (dir / "image/dictionary.txt").string());
  ASSERT_TRUE(image.Dictionary()->IsMapped());
  ASSERT_FALSE(text.Dictionary()->IsMapped());
  ASSERT_EQ(textLog.size(), imageLog.size());
  EXPECT_EQ(Describe(image), Describe(text));
  // And what adding the words one by one and cutting each gives.
  EXPECT_EQ(Describe(text), DescribeWordByWord((dir / "text/dictionary.txt").string()));

  // Text made of dictionary words, their characters, ASCII, blanks,
  // punctuation and invalid bytes, cut in chunks.
  const Dictionary& d = *text.Dictionary();
  std::mt19937 rng(20261215);
  const char* const kOther[] = {" ", "，", "。", "abc", "Hello", "2019", "\xFF", "\xE4\xB8", "\n", "カ"};
  for (int chunk = 0; chunk < 300; ++chunk) {
    std::string t;
    while (t.size() < 700) {
      const uint32_t r = rng() % 10;
      if (r < 6) {
        t += d.TokenAt(rng() % d.NumTokens()).Text();
      } else if (r < 8) {
        const std::string w = d.TokenAt(rng() % d.NumTokens()).Text();
        t += w.substr(0, std::min<size_t>(w.size(), 3));
      } else {
        t += kOther[rng() % std::size(kOther)];
      }
    }
    ASSERT_EQ(Cuts(image, t), Cuts(text, t)) << t;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorl::segmenter
