// The compiled dictionary image: loading it gives exactly what parsing the
// text gives, and an image that is stale, damaged or foreign is never used.
#include "base/program_dir.h"
#include "segmenter/dict_compiler.h"
#include "segmenter/dict_image.h"
#include "segmenter/dict_image_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "segmenter/data_dir.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"
#include "dict_image_util.h"
#include "test_util.h"

namespace vorl::segmenter {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;

struct DictCase {
  const char* name;
  const char* content;
};

const DictCase kDicts[] = {
    {"basic", "中国 100 ns\n中 5 n\n国 3 n\n"},
    {"rules", "词典 1 n\n词典 x n\n词典 7\n词 7 n\n词典 9 v\n\n \t\xE3\x80\x80\r\n孤词\n"
              "数字 +12 m extra fields\n汉语\xE3\x80\x80" "30\xC2\xA0nz\n最后 5"},
    {"unsorted", "国 3\n中国 100\n中 5\n中国 7\n人民 40\n中华人民共和国 90\n共和国 30\n"
                 "人民共和国 10\n共和 20\n中华 50\n华人 8\n"},
    {"sorted", "中 5 n\n中 9\n中华 50\n中国 100 ns\n中国 1\n人民 40\n共和 20\n共和国 30\n国 3 n\n"},
    {"kana", "カメラ 50 n\nデジカメ 40 n\nカメ 30\nデジ 20\nひらがな 9\n"},
    {"mixed", "Apple 10 n\niPhone手机 30 n\n手机 100 n\nhello 5\nÄb 4\n2019年 6\n"},
    {"bytes", "\xEF\xBB\xBF中国 5 n\r\n\xFF\xFE" "ab 3 n\r\n\xE4\xB8 4\n"},
    {"empty", ""},
};

const char* const kTexts[] = {
    "中华人民共和国的首都是北京",
    "Hello, 世界 2019! iPhone手机 Apple",
    "デジカメとカメラ、ひらがな",
    "\xFF\xFE" "ab中国\xE4\xB8人",
    "孤词数字汉语最后词典",
    "",
};

// Loads the text, then the image of the same text, and compares everything.
TEST(DictImage, LoadsExactlyWhatTheTextGives) {
  for (const DictCase& c : kDicts) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(std::string("img_") + c.name + ".txt", c.content);
    fs::remove(ImagePathFor(path));
    SegmenterImpl text;
    const std::vector<std::string> textLog = Load(&text, path);
    EXPECT_FALSE(text.Dictionary()->IsMapped());

    CompileImage(path);
    SegmenterImpl image;
    const std::vector<std::string> imageLog = Load(&image, path);
    EXPECT_TRUE(image.Dictionary()->IsMapped());

    EXPECT_EQ(imageLog, textLog);
    EXPECT_EQ(Describe(image), Describe(text));
    for (const char* t : kTexts) EXPECT_EQ(Cuts(image, t), Cuts(text, t)) << t;
    fs::remove(ImagePathFor(path));
  }
}

// Words added after loading an image join the copied words, which keep
// their costs and sub-words, as they do after loading the text.
TEST(DictImage, AddTokenAfterAnImageMatchesTheText) {
  const std::string path = WriteFile("img_add.txt", kDicts[2].content);
  fs::remove(ImagePathFor(path));
  SegmenterImpl text;
  Load(&text, path);
  CompileImage(path);
  SegmenterImpl image;
  Load(&image, path);
  ASSERT_TRUE(image.Dictionary()->IsMapped());
  for (SegmenterImpl* seg : {&text, &image}) {
    seg->AddToken("首都", 60, {"n"});
    seg->AddToken("中国", 1);  // present: ignored
  }
  EXPECT_FALSE(image.Dictionary()->IsCompiled());
  EXPECT_EQ(Describe(image), Describe(text));
  for (const char* t : kTexts) EXPECT_EQ(Cuts(image, t), Cuts(text, t)) << t;
  // Sub-words refer to the dictionary's own (copied) words.
  const Dictionary& d = *image.Dictionary();
  int dictionaryWords = 0;
  for (size_t i = 0; i < d.NumTokens(); ++i) {
    for (const Segment& s : d.TokenAt(i).segments) {
      const Token* same = nullptr;
      for (size_t k = 0; k < d.NumTokens(); ++k) {
        if (d.TokenAt(k).Equals(s.Token().text.Bytes())) same = &d.TokenAt(k);
      }
      if (same == nullptr) continue;  // a piece token
      EXPECT_EQ(&s.Token(), same);
      ++dictionaryWords;
    }
  }
  EXPECT_GT(dictionaryWords, 0);
  for (SegmenterImpl* seg : {&text, &image}) seg->CalcToken();
  EXPECT_EQ(Describe(image), Describe(text));
  fs::remove(ImagePathFor(path));
}

// Parsing cuts each word's key into the pieces splitLoweredText gives for
// it, whatever mix of well-formed, overlong, surrogate, cut-short, ASCII,
// two- and four-byte sequences the word holds.
TEST(DictImage, ParsedKeysAreThePiecesOfTheLoweredWord) {
  const char* const kUnits[] = {"中", "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xED\x9F\xBF", "\xED\xA0\x80",
                                "\xEF\xBF\xBD", "\xE4\xB8", "\xB8", "A", "b", "1", "é", "·",
                                "\xFF", "カ", "\xF0\x9F\x98\x80"};
  std::mt19937 rng(99);
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    const int units = 1 + static_cast<int>(rng() % 6);
    // Half the words are three-byte sequences only.
    const size_t pick = i % 2 == 0 ? 6 : std::size(kUnits);
    for (int u = 0; u < units; ++u) content += kUnits[rng() % pick];
    content += " 5\n";
  }
  DictWords words;
  std::vector<DictLogRecord> log;
  ParseDictText(content, &words, &log);
  ASSERT_EQ(words.words.size(), 3000u);
  std::vector<Text> expect;
  for (const DictWords::Word& w : words.words) {
    const std::string_view key = words.Key(w);
    splitLoweredText(key, &expect);
    const Pieces got(words.bytes.data() + w.key_off, w.key_len,
                     w.num_pieces > 1 ? words.ends.data() + w.ends_off : nullptr, w.num_pieces);
    ASSERT_EQ(got.size(), expect.size()) << key;
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(got[i], expect[i]) << key << " piece " << i;
  }
}

// Fields are split at runs of any white space, ASCII or not, and nowhere
// else: not at other characters that share a blank's lead byte, nor at
// invalid or cut-short bytes.
TEST(DictImage, FieldsSplitAtEveryKindOfBlankOnly) {
  const char* const kBlanks[] = {" ", "\t", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                                 "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                 "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const char* const kOther[] = {"中", "A", "z", "9", "\xC2\xA9", "\xC2", "\xE2\x80\x8B", "\xE2\x82\xAC",
                                "\xE3\x81\x82", "\xE3\x80", "\xE1\x9A", "\xFF", "\x1F", "é"};
  std::mt19937 rng(4242);
  auto run = [&rng](const auto& units, int most) {
    std::string out;
    const int count = 1 + static_cast<int>(rng() % static_cast<uint32_t>(most));
    for (int i = 0; i < count; ++i) out += units[rng() % std::size(units)];
    return out;
  };
  std::string content;
  std::vector<std::pair<std::string, std::string>> expect;  // key, tag
  for (int i = 0; i < 2000; ++i) {
    const std::string word = run(kOther, 5);
    const std::string tag = run(kOther, 3);
    if (rng() % 2 == 0) content += run(kBlanks, 2);
    // A last field past the third is ignored; the line ends in a blank or not.
    content += word + run(kBlanks, 3) + "7" + run(kBlanks, 3) + tag + run(kBlanks, 2) + run(kOther, 2);
    content += "\n";
    std::string key = word;
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    expect.emplace_back(key, tag);
  }
  DictWords words;
  std::vector<DictLogRecord> log;
  ParseDictText(content, &words, &log);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(words.words.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    const DictWords::Word& w = words.words[i];
    ASSERT_EQ(words.Key(w), expect[i].first) << "line " << i + 1;
    ASSERT_EQ(std::string_view(words.bytes).substr(w.pos_off, w.pos_len), expect[i].second) << "line " << i + 1;
  }
}

// A dictionary of random words over a few characters and letters, with
// few distinct frequencies so that cuts of equal cost are common.
std::string RandomDictionary(uint32_t seed, int lines) {
  const char* const kUnits[] = {"中", "国", "人", "民", "共", "和", "华", "大", "学", "生",
                                "カ", "メ", "ラ", "ひ", "a", "b", "1", "\xFF", "\xE4\xB8", "·"};
  std::mt19937 rng(seed);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const int units = 1 + static_cast<int>(rng() % 7);
    for (int u = 0; u < units; ++u) out += kUnits[rng() % std::size(kUnits)];
    out += " " + std::to_string(1 << (rng() % 4)) + "\n";
  }
  return out;
}

// The loader finds every word's cost and sub-words without cutting each
// word on its own; it must give what adding the words one by one and
// cutting each gives.
TEST(DictImage, CompiledSubWordsMatchTheWordByWordCut) {
  std::vector<std::pair<std::string, std::string>> dicts;
  for (const DictCase& c : kDicts) dicts.emplace_back(c.name, c.content);
  for (uint32_t seed : {1u, 2u, 3u}) dicts.emplace_back("random" + std::to_string(seed), RandomDictionary(seed, 3000));
  int subWords = 0;
  for (const auto& [name, content] : dicts) {
    SCOPED_TRACE(name);
    const std::string path = WriteFile("img_ref_" + name + ".txt", content);
    fs::remove(ImagePathFor(path));
    SegmenterImpl loaded;
    Load(&loaded, path);
    ASSERT_TRUE(loaded.Dictionary()->IsCompiled());
    EXPECT_EQ(Describe(loaded), DescribeWordByWord(path));
    for (size_t i = 0; i < loaded.Dictionary()->NumTokens(); ++i) {
      subWords += static_cast<int>(loaded.Dictionary()->TokenAt(i).segments.size());
    }
  }
  EXPECT_GT(subWords, 10000);
}

// Applies `damage` to a good image of `content` and loads: an image whose
// header, size or stamp is off is not used, and the load logs and gives
// exactly what the text gives. Damage inside the body is not looked for at
// a load (that would read every byte at each start): such an image is used
// and reads safely (the sanitizer builds run this), and the full check of
// the compile tool refuses it.
struct Damage {
  const char* name;
  bool body;  // inside the body: used at a load, refused by the full check
  std::function<void(std::string* image, const std::string& path)> apply;
};

TEST(DictImage, StaleDamagedOrForeignImagesFallBackToTheText) {
  const char* content = kDicts[2].content;
  const std::vector<Damage> damages = {
      {"truncated by one byte", false, [](std::string* b, auto&) { b->pop_back(); }},
      {"truncated to half", false, [](std::string* b, auto&) { b->resize(b->size() / 2); }},
      {"truncated to ten bytes", false, [](std::string* b, auto&) { b->resize(10); }},
      {"empty", false, [](std::string* b, auto&) { b->clear(); }},
      {"grown by eight bytes", false, [](std::string* b, auto&) { b->append(8, '\0'); }},
      {"magic", false, [](std::string* b, auto&) { (*b)[0] ^= 1; }},
      {"version", false, [](std::string* b, auto&) { (*b)[8] ^= 1; }},
      {"a count in the header", false, [](std::string* b, auto&) { (*b)[120] ^= 1; }},
      {"the stamp in the header", false, [](std::string* b, auto&) { (*b)[56] ^= 1; }},
      {"body byte flipped early", true, [](std::string* b, auto&) { (*b)[200] ^= 0x10; }},
      {"body byte flipped mid", true, [](std::string* b, auto&) { (*b)[b->size() / 2] ^= 1; }},
      {"last byte flipped", true, [](std::string* b, auto&) { b->back() ^= 0x80; }},
      {"foreign file", false, [](std::string* b, auto&) { *b = std::string(4096, 'x'); }},
      {"text edited", false, [](std::string*, const std::string& path) {
         std::ofstream(path, std::ios::app) << "首都 70 n\n";
       }},
      {"text replaced, same size", false, [](std::string*, const std::string& path) {
         std::string t = ReadBytes(path);
         t[0] = 'X';  // 国 -> X\xB8\xBD: other bytes, same length
         WriteBytes(path, t);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string path = WriteFile("img_damage.txt", content);
    CompileImage(path);
    const std::string good = ReadBytes(ImagePathFor(path));
    std::string bytes = good;
    damage.apply(&bytes, path);
    WriteBytes(ImagePathFor(path), bytes);

    SegmenterImpl image;
    const std::vector<std::string> log = Load(&image, path);
    std::string why;
    if (bytes != good) {
      EXPECT_EQ(DictImage::Copy(bytes, /*full_check=*/true, &why), nullptr);
    }
    if (damage.body) {
      EXPECT_TRUE(image.Dictionary()->IsMapped());
      Describe(image);
      for (const char* t : kTexts) Cuts(image, t);
      fs::remove(ImagePathFor(path));
      continue;
    }
    EXPECT_FALSE(image.Dictionary()->IsMapped());
    fs::remove(ImagePathFor(path));
    SegmenterImpl text;
    EXPECT_EQ(log, Load(&text, path));
    EXPECT_EQ(Describe(image), Describe(text));
  }
}

// The image records the load settings it was made with.
TEST(DictImage, OtherLoadSettingsIgnoreTheImage) {
  const std::string path = WriteFile("img_settings.txt", "中国 100\n中 1\n国 3\n孤词\n");
  CompileImage(path);
  const int oldMin = MinTokenFreq;
  MinTokenFreq = 1;
  SegmenterImpl withOne;
  Load(&withOne, path);
  MinTokenFreq = oldMin;
  EXPECT_FALSE(withOne.Dictionary()->IsMapped());
  EXPECT_EQ(withOne.Find("中"), std::make_pair(int64_t{2}, true));
  LoadNoFreq = true;
  SegmenterImpl noFreq;
  Load(&noFreq, path);
  LoadNoFreq = false;
  EXPECT_FALSE(noFreq.Dictionary()->IsMapped());
  EXPECT_EQ(noFreq.Find("孤词"), std::make_pair(int64_t{2}, true));
  SegmenterImpl defaults;
  Load(&defaults, path);
  EXPECT_TRUE(defaults.Dictionary()->IsMapped());
  EXPECT_EQ(defaults.Find("孤词"), std::make_pair(int64_t{0}, false));
  fs::remove(ImagePathFor(path));
}

// Every one-byte change of an image is either refused by the structural
// checks alone (the hash left aside) or reads safely: no access outside
// the image, no endless recursion (the sanitizer builds run this).
TEST(DictImage, StructuralChecksKeepEveryOneByteChangeSafe) {
  DictWords words;
  std::vector<DictLogRecord> log;
  const std::string content = std::string(kDicts[2].content) + "\n" + kDicts[3].content + kDicts[4].content;
  ParseDictText(content, &words, &log);
  const std::string path = WriteFile("img_flip.txt", "");
  ASSERT_TRUE(CompileDictImage(words, true, StampOf(content), log)->WriteFile(path).ok());
  const std::string good = ReadBytes(path);
  std::string why;
  ASSERT_NE(DictImage::Copy(good, true, &why), nullptr) << why;

  int refused = 0;
  int accepted = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (unsigned char x : {0x01, 0xFF}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(bytes[at] ^ x);
      // With the hash, no change passes.
      ASSERT_EQ(DictImage::Copy(bytes, true, &why), nullptr) << at;
      auto image = DictImage::Copy(bytes, false, &why);
      if (image == nullptr) {
        ++refused;
        continue;
      }
      ++accepted;
      SegmenterImpl seg;
      seg.UseDictImage(image);
      Describe(seg);
      Cuts(seg, kTexts[0]);
      Cuts(seg, kTexts[2]);
    }
  }
  // Both kinds occur: words' frequencies and costs are not structure.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
  std::remove(path.c_str());
}

// An image lies beside the text, beside the executable or in the data
// folder; whichever of them was made from identical text serves a text read
// from anywhere, and none made from other text does.
TEST(DictImage, AnImageOfIdenticalTextServesWhereverItLies) {
  const fs::path data = fs::path(::testing::TempDir()) / ("vorl_img_data_" + std::to_string(::getpid()));
  fs::create_directories(data / "dict");
  const char* old = std::getenv("VORL_DATA_DIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("VORL_DATA_DIR", data.c_str(), 1);
  const std::vector<std::string> places = ImagePlaces("/w/words.txt");
  ASSERT_EQ(places.size(), base::ProgramDir().empty() ? 2u : 3u);
  EXPECT_EQ(places.front(), "/w/words.img");
  EXPECT_EQ(places.back(), (data / "dict/dictionary.img").string());

  const std::string shipped = WriteFile("img_shipped.txt", kDicts[2].content);
  CompileImage(shipped);
  fs::rename(ImagePathFor(shipped), data / "dict/dictionary.img");
  const std::string copy = WriteFile("img_copy.txt", kDicts[2].content);
  const std::string other = WriteFile("img_other.txt", kDicts[3].content);
  fs::remove(ImagePathFor(copy));
  fs::remove(ImagePathFor(other));
  SegmenterImpl fromImage;
  const std::vector<std::string> imageLog = Load(&fromImage, copy);
  EXPECT_TRUE(fromImage.Dictionary()->IsMapped());
  SegmenterImpl fromOther;
  Load(&fromOther, other);
  EXPECT_FALSE(fromOther.Dictionary()->IsMapped());

  fs::remove_all(data);
  SegmenterImpl fromText;
  EXPECT_EQ(Load(&fromText, copy), imageLog);
  EXPECT_FALSE(fromText.Dictionary()->IsMapped());
  EXPECT_EQ(Describe(fromImage), Describe(fromText));
  for (const char* t : kTexts) EXPECT_EQ(Cuts(fromImage, t), Cuts(fromText, t)) << t;
  if (old != nullptr) {
    ::setenv("VORL_DATA_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("VORL_DATA_DIR");
  }
  for (const std::string& p : {shipped, copy, other}) fs::remove(p);
}

// The full check reads the trie against the words: cells that would lose
// a word, give it another's number, stop a walk short of it or hold a word
// no key names are found, although each passes the structural checks.
TEST(DictImage, FullCheckFindsCellsThatBetrayTheWords) {
  DictWords words;
  std::vector<DictLogRecord> log;
  const std::string content = kDicts[2].content;
  ParseDictText(content, &words, &log);
  std::string good;
  {
    const std::string path = WriteFile("img_cells.txt", "");
    ASSERT_TRUE(CompileDictImage(words, true, StampOf(content), log)->WriteFile(path).ok());
    good = ReadBytes(path);
    fs::remove(path);
  }
  std::string why;
  auto image = DictImage::Copy(good, true, &why);
  ASSERT_NE(image, nullptr) << why;
  const TrieView trie = image->Trie();
  const int32_t zhongguo = trie.Walk(TrieView::kRoot, "中国");
  const int32_t zhong = trie.Walk(TrieView::kRoot, "中");
  ASSERT_NE(trie.ValueAt(zhongguo), TrieView::kNoValue);
  ASSERT_NE(trie.ValueAt(zhong), TrieView::kNoValue);
  int32_t free = -1;  // a cell that is no node
  for (uint32_t t = 256; t < trie.size() && free < 0; ++t) {
    if (trie.cells()[t].label() == ((t & 0xFF) ^ 1)) free = static_cast<int32_t>(t);
  }
  ASSERT_GE(free, 0);
  DictImageHeader h;
  std::memcpy(&h, good.data(), sizeof(h));
  Layout l = {};
  ASSERT_TRUE(ComputeLayout(h, &l));

  struct Damage {
    const char* name;
    int32_t cell;
    std::function<void(TrieCell*)> apply;
    const char* why;
  };
  const uint32_t other = static_cast<uint32_t>(trie.ValueAt(zhong));
  const Damage damages[] = {
      {"a word's number", zhongguo, [&](TrieCell* c) { c->value_below = other << 8 | c->below(); },
       "word leads to another"},
      {"a word's label", zhongguo, [](TrieCell* c) { c->base_label ^= 0x40; }, "word missing from the trie"},
      {"the root's promise", TrieView::kRoot, [](TrieCell* c) { c->value_below |= 0x7F; },
       "trie stops short of a word"},
      {"a far promise with no entry", TrieView::kRoot,
       [](TrieCell* c) { c->value_below = (c->value_below & ~0xFFu) | TrieCell::kFarBelow; },
       "trie stops short of a word"},
      {"a value on no node", free, [&](TrieCell* c) { c->value_below = other << 8 | c->below(); },
       "trie holds values of no word"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string bytes = good;
    TrieCell cell;
    char* at = bytes.data() + l.cells + static_cast<size_t>(d.cell) * sizeof(TrieCell);
    std::memcpy(&cell, at, sizeof(cell));
    d.apply(&cell);
    std::memcpy(at, &cell, sizeof(cell));
    auto damaged = DictImage::Copy(bytes, false, &why);
    ASSERT_NE(damaged, nullptr) << why;
    EXPECT_FALSE(damaged->CheckWords(&why));
    EXPECT_EQ(why, d.why);
    EXPECT_EQ(DictImage::Copy(bytes, true, &why), nullptr);
  }
}

TEST(DictImage, ImagePathReplacesTxt) {
  EXPECT_EQ(ImagePathFor("dictionary.txt"), "dictionary.img");
  EXPECT_EQ(ImagePathFor("/a/b/words"), "/a/b/words.img");
  EXPECT_EQ(ImagePathFor(".txt"), ".txt.img");
}

}  // namespace
}  // namespace vorl::segmenter
