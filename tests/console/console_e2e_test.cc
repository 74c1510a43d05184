// Runs the built vorl program on small trees and checks its standard output
// byte for byte. Hits of equal score may come in any order, so the hits of
// one answer are compared as a sorted list where their order is not the
// point.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_tree.h"

// Its own namespace: the command-line tests, compiled with it as one file,
// have a RunVorl and a RunResult of their own.
namespace vorl::console::e2e {
namespace {

using testing::ReadAll;
using testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Words the test dictionary knows; everything else is cut into pieces.
constexpr char kDictionary[] =
    "预算 100 n\n审批 50 v\n财务 80 n\n下周 60 t\n提交 70 v\n旅行 40 n\n";

// Modification time of the fixture files: 1600000000.123456789 s.
constexpr char kStamp[] = "1600000000123";

struct RunResult {
  std::string out;
  int status = -1;
};

// Runs vorl with `args` in folder `cwd`, `input` on standard input.
RunResult RunVorl(const std::string& cwd, const std::vector<std::string>& args, const std::string& input) {
  TempTree io;
  const std::string in_path = io.Write("in", input);
  const std::string out_path = io.Path("out");
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("/dev/null", O_WRONLY);
    testing::ExecInChild(VORL_BINARY, cwd, args, in, out, err);
  }
  RunResult result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(out_path);
  return result;
}

// The output split into its header (up to and including ":ready") and the
// hit lines of each answer.
struct Parsed {
  std::string header;
  std::vector<std::vector<std::string>> answers;
  bool well_formed = true;
};

Parsed Parse(const std::string& out) {
  Parsed p;
  size_t ready = out.find(":ready\n");
  if (ready == std::string::npos) {
    p.well_formed = false;
    p.header = out;
    return p;
  }
  p.header = out.substr(0, ready + 7);
  std::istringstream rest(out.substr(ready + 7));
  std::string line;
  std::vector<std::string>* current = nullptr;
  while (std::getline(rest, line)) {
    if (line == ":start") {
      if (current != nullptr) p.well_formed = false;
      p.answers.emplace_back();
      current = &p.answers.back();
    } else if (line == ":end") {
      if (current == nullptr) p.well_formed = false;
      current = nullptr;
    } else if (current != nullptr) {
      current->push_back(line);
    } else {
      p.well_formed = false;
    }
  }
  if (current != nullptr || (!out.empty() && out.back() != '\n')) p.well_formed = false;
  return p;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string Header(int files, int sheets, int topics, int chars, const std::string& errors = "") {
  return "START\nCheck Args\n" + errors + "file : " + std::to_string(files) + "\nsheet : " +
         std::to_string(sheets) + "\ntopic : " + std::to_string(topics) + "\nchar : " +
         std::to_string(chars) + "\n:ready\n";
}

class ConsoleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.Write("dictionary.txt", kDictionary);
    // One sheet: topic 预算审批 (12 bytes, ","), label 财务 (6, "、"), memo
    // 下周提交 (12, ","); the first piece of each split is "{" + "、".
    tree_.Write("plan/Q3.MIND.HTML",
                "<html><script>\n  /*-sheet-*/\n"
                "  {\"name\":\"Budget\",\"topic\":\"预算审批\",\"label\":\"财务\",\"memo\":\"下周提交\"}\n"
                "</script></html>\n");
  }
  std::string Id(const std::string& rel) const { return std::string(kStamp) + rel; }

  TempTree work_;  // working directory with the dictionary
  TempTree tree_;  // the scanned root
};

TEST_F(ConsoleE2E, IndexesAndAnswersWithIdsAndSnippets) {
  RunResult r = RunVorl(work_.root(), {tree_.root()}, "预算\n财务\nplan\n:stop\n");
  EXPECT_EQ(r.status, 0);
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  EXPECT_EQ(p.header, Header(1, 1, 6, 30));
  const std::string sheet = ">" + Id("/plan/Q3.MIND.HTML#Budget") + " : ";
  ASSERT_EQ(p.answers.size(), 4u) << r.out;
  EXPECT_EQ(Sorted(p.answers[0]), Sorted({sheet + "、预算审批,", sheet + "、预算审批,、财务、",
                                          sheet + "、预算审批,、财务、、下周提交,"}));
  EXPECT_EQ(Sorted(p.answers[1]), Sorted({sheet + "、预算审批,、财务、", sheet + "、预算审批,、财务、、下周提交,"}));
  EXPECT_THAT(p.answers[2], ElementsAre(">" + Id("/plan/Q3.MIND.HTML") + " : ,plan,Q3,"));
  EXPECT_THAT(p.answers[3], IsEmpty());
}

TEST_F(ConsoleE2E, OnlyTheExactStopLineEndsTheLoop) {
  // A lone carriage return stays in the query, so ":stop\r:stop" is no stop.
  RunResult r = RunVorl(work_.root(), {tree_.root()},
                    " :stop\n:stop \n:STOP\n:stopx\n:stop\r:stop\n\n财务\r\n:stop\r\n预算\n");
  EXPECT_EQ(r.status, 0);
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  ASSERT_EQ(p.answers.size(), 8u) << r.out;  // nothing after ":stop"
  for (int i = 0; i < 6; ++i) EXPECT_THAT(p.answers[i], IsEmpty()) << i;  // incl. the empty line
  EXPECT_EQ(p.answers[6].size(), 2u);  // CR LF stripped: 财务 found
  EXPECT_THAT(p.answers[7], IsEmpty());
}

TEST_F(ConsoleE2E, EndOfInputEndsTheLoopAndALastLineWithoutLineFeedCounts) {
  RunResult r = RunVorl(work_.root(), {tree_.root()}, "财务");
  EXPECT_EQ(r.status, 0);
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  ASSERT_EQ(p.answers.size(), 1u);
  EXPECT_EQ(p.answers[0].size(), 2u);

  r = RunVorl(work_.root(), {tree_.root()}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Header(1, 1, 6, 30));
}

TEST_F(ConsoleE2E, LongLinesAreAnsweredIn4096BytePieces) {
  RunResult r = RunVorl(work_.root(), {tree_.root()}, std::string(4096, 'z') + "财务\n:stop\n");
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  ASSERT_EQ(p.answers.size(), 3u);
  EXPECT_THAT(p.answers[0], IsEmpty());
  EXPECT_EQ(p.answers[1].size(), 2u);
}

TEST_F(ConsoleE2E, NoFilesGivesZeroCountersAndEmptyAnswers) {
  TempTree empty;
  empty.Write("notes.mind.html", "/*-sheet\n{\"topic\":\"预算\"}\n");  // small letters: not listed
  RunResult r = RunVorl(work_.root(), {empty.root()}, "预算\n\n:stop\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Header(0, 0, 0, 0) + ":start\n:end\n:start\n:end\n:start\n:end\n");
}

TEST_F(ConsoleE2E, UnreadableFilesAreReportedAndTheScanGoesOn) {
  tree_.Symlink(tree_.Path("vanished"), "a/gone.MIND.HTML");  // vanished before it was opened
  tree_.MakeDir("folder");
  tree_.Symlink(tree_.Path("folder"), "b.MIND.HTML");  // opens, but reading fails
  const std::string ro = tree_.Write("c/ro.MIND.HTML", "/*-sheet\n{\"x\":1,\"topic\":\"旅行\"}\n");
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  RunResult r = RunVorl(work_.root(), {tree_.root()}, "旅行\n:stop\n");
  EXPECT_EQ(r.status, 0);
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  const std::string errors = "Open file error! open " + tree_.Path("a/gone.MIND.HTML") +
                             ": No such file or directory\n" + "Read file error! read " +
                             tree_.Path("b.MIND.HTML") + ": Is a directory\n";
  // Files: gone, b, ro, Q3. Sheets: ro and Q3. ro adds 3 "{"-pieces + 旅行.
  EXPECT_EQ(p.header, Header(4, 2, 6 + 4, 30 + 6, errors));
  // The read-only file is searchable.
  const std::string ro_hit = ">" + Id("/c/ro.MIND.HTML") + " : 、旅行、";
  EXPECT_EQ(Sorted(p.answers[0]), Sorted({ro_hit, ro_hit + "、", ro_hit + "、、"}));
}

TEST_F(ConsoleE2E, SnippetCountsCharactersAndShowsInvalidBytesAsReplacement) {
  // 70 invalid bytes, then the query: the window starts 60 characters before
  // it, at character 10.
  const std::string bad(70, '\xff');
  // The sheet is named so that its documents do not share the path document's
  // id: documents with one id and different texts that meet in one shard
  // leave it open which text the shard keeps.
  tree_.Write("bad.MIND.HTML",
              "/*-sheet\n{\"name\":\"trip\",\"topic\":\"" + bad + "旅行" + std::string(80, 'y') + "\"}\n");
  RunResult r = RunVorl(work_.root(), {tree_.root()}, "旅行\n:stop\n");
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  std::string replacement;
  for (int i = 0; i < 60; ++i) replacement += "\xEF\xBF\xBD";
  const std::string want = replacement + "旅行" + std::string(58, 'y');
  // The sheet's three documents all hold the topic; how many answer depends
  // on how many shards they fall into.
  ASSERT_FALSE(p.answers[0].empty()) << r.out;
  for (const std::string& hit : p.answers[0]) EXPECT_EQ(hit, ">" + Id("/bad.MIND.HTML#trip") + " : " + want);
}

// However the root is written, ids and path documents are the paths below
// it, exactly as with the absolute root.
TEST_F(ConsoleE2E, EveryWayOfNamingTheRootGivesTheAbsoluteRootsAnswers) {
  // box/maps is the root; each working directory holds the dictionary, so
  // every run cuts text the same way.
  TempTree box;
  box.Write("dictionary.txt", kDictionary);
  box.Write("maps/dictionary.txt", kDictionary);
  box.Write("maps/plan/dictionary.txt", kDictionary);
  box.Write("maps/plan/Q3.MIND.HTML",
            "/*-sheet\n{\"name\":\"Budget\",\"topic\":\"预算审批\",\"label\":\"财务\"}\n");
  box.Write("maps/a b/会议.MIND.HTML", "/*-sheet\n{\"topic\":\"预算\"}\n");
  const std::string queries = "Q3\n预算\n会议\nplan\n:stop\n";
  const std::string maps = box.Path("maps");
  RunResult absolute = RunVorl(box.root(), {maps}, queries);
  ASSERT_EQ(absolute.status, 0);
  Parsed want = Parse(absolute.out);
  ASSERT_TRUE(want.well_formed) << absolute.out;
  ASSERT_EQ(want.answers.size(), 5u) << absolute.out;
  EXPECT_THAT(want.answers[0], ElementsAre(">" + Id("/plan/Q3.MIND.HTML") + " : ,plan,Q3,"));
  EXPECT_THAT(want.answers[2], ElementsAre(">" + Id("/a b/会议.MIND.HTML") + " : ,a b,会议,"));

  const std::string box_name = box.root().substr(box.root().rfind('/') + 1);
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
  } cases[] = {
      {maps, {"."}},
      {maps, {"./"}},
      {maps, {}},
      {box.root(), {"maps"}},
      {box.root(), {"maps/"}},
      {box.root(), {"./maps//"}},
      {box.Path("maps/plan"), {".."}},
      {box.Path("maps/plan"), {"../"}},
      {box.Path("maps/plan"), {"../../maps/plan/.."}},
      {box.Path("maps/plan"), {"../../../" + box_name + "/maps"}},
      {box.root(), {maps + "/"}},
      {box.root(), {box.root() + "//./maps"}},
      {box.root(), {maps + "/plan/.."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + " $ vorl " + (c.args.empty() ? "" : c.args[0]));
    RunResult r = RunVorl(c.cwd, c.args, queries);
    EXPECT_EQ(r.status, 0);
    Parsed got = Parse(r.out);
    ASSERT_TRUE(got.well_formed) << r.out;
    EXPECT_EQ(got.header, want.header);
    ASSERT_EQ(got.answers.size(), want.answers.size()) << r.out;
    for (size_t i = 0; i < want.answers.size(); ++i) {
      EXPECT_EQ(Sorted(got.answers[i]), Sorted(want.answers[i])) << "query " << i;
    }
  }
}

TEST_F(ConsoleE2E, WithoutArgumentTheWorkingDirectoryIsTheRoot) {
  tree_.Write("dictionary.txt", kDictionary);
  RunResult r = RunVorl(tree_.root(), {}, "下周\n:stop\n");
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  EXPECT_THAT(p.answers[0],
              ElementsAre(">" + Id("/plan/Q3.MIND.HTML#Budget") + " : 、预算审批,、财务、、下周提交,"));
}

// A line break in a file name cannot end a protocol line or forge one; the
// field that holds it is escaped, every other field stays as it is.
TEST_F(ConsoleE2E, LineBreaksInIdsAndSnippetsAreEscaped) {
  TempTree tree;
  tree.Write("x\nrouting.MIND.HTML", "");
  tree.Write("n\n:end\n>999/forged : injected.MIND.HTML", "");
  tree.Write("c\rr\\n.MIND.HTML", "");
  tree.Write("plain\\n routing.MIND.HTML", "");
  tree.Symlink(tree.Path("vanished"), "gone\n:ready.MIND.HTML");
  RunResult r = RunVorl(work_.root(), {tree.root()}, "routing\nforged\nr\n:stop\n");
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.well_formed) << r.out;
  EXPECT_EQ(p.header, Header(5, 0, 0, 0,
                             "Open file error! open " + tree.Path("gone\\n:ready.MIND.HTML") +
                                 ": No such file or directory\n"));
  ASSERT_EQ(p.answers.size(), 4u) << r.out;
  EXPECT_EQ(Sorted(p.answers[0]), Sorted({">" + Id("/x\\nrouting.MIND.HTML") + " : ,x\\nrouting,",
                                          ">" + Id("/plain\\n routing.MIND.HTML") + " : ,plain\\n routing,"}));
  EXPECT_THAT(p.answers[1], ElementsAre(">" + Id("/n\\n:end\\n>999/forged : injected.MIND.HTML") +
                                        " : ,n\\n:end\\n>999,forged : injected,"));
  EXPECT_THAT(p.answers[2], ElementsAre(">" + Id("/c\\rr\\\\n.MIND.HTML") + " : ,c\\rr\\\\n,"));
  EXPECT_THAT(p.answers[3], IsEmpty());
}

// Reads from `fd` until `want` has arrived (or 30 s pass); returns all read.
std::string ReadUntil(int fd, const std::string& want) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, 1000) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST_F(ConsoleE2E, EachAnswerArrivesThroughAPipeBeforeTheNextQuery) {
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    int err = ::open("/dev/null", O_WRONLY);
    ::dup2(err, 2);
    ::close(to_child[1]);
    ::close(from_child[0]);
    if (::chdir(work_.root().c_str()) != 0) ::_exit(127);
    std::string prog = VORL_BINARY;
    std::string root = tree_.root();
    char* argv[] = {prog.data(), root.data(), nullptr};
    ::execv(prog.c_str(), argv);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string got = ReadUntil(from_child[0], ":ready\n");
  EXPECT_EQ(got, Header(1, 1, 6, 30));
  // The input stays open: the answer must come without more input.
  ASSERT_EQ(::write(to_child[1], "下周\n", 7), 7);
  got = ReadUntil(from_child[0], ":end\n");
  EXPECT_EQ(got, ":start\n>" + Id("/plan/Q3.MIND.HTML#Budget") + " : 、预算审批,、财务、、下周提交,\n:end\n");
  ::close(to_child[1]);  // end of input ends the program
  got = ReadUntil(from_child[0], "never");
  EXPECT_EQ(got, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(from_child[0]);
}

}  // namespace
}  // namespace vorl::console::e2e
