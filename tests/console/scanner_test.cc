#include "console/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_tree.h"

namespace vorl::console {
namespace {

using testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Modification time TempTree::Write gives files: 1600000000.123456789 s.
constexpr char kStamp[] = "1600000000123";

std::vector<std::pair<std::string, std::string>> IdsAndTexts(const std::vector<Item>& items) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Item& item : items) out.emplace_back(item.fileName, item.buffer);
  return out;
}

// Runs `fn` in a child process and returns what fn returned, or "child
// failed" when it did not finish within 20 s. With `unprivileged`, a child
// of a root test first gives up its rights (permissions do not stop root).
std::string InChild(const std::function<std::string()>& fn, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(20);
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string out = fn();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

class ScannerTest : public ::testing::Test {
 protected:
  Scanner MakeScanner(int64_t root_len) {
    return Scanner(root_len, &out_, [](const Item&) {});
  }
  TempTree tree_;
  std::ostringstream out_;
};

TEST_F(ScannerTest, SheetLineYieldsThreeGrowingDocuments) {
  const std::string path = tree_.Write("plan/Q3.MIND.HTML",
                                       "<html><script>\n"
                                       "var map = 1;\n"
                                       "/*-sheet*/\n"
                                       "{\"name\":\"Budget\",\"topic\":\"预算\",\"topic\":\"Travel costs\","
                                       "\"label\":\"approved\",\"memo\":\"check with 主题_1 later\"}\n"
                                       "</script></html>\n");
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  std::vector<Item> items = scanner.readFile(path);
  const std::string id = std::string(kStamp) + "/plan/Q3.MIND.HTML";
  EXPECT_THAT(IdsAndTexts(items),
              ElementsAre(Pair(id, ",plan,Q3,"), Pair(id + "#Budget", "、预算、Travel costs,"),
                          Pair(id + "#Budget", "、预算、Travel costs,、approved、"),
                          Pair(id + "#Budget", "、预算、Travel costs,、approved、、")));
  EXPECT_EQ(items[0].time, 0);
  EXPECT_EQ(items[1].time, 1600000000123456789);
  EXPECT_EQ(scanner.fileTotal, 1);
  EXPECT_EQ(scanner.sheetTotal, 1);
  // Topic: "{", 预算, Travel costs; label: "{", approved; memo: "{" (the
  // default-topic text is skipped).
  EXPECT_EQ(scanner.topicTotal, 6);
  EXPECT_EQ(scanner.num, 6 + 12 + 8);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ScannerTest, SheetLineIsTheLineAfterAnyMarkerLine) {
  const std::string path = tree_.Write("m.MIND.HTML",
                                       "  \t/*-sheet x\n"            // marker after blanks
                                       "/*-sheet\n"                  // sheet line, and a marker
                                       "{\"name\":\"\",\"topic\":\"Ab\"}\r\n"
                                       "text /*-sheet\n"             // not a marker
                                       "{\"topic\":\"not a sheet\"}\n"
                                       "/*-sheet\n");                // empty sheet line follows
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  std::vector<Item> items = scanner.readFile(path);
  const std::string id = std::string(kStamp) + "/m.MIND.HTML";
  // An empty name runs on to the next quote in the window.
  const std::string named = id + "#\",";
  EXPECT_THAT(IdsAndTexts(items),
              ElementsAre(Pair(id, ",m,"), Pair(id, ""), Pair(id, ""), Pair(id, ""),
                          Pair(named, "、Ab、"), Pair(named, "、Ab、、"), Pair(named, "、Ab、、、"),
                          Pair(id, ""), Pair(id, ""), Pair(id, "")));
  EXPECT_EQ(scanner.sheetTotal, 3);
  EXPECT_EQ(scanner.topicTotal, 4);
  EXPECT_EQ(scanner.num, 2);
}

TEST_F(ScannerTest, LastLineWithoutLineFeedIsStillASheetLine) {
  const std::string path = tree_.Write("n.MIND.HTML", "/*-sheet\n{\"topic\":\"tail\"}");
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  std::vector<Item> items = scanner.readFile(path);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].buffer, "tail、");
  EXPECT_EQ(scanner.sheetTotal, 1);
}

TEST_F(ScannerTest, SheetLinesLongerThanTheReadBufferAreWhole) {
  std::string text(10000, 'x');
  const std::string path =
      tree_.Write("long.MIND.HTML", "/*-sheet\n{\"topic\":\"" + text + "\",\"memo\":\"end\"}\n");
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  std::vector<Item> items = scanner.readFile(path);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].buffer, text + ";");
  EXPECT_EQ(items[3].buffer, text + ";、、end、");
}

TEST_F(ScannerTest, SheetNameIsCutInATwentyByteWindow) {
  struct Case {
    std::string line;
    std::string suffix;  // what follows the file's id
  };
  const std::string n21(21, 'n');
  const Case cases[] = {
      {"{\"name\":\"ab\",\"topic\":\"t\"}", "#ab"},
      {"{\"name\":\"预算表\",\"topic\":\"t\"}", "#预算表"},
      {"{\"name\":\"" + n21 + "\",\"topic\":\"t\"}", "#" + n21},
      {"{\"name\":\"" + n21 + "n\",\"topic\":\"t\"}", ""},         // 22 bytes
      {"{\"name\":\"" + std::string(30, 'n') + "\"}", ""},        // 30 bytes
      {"{\"name\":\"x\",\"topic\":\"t\"}", "#x\","},                // 1 byte runs on
      {"{\"name\":\"a\\\"b\",\"topic\":\"t\"}", "#a\\"},            // escaped quote ends it
      {"{\"name\":\"abc", ""},                                    // line ends in the window
      {"{\"title\":\"abc\"}", ""},                                // no name at all
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string rel = "w" + std::to_string(i) + ".MIND.HTML";
    const std::string path = tree_.Write(rel, "/*-sheet\n" + cases[i].line + "\n");
    Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
    std::vector<Item> items = scanner.readFile(path);
    ASSERT_EQ(items.size(), 4u) << cases[i].line;
    EXPECT_EQ(items[1].fileName, std::string(kStamp) + "/" + rel + cases[i].suffix) << cases[i].line;
  }
}

TEST_F(ScannerTest, ParseLineCleansTextsAndSeparatesByRawLength) {
  struct Case {
    std::string line;
    std::string buffer;
    int64_t topics;
    int64_t bytes;
  };
  const Case cases[] = {
      {"\"topic\":\"12345678\"", "12345678、", 1, 8},
      {"\"topic\":\"123456789\"", "123456789,", 1, 9},
      {"\"topic\":\"1234567890123456\"", "1234567890123456,", 1, 16},
      {"\"topic\":\"12345678901234567\"", "12345678901234567;", 1, 17},
      {"\"topic\":\"一二三\"", "一二三,", 1, 9},
      {"\"topic\":\"中文\"", "中文、", 1, 6},
      {"\"topic\":\"\"", "、", 1, 0},
      // Braces and escaped line breaks go, but the separator uses the raw length.
      {"\"topic\":\"{{ab\\ncd\"", "abcd、", 1, 4},
      {"\"topic\":\"" + std::string(15, '{') + "ab\"", "ab;", 1, 2},
      // One pass: a pair made by removing another stays; one made by removing
      // a brace goes.
      {"\"topic\":\"\\\\nn\"", "\\n、", 1, 2},
      {"\"topic\":\"\\{n\"", "、", 1, 0},
      // Plain runs between the special bytes are kept whole; a backslash
      // that pairs with no n stays, also as the last byte.
      {"\"topic\":\"a{b\\nc\\d{{n\\\"", "abc\\dn\\,", 1, 7},
      {"\"topic\":\"{\\\\{n{\"", "\\、", 1, 1},
      // A line-feed byte is kept; only the escaped form is removed.
      {"\"topic\":\"a\nb\"", "a\nb、", 1, 3},
      // Default topics are skipped without a separator.
      {"\"topic\":\"主题_12\"", "", 0, 0},
      {"\"topic\":\"my 主题_ x\",\"topic\":\"ok\"", "ok、", 1, 2},
      // The text before the first marker counts too, when it holds a quote.
      {"{\"topic\":\"a\",\"topic\":\"b\"}", "a、b、", 2, 2},
      {"{\"id\":1,\"topic\":\"a\"}", "、a、", 2, 1},
      {"x\",\"topic\":\"a", "x、", 1, 1},
      // Pieces without a quote give nothing.
      {"no quotes here", "", 0, 0},
      {"{\"topic\":\"", "", 0, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    Scanner scanner = MakeScanner(0);
    Item item;
    scanner.parseLine(&item, c.line, kTopicMark);
    EXPECT_EQ(item.buffer, c.buffer) << c.line;
    EXPECT_EQ(scanner.topicTotal, c.topics) << c.line;
    EXPECT_EQ(scanner.num, c.bytes) << c.line;
  }
}

TEST_F(ScannerTest, PathDocumentCutsRootAndMarkLengthInBytes) {
  const std::string plan = tree_.Write("plan/Q3.MIND.HTML", "");
  const std::string bak = tree_.Write("a.MIND.HTML.bak", "");
  const int64_t root_len = static_cast<int64_t>(tree_.root().size());
  struct Case {
    std::string path;
    int64_t root_len;
    std::string id;
    std::string text;
  };
  const Case cases[] = {
      {plan, root_len, "/plan/Q3.MIND.HTML", ",plan,Q3,"},
      {plan, root_len + 1, "plan/Q3.MIND.HTML", "plan,Q3,"},  // root with a trailing '/'
      {bak, root_len, "/a.MIND.HTML.bak", ",a.MIN,"},
      {plan, static_cast<int64_t>(plan.size()) - 5, ".HTML", ","},  // rel under 10 bytes
      {plan, static_cast<int64_t>(plan.size()) + 3, "", ","},       // path shorter than root
  };
  for (const Case& c : cases) {
    Scanner scanner = MakeScanner(c.root_len);
    std::vector<Item> items = scanner.readFile(c.path);
    EXPECT_THAT(IdsAndTexts(items), ElementsAre(Pair(kStamp + c.id, c.text))) << c.path << " " << c.root_len;
    EXPECT_EQ(scanner.topicTotal + scanner.num + scanner.sheetTotal, 0);
  }
}

TEST(Timestamp, MillisecondsTruncateTowardZero) {
  EXPECT_EQ(TimestampMillis(1600000000, 123456789), 1600000000123);
  EXPECT_EQ(TimestampMillis(0, 999999), 0);
  EXPECT_EQ(TimestampMillis(-1, 500000000), -500);   // -0.5 s
  EXPECT_EQ(TimestampMillis(-2, 999999), -1999);     // -1.999000001 s
}

TEST_F(ScannerTest, UnopenableFileIsReportedAndSkipped) {
  tree_.Symlink(tree_.Path("nowhere"), "gone.MIND.HTML");
  const std::string path = tree_.Path("gone.MIND.HTML");
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  EXPECT_THAT(scanner.readFile(path), IsEmpty());
  EXPECT_EQ(out_.str(), "Open file error! open " + path + ": No such file or directory\n");
  EXPECT_EQ(scanner.fileTotal, 1);
}

TEST_F(ScannerTest, ReadErrorKeepsItemsBuiltSoFar) {
  // Opening a folder for reading works; reading it fails.
  tree_.MakeDir("folder");
  tree_.Symlink(tree_.Path("folder"), "dir.MIND.HTML");
  const std::string path = tree_.Path("dir.MIND.HTML");
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  std::vector<Item> items = scanner.readFile(path);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].buffer, ",dir,");
  EXPECT_EQ(out_.str(), "Read file error! read " + path + ": Is a directory\n");
}

TEST_F(ScannerTest, ReadOnlyFileIsRead) {
  const std::string path = tree_.Write("ro.MIND.HTML", "/*-sheet\n{\"topic\":\"locked\"}\n");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(tree_.root().c_str(), 0755), 0);
  const int64_t root_len = static_cast<int64_t>(tree_.root().size());
  std::string got = InChild([&] {
    std::ostringstream out;
    Scanner scanner(root_len, &out, [](const Item&) {});
    std::vector<Item> items = scanner.readFile(path);
    return std::to_string(items.size()) + "|" + (items.size() > 1 ? items[1].buffer : "") + "|" + out.str();
  }, /*unprivileged=*/true);
  EXPECT_EQ(got, "4|locked、|");
}

TEST_F(ScannerTest, NamedPipeDoesNotStallTheScan) {
  const std::string path = tree_.Path("fifo.MIND.HTML");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const int64_t root_len = static_cast<int64_t>(tree_.root().size());
  std::string got = InChild([&] {
    std::ostringstream out;
    Scanner scanner(root_len, &out, [](const Item&) {});
    return std::to_string(scanner.readFile(path).size());
  }, /*unprivileged=*/false);
  EXPECT_EQ(got, "1");
}

TEST(Walk, ListsMarkedPathsDepthFirstInByteOrder) {
  TempTree tree;
  for (const char* rel : {"B.MIND.HTML", "a/x.MIND.HTML", "a/notes.txt", "a.MIND.HTML", "a-b.MIND.HTML",
                          "c.mind.html", "d.MIND.HTML.bak", "e.MIND.HTML/inner.txt", "中.MIND.HTML",
                          "z/deep/er/f.MIND.HTML"}) {
    tree.Write(rel, "");
  }
  tree.Symlink(tree.Path("a"), "link");            // not followed
  tree.Symlink(tree.Path("a"), "link.MIND.HTML");  // listed as an entry, not walked
  const std::string r = tree.root();
  EXPECT_THAT(ListMindMaps(r),
              ElementsAre(r + "/B.MIND.HTML", r + "/a/x.MIND.HTML", r + "/a-b.MIND.HTML", r + "/a.MIND.HTML",
                          r + "/d.MIND.HTML.bak", r + "/e.MIND.HTML/inner.txt", r + "/link.MIND.HTML",
                          r + "/z/deep/er/f.MIND.HTML", r + "/中.MIND.HTML"));
}

TEST(Walk, RootThatIsAFileOrMissing) {
  TempTree tree;
  const std::string file = tree.Write("only.MIND.HTML", "");
  EXPECT_THAT(ListMindMaps(file), ElementsAre(file));
  EXPECT_THAT(ListMindMaps(tree.Path("missing")), IsEmpty());
}

TEST(Walk, FolderThatCannotBeListedIsSkipped) {
  TempTree tree;
  tree.Write("a/x.MIND.HTML", "");
  tree.Write("b/y.MIND.HTML", "");
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.Path("a").c_str(), 0), 0);
  const std::string root = tree.root();
  std::string got = InChild([&] {
    std::string joined;
    for (const std::string& p : ListMindMaps(root)) joined += p + "\n";
    return joined;
  }, /*unprivileged=*/true);
  EXPECT_EQ(got, tree.Path("b/y.MIND.HTML") + "\n");
}

TEST(AbsClean, MakesAbsoluteAndClean) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  const std::string wd = cwd;
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "/a/b"},       {"/a/b/", "/a/b"},   {"//a//b//", "/a/b"},   {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},  {"/../a", "/a"},     {"/", "/"},             {"/..", "/"},
      {".", wd},              {"", wd},            {"x/y/", wd + "/x/y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(AbsClean(in), want) << in;
}

TEST_F(ScannerTest, PrintFilesNameHandsOnEveryItemInOrder) {
  tree_.Write("b.MIND.HTML", "/*-sheet\n{\"name\":\"s1\",\"topic\":\"one\"}\n");
  tree_.Write("a/c.MIND.HTML", "");
  std::vector<std::string> ids;
  Scanner scanner(static_cast<int64_t>(tree_.root().size()), &out_,
                  [&](const Item& item) { ids.push_back(item.fileName); });
  scanner.PrintFilesName(tree_.root() + "//");
  const std::string s = kStamp;
  EXPECT_THAT(ids, ElementsAre(s + "/a/c.MIND.HTML", s + "/b.MIND.HTML", s + "/b.MIND.HTML#s1",
                               s + "/b.MIND.HTML#s1", s + "/b.MIND.HTML#s1"));
  EXPECT_EQ(scanner.fileTotal, 2);
}

// An entry the walk cannot examine (here: inside a folder that can be listed
// but not searched) is skipped; the walk goes on with what follows it.
TEST(Walk, EntryThatCannotBeExaminedIsSkippedAndTheWalkGoesOn) {
  TempTree tree;
  tree.Write("a.MIND.HTML", "");
  tree.Write("m/x.MIND.HTML", "");
  tree.Write("z.MIND.HTML", "");
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.Path("m").c_str(), 0444), 0);  // readable, not searchable
  const std::string root = tree.root();
  std::string got = InChild([&] {
    std::string joined;
    for (const std::string& p : ListMindMaps(root)) joined += p + "\n";
    return joined;
  }, /*unprivileged=*/true);
  ::chmod(tree.Path("m").c_str(), 0755);
  EXPECT_EQ(got, tree.Path("a.MIND.HTML") + "\n" + tree.Path("z.MIND.HTML") + "\n");
}

// A chain of folders deeper than the path limit: the map at its bottom is
// listed and read, and the maps after it are not lost.
TEST(Walk, FoldersDeeperThanThePathLimitAreWalked) {
  TempTree tree;
  tree.Write("a.MIND.HTML", "");
  tree.Write("z.MIND.HTML", "");
  const std::string name(200, 'd');
  constexpr int kDepth = 30;  // 6000 bytes of path below the root
  std::vector<int> fds;
  fds.push_back(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
  std::string deep = tree.root();
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0755), 0);
    fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
    deep += "/" + name;
  }
  const int file = ::openat(fds.back(), "deep.MIND.HTML", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  const std::string content = "/*-sheet\n{\"topic\":\"bottom\"}\n";
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
  deep += "/deep.MIND.HTML";

  EXPECT_THAT(ListMindMaps(tree.root()),
              ElementsAre(tree.Path("a.MIND.HTML"), deep, tree.Path("z.MIND.HTML")));
  std::ostringstream out;
  Scanner scanner(static_cast<int64_t>(tree.root().size()), &out, [](const Item&) {});
  std::vector<Item> items = scanner.readFile(deep);
  ASSERT_EQ(items.size(), 4u) << out.str();
  EXPECT_EQ(items[1].buffer, "bottom、");

  // Removed from the bottom up: no path to it is short enough for one call.
  ::unlinkat(fds.back(), "deep.MIND.HTML", 0);
  for (int i = kDepth; i > 0; --i) {
    ::close(fds[i]);
    EXPECT_EQ(::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(fds[0]);
}

// Files that never end: a pipe with a writer that writes nothing, and a
// link to an endless device. Only their path documents are made.
TEST_F(ScannerTest, PipesAndDevicesAreNotRead) {
  const std::string fifo = tree_.Path("p.MIND.HTML");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  tree_.Symlink("/dev/zero", "zero.MIND.HTML");
  tree_.Symlink("/dev/urandom", "random.MIND.HTML");
  const int64_t root_len = static_cast<int64_t>(tree_.root().size());
  const std::string root = tree_.root();
  std::string got = InChild([&] {
    const int writer = ::open(fifo.c_str(), O_RDWR);  // an idle writer
    std::ostringstream out;
    Scanner scanner(root_len, &out, [](const Item&) {});
    std::string sizes;
    for (const char* name : {"/p.MIND.HTML", "/zero.MIND.HTML", "/random.MIND.HTML"}) {
      std::vector<Item> items = scanner.readFile(root + name);
      sizes += std::to_string(items.size()) + (items.empty() ? "" : ":" + items[0].buffer) + " ";
    }
    ::close(writer);
    return sizes + out.str();
  }, /*unprivileged=*/false);
  EXPECT_EQ(got, "1:,p, 1:,zero, 1:,random, ");
}

// A line longer than the limit: the file gives nothing and counts nothing
// but itself; the next file is read as usual.
TEST_F(ScannerTest, FileWithALineTooLongIsSkipped) {
  const std::string big = tree_.Write(
      "big.MIND.HTML", "/*-sheet\n{\"topic\":\"kept?\"}\n/*-sheet\n{\"topic\":\"" + std::string(300, 'x') + "\"}\n");
  const std::string small = tree_.Write("small.MIND.HTML", "/*-sheet\n{\"topic\":\"fine\"}\n");
  Scanner scanner = MakeScanner(static_cast<int64_t>(tree_.root().size()));
  scanner.set_max_line_bytes(200);
  EXPECT_THAT(scanner.readFile(big), IsEmpty());
  EXPECT_EQ(scanner.fileTotal, 1);
  EXPECT_EQ(scanner.sheetTotal, 0);
  EXPECT_EQ(scanner.topicTotal, 0);
  EXPECT_EQ(scanner.num, 0);
  EXPECT_EQ(scanner.readFile(small).size(), 4u);
  EXPECT_EQ(scanner.sheetTotal, 1);
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace vorl::console
