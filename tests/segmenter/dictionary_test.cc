// Loading dictionary files, the word index and the per-word precomputation.
#include "segmenter/dictionary.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "segmenter/data_dir.h"
#include "segmenter/segmenter_impl.h"
#include "test_util.h"

namespace vorl::segmenter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_util::LogMessages;
using testing_util::WriteFile;

// Loads `content` as the only dictionary file; returns the log messages.
std::vector<std::string> LoadText(SegmenterImpl* seg, const std::string& name,
                                  const std::string& content) {
  // LoadDict takes a list of path strings; here it holds the single file WriteFile just created.
  const std::string path = WriteFile(name, content);
  ::testing::internal::CaptureStderr();
  // Stderr is captured only around LoadDict, so the returned log holds just the loader's messages,
  // which LogMessages splits into one string per message.
  Status s = seg->LoadDict({path});
  std::vector<std::string> log = LogMessages(::testing::internal::GetCapturedStderr());
  // EXPECT rather than ASSERT, so a failed load is reported and its log is still returned for the
  // caller's own checks.
  EXPECT_TRUE(s.ok()) << s.message();
  return log;
}

// Writes the bytes exactly as given, in binary mode and truncating any earlier content; the
// unnamed stream is flushed and closed at the end of the statement.
void WriteBytesTo(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Linear scan over every token, returning the first one whose Equals accepts `word`, or nullptr
// when none does; the pointer refers into the dictionary `seg` currently holds.
const Token* TokenOf(const SegmenterImpl& seg, std::string_view word) {
  const Dictionary& d = *seg.Dictionary();
  for (size_t i = 0; i < d.NumTokens(); ++i) {
    if (d.TokenAt(i).Equals(word)) return &d.TokenAt(i);
  }
  return nullptr;
}

// Texts of the token's sub-words, in the order they are stored in `segments`.
std::vector<std::string> SegmentWords(const Token& t) {
  std::vector<std::string> words;
  for (const Segment& s : t.segments) words.push_back(s.Token().Text());
  return words;
}

// The file gives 中 and 国 frequencies 5 and 3, but one-character words are stored with 2, so the
// total is 100 + 2 + 2 = 104.
TEST(Dictionary, LoadsWordsWithCostsAndSubWords) {
  SegmenterImpl seg;
  LoadText(&seg, "basic.txt", "中国 100 ns\n中 5 n\n国 3 n\n");
  const Dictionary& d = *seg.Dictionary();
  ASSERT_EQ(d.NumTokens(), 3u);
  EXPECT_EQ(d.TokenAt(0).Text(), "中国");
  EXPECT_EQ(d.TokenAt(0).Pos(), "ns");
  EXPECT_EQ(d.TokenAt(0).frequency, 100);
  EXPECT_EQ(d.TokenAt(1).frequency, 2);  // one character: always 2
  EXPECT_EQ(d.TokenAt(2).frequency, 2);
  EXPECT_EQ(d.TotalFreq(), 104);
  // The length is counted in characters, not bytes: 中国 is 6 bytes but counts as 2.
  EXPECT_EQ(d.MaxTokenLen(), 2);
  const float logTotal = static_cast<float>(std::log2(104.0));
  // Distance is log2(total) − log2(frequency): about 6.700 − 6.644 = 0.057 for 中国, and 6.700 − 1 =
  // 5.700 for a one-character word. The expected values are computed the same way, so the floats
  // must match exactly.
  EXPECT_EQ(d.TokenAt(0).distance, logTotal - static_cast<float>(std::log2(100.0)));
  EXPECT_EQ(d.TokenAt(1).distance, logTotal - 1.0f);

  // The word's sub-words are the dictionary's own one-character tokens.
  const Token& zhongguo = d.TokenAt(0);
  ASSERT_EQ(zhongguo.segments.size(), 2u);
  EXPECT_EQ(zhongguo.segments[0].token, &d.TokenAt(1));
  EXPECT_EQ(zhongguo.segments[1].token, &d.TokenAt(2));
  // Start and end are byte offsets into the word: 中 takes bytes 0..3 and 国 takes bytes 3..6.
  EXPECT_EQ(zhongguo.segments[0].start, 0);
  EXPECT_EQ(zhongguo.segments[1].start, 3);
  EXPECT_EQ(zhongguo.segments[1].end, 6);
  EXPECT_TRUE(d.TokenAt(1).segments.empty());
}

// The stored key is the lowercased word, while Find compares the query bytes as they are. The
// second member is true when the query is a word or a prefix of one, and the first member is
// nonzero only for a whole word.
TEST(Dictionary, KeysAreLoweredPiecesAndFindMatchesRawBytes) {
  SegmenterImpl seg;
  LoadText(&seg, "apple.txt", "Apple 10 n\n中国 100\n");
  EXPECT_EQ(seg.Find("apple"), std::make_pair(int64_t{10}, true));
  EXPECT_EQ(seg.Find("Apple"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(seg.Find("app"), std::make_pair(int64_t{0}, true));  // prefix of a word
  EXPECT_EQ(seg.Find("中"), std::make_pair(int64_t{0}, true));   // begins 中国, no word itself
  // A prefix is judged by bytes, so the first two bytes of 中 still count as a prefix.
  EXPECT_EQ(seg.Find("\xE4\xB8"), std::make_pair(int64_t{0}, true));  // part of a character
  EXPECT_EQ(seg.Find("中国人"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(seg.Find(""), std::make_pair(int64_t{0}, false));
  // A segmenter that never loaded a dictionary answers every query with (0, false).
  EXPECT_EQ(SegmenterImpl().Find("apple"), std::make_pair(int64_t{0}, false));  // no dictionary
}

TEST(Dictionary, LineRules) {
  SegmenterImpl seg;
  const std::vector<std::string> log = LoadText(&seg, "rules.txt",
                                                "词典 1 n\n"       // 1: below the minimum
                                                "词典 x n\n"       // 2: not a number
                                                "词典 -7 n\n"      // 3: negative
                                                "词典 7x\n"        // 4: trailing junk
                                                "词典 7\n"         // 5: loaded, no tag
                                                "词 7 n\n"         // 6: one character: 2
                                                "字 1 n\n"         // 7: below minimum first
                                                "词典 9 v\n"       // 8: duplicate, ignored
                                                "\n"               // 9: empty
                                                " \t\xE3\x80\x80\r\n"  // 10: blanks only
                                                "孤词\n"           // 11: word alone
                                                "数字 +12 m extra fields\n"  // 12
                                                "汉语\xE3\x80\x80" "30\xC2\xA0nz\n"  // 13: Unicode blanks
                                                "最后 5");         // 14: no final line feed
  EXPECT_THAT(log, ElementsAre(HasSubstr("Dict files path: "), HasSubstr("Load the zem dictionary: \""),
                               HasSubstr("line \"9\" is empty, read error: unexpected newline, skip"),
                               HasSubstr("line \"10\" is empty, read error: unexpected newline, skip"),
                               HasSubstr("line \"11\" read error: unexpected newline, skip"),
                               "Zem dictionary loaded finished."));
  // Every per-line message begins with the quoted file path.
  EXPECT_EQ(log[2].substr(0, 6), "File '");
  EXPECT_EQ(seg.Find("词典"), std::make_pair(int64_t{7}, true));
  EXPECT_EQ(TokenOf(seg, "词典")->Pos(), "");
  EXPECT_EQ(seg.Find("词"), std::make_pair(int64_t{2}, true));
  EXPECT_EQ(seg.Find("字"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(seg.Find("孤词"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(seg.Find("数字"), std::make_pair(int64_t{12}, true));
  EXPECT_EQ(TokenOf(seg, "数字")->Pos(), "m");
  // The ideographic space and the no-break space both separate fields.
  EXPECT_EQ(seg.Find("汉语"), std::make_pair(int64_t{30}, true));
  EXPECT_EQ(TokenOf(seg, "汉语")->Pos(), "nz");
  EXPECT_EQ(seg.Find("最后"), std::make_pair(int64_t{5}, true));
  // The duplicate counts once.
  EXPECT_EQ(seg.Dictionary()->TotalFreq(), 7 + 2 + 12 + 30 + 5);
  // The five words are 词典, 词, 数字, 汉语 and 最后, with a total of 7 + 2 + 12 + 30 + 5 = 56.
  EXPECT_EQ(seg.Dictionary()->NumTokens(), 5u);
}

TEST(Dictionary, LogsTheExactMessages) {
  SegmenterImpl seg;
  // Writing the file first gives the test the path that appears in the messages; LoadText then
  // writes the same name again with the same content.
  const std::string path = WriteFile("messages.txt", "\n词\n");
  const std::vector<std::string> log = LoadText(&seg, "messages.txt", "\n词\n");
  // The exact format includes two spaces after "path:" and a trailing space after the quoted path.
  EXPECT_THAT(log, ElementsAre("Dict files path:  [" + path + "]",
                               "Load the zem dictionary: \"" + path + "\" ",
                               "File '" + path + "' line \"1\" is empty, read error: unexpected newline, skip",
                               "File '" + path + "' line \"2\" read error: unexpected newline, skip",
                               "Zem dictionary loaded finished."));
}

TEST(Dictionary, ToleratesBadBytesBomCrlfAndLongLines) {
  SegmenterImpl seg;
  // About 1 MB of one repeated character: every position of the word starts
  // a walk along the word itself, which must not make loading quadratic.
  std::string longWord;
  // 350000 copies of a 3-byte character make 1,050,000 bytes.
  for (int i = 0; i < 350000; ++i) longWord += "长";
  const std::string junk(1 << 20, '=');
  const std::vector<std::string> log =
      LoadText(&seg, "bad.txt",
               "\xEF\xBB\xBF" "首词 10\r\n"  // byte order mark stays part of the word
               "\xFF\xFE" "ab 20 n\r\n"         // invalid bytes are word bytes
               "中文 30\r\n" +
                   longWord + " 40\n" + junk + "\n");
  EXPECT_EQ(seg.Find("\xEF\xBB\xBF" "首词"), std::make_pair(int64_t{10}, true));
  // The byte order mark is not stripped, so the word without it is absent.
  EXPECT_EQ(seg.Find("首词"), std::make_pair(int64_t{0}, false));
  const Token* bom = TokenOf(seg, "\xEF\xBB\xBF" "首词");
  ASSERT_NE(bom, nullptr);
  // The pieces are the mark, 首 and 词.
  EXPECT_EQ(bom->text.size(), 3u);  // the mark is a piece of its own
  EXPECT_EQ(bom->text[0], "\xEF\xBB\xBF");
  EXPECT_EQ(seg.Find("\xFF\xFE" "ab"), std::make_pair(int64_t{20}, true));
  // The CR of the CRLF ending is removed from the tag.
  EXPECT_EQ(TokenOf(seg, "\xFF\xFE" "ab")->Pos(), "n");  // CR is no part of the tag
  EXPECT_EQ(seg.Find("中文"), std::make_pair(int64_t{30}, true));
  EXPECT_EQ(seg.Find(longWord), std::make_pair(int64_t{40}, true));
  // The maximum length counts the 350000 characters, not the bytes.
  EXPECT_EQ(seg.Dictionary()->MaxTokenLen(), 350000);
  EXPECT_EQ(seg.Segment(longWord).size(), 1u);
  // One more 长 no longer matches the dictionary word as a whole, so the result has two pieces.
  EXPECT_EQ(seg.Segment(longWord + "长").size(), 2u);
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("line \"5\" read error: unexpected newline, skip")));
}

TEST(Dictionary, DuplicatesKeepTheFirstLineAcrossFilesAndAddToken) {
  const std::string a = WriteFile("dup_a.txt", "苹果 10 n\n");
  const std::string b = WriteFile("dup_b.txt", "苹果 99 v\nAPPLE 5\n");
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  // Several files can be given in one comma-separated string; they are read in the order listed.
  ASSERT_TRUE(seg.LoadDict({a + "," + b}).ok());
  ::testing::internal::GetCapturedStderr();
  seg.AddToken("apple", 50, {"x"});
  // The first file's line for 苹果 wins; the later line with 99 and tag v is ignored.
  EXPECT_EQ(seg.Find("苹果"), std::make_pair(int64_t{10}, true));
  EXPECT_EQ(TokenOf(seg, "苹果")->Pos(), "n");
  // APPLE is stored as apple with 5, and AddToken for an existing key changes neither its
  // frequency nor the total.
  EXPECT_EQ(seg.Find("apple"), std::make_pair(int64_t{5}, true));
  // 10 + 5: neither the duplicate 99 nor the added 50 reaches the total.
  EXPECT_EQ(seg.Dictionary()->TotalFreq(), 15);
}

TEST(Dictionary, AddTokenCostsNothingUntilCalcToken) {
  SegmenterImpl seg;
  LoadText(&seg, "add.txt", "中国 100\n");
  // AddToken keeps even a frequency of 1, which the file loader would reject.
  seg.AddToken("人民", 1);  // no minimum frequency here
  const Token* added = TokenOf(seg, "人民");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->frequency, 1);
  // AddToken leaves the distance at 0; costs are filled in only by the recalculation that
  // AddTokenForce triggers.
  EXPECT_EQ(added->distance, 0);
  // At load the total is 100, so this distance is log2(100) − log2(100) = 0, and any larger total
  // makes it positive.
  const float before = TokenOf(seg, "中国")->distance;
  // Only the first tag is used, and the one-character frequency rule does not apply here.
  seg.AddTokenForce("人", 3, {"n", "ignored"});
  EXPECT_EQ(seg.Find("人"), std::make_pair(int64_t{3}, true));  // no one-character rule
  EXPECT_EQ(TokenOf(seg, "人")->Pos(), "n");
  // `added` still points at the same token after AddTokenForce, which the test relies on.
  EXPECT_GT(added->distance, 0);
  EXPECT_GT(TokenOf(seg, "中国")->distance, before);  // the total grew
  EXPECT_EQ(SegmentWords(*added), std::vector<std::string>({"人", "民"}));
}

TEST(Dictionary, LoneKanaAreLeftOutOfSubWords) {
  SegmenterImpl seg;
  // A lone kana character is left out of a word's sub-words, but a lone Han character is kept.
  LoadText(&seg, "kana.txt", "カメラ 50\nカメ 20\nデジカメ 10\n写真機 10\n写真 30\n");
  using Words = std::vector<std::string>;
  EXPECT_EQ(SegmentWords(*TokenOf(seg, "カメラ")), Words({"カメ"}));  // ラ left out
  EXPECT_EQ(SegmentWords(*TokenOf(seg, "デジカメ")), Words({"カメ"}));
  EXPECT_EQ(SegmentWords(*TokenOf(seg, "カメ")), Words());
  EXPECT_EQ(SegmentWords(*TokenOf(seg, "写真機")), Words({"写真", "機"}));  // 機 is no kana
  // Offsets stay those of the full split.
  EXPECT_EQ(TokenOf(seg, "デジカメ")->segments[0].start, 6);
  EXPECT_EQ(TokenOf(seg, "デジカメ")->segments[0].end, 12);
}

TEST(Dictionary, MissingFileIsAnErrorThatStopsLoading) {
  const std::string first = WriteFile("first.txt", "中国 100\n");
  // The process id in the name keeps this path distinct from other runs' files.
  const std::string missing = ::testing::TempDir() + "vorl_seg_no_such_file_" + std::to_string(::getpid()) + ".txt";
  const std::string after = WriteFile("after.txt", "人民 100\n");
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  // The missing file sits between two readable ones, so the test can check what happens to the
  // files before and after it.
  Status s = seg.LoadDict({first + "," + missing + "," + after});
  const std::vector<std::string> log = LogMessages(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr(missing));
  // The log ends with the failure message, which repeats the returned status message; there is no
  // "loaded finished" line.
  EXPECT_THAT(log, ElementsAre(HasSubstr("Dict files path: "), HasSubstr(first),
                               "Load the zem dictionary: \"" + missing + "\" ",
                               "Could not load dictionaries: \"" + missing + "\", " +
                                   s.message() + " "));
  // Words read before the failure stay, without costs; later files are not read.
  EXPECT_EQ(seg.Find("中国"), std::make_pair(int64_t{100}, true));
  // Distances stay 0 because costs are computed only after every file has loaded.
  EXPECT_EQ(TokenOf(seg, "中国")->distance, 0);
  EXPECT_EQ(seg.Find("人民"), std::make_pair(int64_t{0}, false));

  SegmenterImpl alone;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(alone.LoadDict({missing}).ok());
  ::testing::internal::GetCapturedStderr();
  // Even when the only file is missing, the segmenter holds an empty dictionary, not a null one.
  ASSERT_NE(alone.Dictionary(), nullptr);
  EXPECT_EQ(alone.Dictionary()->NumTokens(), 0u);
  EXPECT_EQ(alone.Dictionary()->MaxTokenLen(), 0);
}

TEST(Dictionary, FolderGivenAsFileIsAnError) {
  vorl::test::TempDir scratch;
  const std::string& dir = scratch.path();
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  Status s = seg.LoadDict({dir});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s.ok());
  // A directory cannot be read as a dictionary; it fails through the same "Could not load" path as
  // a missing file.
  EXPECT_THAT(log, HasSubstr("Could not load dictionaries: \"" + dir + "\", "));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("loaded finished")));
}

TEST(Dictionary, LoadNoFreqLoadsWordsAlone) {
  // LoadNoFreq is a global flag. It is reset right after loading, before any expectation runs, so
  // a failure cannot leak it into later tests.
  LoadNoFreq = true;
  SegmenterImpl seg;
  const std::vector<std::string> log = LoadText(&seg, "nofreq.txt", "孤词\n");
  LoadNoFreq = false;
  // A word given without a frequency gets 2 when the flag is set, instead of being rejected with a
  // read error.
  EXPECT_EQ(seg.Find("孤词"), std::make_pair(int64_t{2}, true));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr("read error"))));
}

TEST(DictPaths, ResolvesReservedNamesAndLists) {
  // The base "/d/./x/.." normalises to "/d/", under which reserved names resolve to these two
  // paths.
  const std::string zh = "/d/dict/dictionary.txt";
  const std::string jp = "/d/dict/jp/dict.txt";
  struct Case {
    std::string arg;
    std::vector<std::string> paths;
    bool logs;
  } cases[] = {
      {"en", {}, false},
      {"zh", {zh}, false},
      {"jp", {jp}, false},
      {"dictionary.txt", {"dictionary.txt"}, true},
      {"a.txt,en", {"a.txt"}, true},
      {"a.txt,,b.txt", {"a.txt", "b.txt"}, true},
      {"zh,ti,jp, x", {zh, jp, " x"}, true},
      {"", {}, true},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DictPaths("/d/./x/..", c.arg), c.paths) << c.arg;
    const std::vector<std::string> log = LogMessages(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(log.size(), c.logs ? 1u : 0u) << c.arg;
  }
  ::testing::internal::CaptureStderr();
  DictPaths("data", "dictionary.txt");
  // The log line has two spaces before the bracketed list.
  EXPECT_EQ(LogMessages(::testing::internal::GetCapturedStderr())[0],
            "Dict files path:  [dictionary.txt]");
}

TEST(LoadDict, EnglishLoadsNothingAndFinishes) {
  SegmenterImpl seg;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(seg.LoadDict({"en"}).ok());
  EXPECT_THAT(LogMessages(::testing::internal::GetCapturedStderr()),
              ElementsAre("Zem dictionary loaded finished."));
  // The dictionary exists but holds no tokens.
  EXPECT_EQ(seg.Dictionary()->NumTokens(), 0u);
}

TEST(LoadDict, ReplacesTheEarlierDictionary) {
  SegmenterImpl seg;
  LoadText(&seg, "first_dict.txt", "中国 100\n");
  // The copy shares the dictionary. LoadDict installs a new dictionary on `seg` instead of
  // changing the shared one, so the copy still sees 中国.
  SegmenterImpl copy = seg;  // copies share the dictionary
  LoadText(&seg, "second_dict.txt", "人民 100\n");
  EXPECT_EQ(seg.Find("中国"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(seg.Find("人民"), std::make_pair(int64_t{100}, true));
  EXPECT_EQ(copy.Find("中国"), std::make_pair(int64_t{100}, true));
}

// Sets an environment variable for the life of the object ("" unsets it).
class ScopedEnv {
 public:
  // An empty `value` unsets the variable rather than setting it to an empty string.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    // Kept apart from `old_`, so an unset variable is restored as unset and not as empty.
    had_ = old != nullptr;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  // Restores the earlier state: the old value if one existed, otherwise the variable is unset.
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The pointer is stored, not the text, so the name must outlive the object; string literals are
  // used throughout.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The reserved names read the data folder VORL_DATA_DIR names (here the
// repository's data/, as an installed share/vorl/ is laid out).
TEST(LoadDict, ShippedDictionaryThroughReservedNameAndEmptyList) {
  ScopedEnv env("VORL_DATA_DIR", VORL_SOURCE_DATA_DIR);
  // dictDir is the variable's value in lexically normal, generic form.
  EXPECT_EQ(dictDir(), std::filesystem::path(VORL_SOURCE_DATA_DIR).lexically_normal().generic_string());
  for (bool empty : {true, false}) {
    SegmenterImpl seg;
    ::testing::internal::CaptureStderr();
    // LoadDict with no argument loads the same shipped dictionary as "zh", as the shared checks
    // below show.
    Status s = empty ? seg.LoadDict() : seg.LoadDict({"zh"});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_THAT(log, HasSubstr(dictDir() + "/dict/dictionary.txt"));
    EXPECT_GT(seg.Dictionary()->NumTokens(), 200000u);
    EXPECT_TRUE(seg.Find("中国").second);
  }
}

// Without VORL_DATA_DIR the data folder is an installed one, never the
// source tree the library was built from; when there is none, loading a
// reserved name fails and the log says where it looked.
TEST(LoadDict, ReservedNamesNeverReadTheSourceTree) {
  // With the variable unset, dictDir must fall back to an installed location.
  ScopedEnv env("VORL_DATA_DIR", "");
  const std::string source = std::filesystem::path(VORL_SOURCE_DATA_DIR).lexically_normal().generic_string();
  EXPECT_NE(dictDir(), source);
  for (const std::string& dir : DataDirCandidates()) EXPECT_THAT(dir, Not(HasSubstr(source))) << dir;
  // When installed data exists, reserved names would load successfully, so the failure checks
  // below cannot apply.
  if (std::filesystem::is_directory(dictDir())) GTEST_SKIP() << "vorl data is installed in " << dictDir();
  // A reserved name fails even inside a list that also names a plain file.
  for (const char* name : {"zh", "jp", "a.txt,zh"}) {
    SegmenterImpl seg;
    ::testing::internal::CaptureStderr();
    Status s = seg.LoadDict({name});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.ok()) << name;
    EXPECT_THAT(log, HasSubstr("No installed vorl data folder (looked in ")) << name;
    EXPECT_THAT(log, HasSubstr("set VORL_DATA_DIR")) << name;
    // The message lists the candidate folders but never the source tree.
    EXPECT_THAT(log, Not(HasSubstr(source))) << name;
  }
}

// A moved installation: the data folder comes from VORL_DATA_DIR as given.
TEST(LoadDict, DataDirFollowsTheEnvironment) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("vorl_data_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "dict");
  // A minimal data folder laid out as the reserved name "zh" expects: dict/dictionary.txt.
  WriteBytesTo((dir / "dict/dictionary.txt").string(), "中国 100 ns\n中 5 n\n");
  {
    ScopedEnv env("VORL_DATA_DIR", dir.string() + "/");
    // The trailing slash added to the variable disappears after normalisation.
    EXPECT_EQ(dictDir(), dir.lexically_normal().generic_string());
    // The folder given in the variable is the first candidate searched.
    EXPECT_EQ(DataDirCandidates().front(), dictDir());
    SegmenterImpl seg;
    ::testing::internal::CaptureStderr();
    Status s = seg.LoadDict({"zh"});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_THAT(log, Not(HasSubstr("No installed vorl data folder")));
    EXPECT_EQ(seg.Find("中国"), std::make_pair(int64_t{100}, true));
  }
  // Runs after the inner scope has ended, so the variable is already restored when the folder is
  // removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorl::segmenter
