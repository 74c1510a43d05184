// The vorl program's command line and its behaviour on a terminal: the two
// options, the status line and the warning about a root, all of which must
// leave standard output and the exit status exactly as on the plain road.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_tree.h"
#include "testing/sanitizers.h"

namespace vorl::console {
namespace {

using testing::kDictionary;
using testing::ReadAll;
using testing::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;


// Where standard error goes; kTerminalForBoth puts standard output on the
// same terminal, so the capture shows the order of the two.
enum class Stderr { kFile, kTerminal, kTerminalForBoth };

struct RunResult {
  std::string out;
  std::string err;  // standard error as the file or the terminal received it
  std::string term;  // everything the terminal received
  int status = -1;
};

// Runs vorl with `args` in folder `cwd`, `input` on standard input, standard
// output into a file and standard error into a file or a pseudo-terminal.
RunResult RunVorl(const std::string& cwd, const std::vector<std::string>& args, const std::string& input,
                  Stderr err_to) {
  TempTree io;
  const std::string in_path = io.Write("in", input);
  const std::string out_path = io.Path("out");
  const std::string err_path = io.Path("err");
  int master = -1, slave = -1;
  if (err_to != Stderr::kFile) {
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 200;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return {};
    }
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = err_to == Stderr::kTerminalForBoth ? slave : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = slave >= 0 ? slave : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (master >= 0) ::close(master);
    testing::ExecInChild(VORL_BINARY, cwd, args, in, out, err);
  }
  RunResult result;
  if (master >= 0) {
    ::close(slave);
    // Drain the terminal until the child's side is closed (EIO), so the child
    // never waits on a full terminal buffer.
    while (true) {
      struct pollfd pfd = {master, POLLIN, 0};
      if (::poll(&pfd, 1, 30000) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof(buf));
      if (n <= 0) break;
      result.term.append(buf, static_cast<size_t>(n));
    }
    ::close(master);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(out_path);
  if (err_to == Stderr::kFile) result.err = ReadAll(err_path);
  if (err_to == Stderr::kTerminal) result.err = result.term;
  return result;
}

// Every line is a log line: "YYYY/MM/DD HH:MM:SS ", then the message.
bool OnlyLogLines(const std::string& err) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string shape = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < shape.size() || line.find('\r') != std::string::npos) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
  }
  return err.empty() || err.back() == '\n';
}

class ConsoleCli : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.Write("dictionary.txt", kDictionary);
    tree_.Write("plan/Q3.MIND.HTML",
                "/*-sheet-*/\n{\"name\":\"Budget\",\"topic\":\"预算\",\"memo\":\"下周提交\"}\n");
  }
  TempTree work_;  // working directory with the dictionary
  TempTree tree_;  // the scanned root
};

TEST_F(ConsoleCli, OptionsCountOnlyAsTheSoleArgument) {
  // A folder named like each option, holding one export.
  work_.Write("--help/a.MIND.HTML", "");
  work_.Write("--version/a.MIND.HTML", "");
  const std::string version = "vorl " VORL_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out_prefix;  // what standard output starts with
  } cases[] = {
      {{"--version"}, version},
      {{"--help"}, "Usage: vorl [ROOT]\n"},
      // Anywhere else they are the root, searched like any folder.
      {{"./--help"}, "START\nCheck Args\nfile : 1\n"},
      {{"--help", "extra"}, "START\nCheck Args\nfile : 1\n"},
      {{"--version", "--help"}, "START\nCheck Args\nfile : 1\n"},
      {{"-h"}, "START\nCheck Args\nfile : 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunVorl(work_.root(), c.args, ":stop\n", Stderr::kFile);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith(c.out_prefix));
    if (!c.out_prefix.starts_with("START")) {
      EXPECT_EQ(r.err, "");  // an option starts no engine
      if (c.out_prefix == version) {
        EXPECT_EQ(r.out, version);
      }
    }
  }
}

TEST_F(ConsoleCli, HelpNamesTheProtocolTheDictionaryPlacesAndTheExitStatus) {
  RunResult r = RunVorl(work_.root(), {"--help"}, "", Stderr::kFile);
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"\":ready\"", "\":stop\"", ">ID : SNIPPET", "  dictionary.txt\n",
                           "/dictionary.txt\n", "Exit status: 0", "1 on a fatal error"}) {
    EXPECT_THAT(r.out, HasSubstr(part));
  }
}

TEST_F(ConsoleCli, StatusLineOnATerminalIsErasedAndChangesNoOutput) {
  const std::string queries = "下周\n:stop\n";
  RunResult plain = RunVorl(work_.root(), {tree_.root()}, queries, Stderr::kFile);
  RunResult term = RunVorl(work_.root(), {tree_.root()}, queries, Stderr::kTerminal);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(term.status, 0);
  ASSERT_THAT(plain.out, HasSubstr(":ready\n:start\n>"));
  EXPECT_EQ(term.out, plain.out);
  EXPECT_TRUE(OnlyLogLines(plain.err)) << plain.err;

  // The last status text is followed by blanks over all of it and a return
  // to the start of the line, with nothing else shown after it.
  const size_t last = term.err.rfind("\rvorl: 1 file, 0.0 MB scanned, ");
  ASSERT_NE(last, std::string::npos) << term.err;
  const size_t erase = term.err.find('\r', last + 1);
  ASSERT_NE(erase, std::string::npos) << term.err;
  const std::string shown = term.err.substr(last + 1, erase - last - 1);
  EXPECT_THAT(shown, HasSubstr(" indexed"));
  const std::string rest = term.err.substr(erase);
  EXPECT_GE(rest.size(), shown.size() + 2);
  EXPECT_EQ(rest, "\r" + std::string(rest.size() - 2, ' ') + "\r");

  // With standard output on the same terminal, the line is gone before the
  // counters appear.
  RunResult both = RunVorl(work_.root(), {tree_.root()}, queries, Stderr::kTerminalForBoth);
  const size_t counters = both.term.find("file : 1\r\n");
  ASSERT_NE(counters, std::string::npos) << both.term;
  const size_t status = both.term.rfind("\rvorl: 1 file", counters);
  ASSERT_NE(status, std::string::npos) << both.term;
  EXPECT_EQ(both.term.find("\rvorl: ", counters), std::string::npos) << both.term;
  const size_t blanks = both.term.find("\r ", status + 1);
  ASSERT_LT(blanks, counters) << both.term;
  EXPECT_EQ(both.term.find_first_not_of(' ', blanks + 1), both.term.find('\r', blanks + 1));
}

TEST_F(ConsoleCli, RootThatYieldsNothingIsToldOnATerminalOnly) {
  tree_.Write("lone.txt", "");
  tree_.Symlink(tree_.Path("plan"), "link");
  struct Case {
    std::string root;
    std::string message;  // "" = no message
  } cases[] = {
      {tree_.Path("missing"), "vorl: " + tree_.Path("missing") + ": No such file or directory; nothing to index\n"},
      {tree_.Path("lone.txt"), "vorl: " + tree_.Path("lone.txt") + ": not a folder; nothing to index\n"},
      {tree_.Path("plan/Q3.MIND.HTML"),
       "vorl: " + tree_.Path("plan/Q3.MIND.HTML") + ": not a folder; only this file is indexed\n"},
      {tree_.Path("link/"),
       "vorl: " + tree_.Path("link/") + ": a symbolic link, which the scan does not follow; nothing to index\n"},
      {tree_.Path("plan"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    RunResult plain = RunVorl(work_.root(), {c.root}, ":stop\n", Stderr::kFile);
    RunResult term = RunVorl(work_.root(), {c.root}, ":stop\n", Stderr::kTerminal);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(term.status, 0);
    EXPECT_EQ(term.out, plain.out);
    EXPECT_TRUE(OnlyLogLines(plain.err)) << plain.err;
    // The terminal turns "\n" into "\r\n".
    std::string message = c.message;
    if (!message.empty()) message.insert(message.size() - 1, "\r");
    if (c.message.empty()) {
      EXPECT_THAT(term.err, Not(HasSubstr("vorl: " + c.root + ":")));
    } else {
      EXPECT_THAT(term.err, StartsWith(message));
    }
  }
}

// The options leave the plain road's bytes alone unless they are asked to
// change them: the same run with --color=never, or with --quiet, prints
// exactly what no option prints.
TEST_F(ConsoleCli, OptionsThatChangeNothingOnAPipeKeepEveryByte) {
  const std::string queries = "预算\n下周\n\n:stop\n";
  RunResult plain = RunVorl(work_.root(), {tree_.root()}, queries, Stderr::kFile);
  ASSERT_THAT(plain.out, HasSubstr(":ready\n:start\n>"));
  ASSERT_THAT(plain.err, HasSubstr("Zem dictionary loaded finished."));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--color=never", tree_.root()}, {"--color", "auto", tree_.root()}, {"-q", tree_.root()},
           {"--", tree_.root()}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = RunVorl(work_.root(), args, queries, Stderr::kFile);
    EXPECT_EQ(r.status, 0);
    // Hits of equal score may come in any order; this tree has one of each.
    EXPECT_EQ(r.out, plain.out);
    if (args[0] == "-q") {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(OnlyLogLines(r.err)) << r.err;
    }
  }
}

TEST_F(ConsoleCli, QueriesFromTheCommandLineSetTheExitStatus) {
  const std::string sheet = ">1600000000123/plan/Q3.MIND.HTML#Budget : ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "" = only the status and the start are checked
  } cases[] = {
      {{"-e", "下周", "-e", "不存在的词", tree_.root()}, 0, ""},
      {{"-q", "-e", "不存在的词", tree_.root()}, 1, ":start\n:end\n"},
      {{"-q", "-e", "不存在的词", "-e", "下周", tree_.root()}, 0,
       ":start\n:end\n:start\n" + sheet + "、预算、、、下周提交,\n:end\n"},
      {{"-q", "-e", ":stop", "-e", "下周", tree_.root()}, 1, ":start\n:end\n"},
      // Longer than 4096 bytes: answered in pieces, as a line of input is.
      {{"-q", "-e", std::string(4096, 'z') + "下周", tree_.root()}, 0,
       ":start\n:end\n:start\n" + sheet + "、预算、、、下周提交,\n:end\n"},
      {{"-q", "-e", "下周", tree_.Path("missing")}, 2, ""},
      {{"--color=sometimes", tree_.root()}, 2, ""},
      {{"-e"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Standard input is not read: its stop line would answer nothing.
    RunResult r = RunVorl(work_.root(), c.args, "预算\n:stop\n", Stderr::kFile);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith("vorl: "));
      continue;
    }
    if (c.out.empty()) {
      EXPECT_THAT(r.out, StartsWith("START\nCheck Args\nfile : 1\n"));
      EXPECT_THAT(r.out, HasSubstr(":ready\n:start\n" + sheet + "、预算、、、下周提交,\n:end\n:start\n:end\n"));
      EXPECT_TRUE(OnlyLogLines(r.err)) << r.err;
    } else {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(ConsoleCli, ColorAlwaysMarksTheIdAndTheMatch) {
  RunResult r = RunVorl(work_.root(), {"--color=always", "-q", "-e", "下周", tree_.root()}, "", Stderr::kFile);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ":start\n>\x1b[35m1600000000123/plan/Q3.MIND.HTML#Budget\x1b[0m : 、预算、、、\x1b[1;31m下周\x1b[0m提交,\n:end\n");
}

// --substring finds a part of a word the word search misses; the default
// answer stays as it was.
TEST_F(ConsoleCli, SubstringFindsPartsOfWords) {
  RunResult plain = RunVorl(work_.root(), {"-q", "-e", "周提", tree_.root()}, "", Stderr::kFile);
  EXPECT_EQ(plain.out, ":start\n:end\n");
  RunResult r = RunVorl(work_.root(), {"--substring", "-q", "-e", "周提", "-e", "预 交", tree_.root()}, "",
                        Stderr::kFile);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr(">1600000000123/plan/Q3.MIND.HTML#Budget : "));
  // Of the sheet's three versions only the one with the memo holds them.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '>'), 2) << r.out;
}

// Every line is one JSON object a parser reads; hits carry the id split into
// its file and sheet, and invalid bytes arrive as U+FFFD.
TEST_F(ConsoleCli, JsonLinesParseAndNameTheFileAndSheet) {
  tree_.Write("bad\xff/x.MIND.HTML", "/*-sheet\n{\"topic\":\"预算\xfe\"}\n");
  tree_.Symlink(tree_.Path("vanished"), "gone\".MIND.HTML");
  RunResult r = RunVorl(work_.root(), {"--json", "-e", "下周", "-e", "预算", "-e", "不存在", tree_.root()}, "",
                        Stderr::kFile);
  EXPECT_EQ(r.status, 0);
  std::vector<nlohmann::json> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(j.is_discarded()) << line;
    lines.push_back(j);
  }
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0]["type"], "error");
  EXPECT_THAT(lines[0]["message"].get<std::string>(), HasSubstr("gone\".MIND.HTML: No such file"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"type":"ready","file":3,"sheet":2,"topic":8,"char":25})"));
  EXPECT_EQ(lines[2]["type"], "hit");
  EXPECT_EQ(lines[2]["id"], "1600000000123/plan/Q3.MIND.HTML#Budget");
  EXPECT_EQ(lines[2]["path"], tree_.Path("plan/Q3.MIND.HTML"));
  EXPECT_EQ(lines[2]["sheet"], "Budget");
  EXPECT_EQ(lines[2]["snippet"], "、预算、、、下周提交,");
  EXPECT_TRUE(lines[2]["score"].is_number());
  EXPECT_EQ(lines[3]["type"], "end");
  EXPECT_EQ(lines[3]["query"], "下周");
  EXPECT_EQ(lines[3]["hits"], 1);
  EXPECT_EQ(lines[3]["ids"], 1);
  // 预算: the Q3 sheet and the unnamed sheet of bad\xff/x, whose documents
  // share the path document's id.
  std::set<std::pair<std::string, nlohmann::json>> files;
  size_t i = 4;
  for (; i < lines.size() && lines[i]["type"] == "hit"; ++i) files.emplace(lines[i]["id"].get<std::string>(), lines[i]["sheet"]);
  const std::string bad_id = "1600000000123/bad\xEF\xBF\xBD/x.MIND.HTML";
  EXPECT_THAT(files, ::testing::UnorderedElementsAre(
                         std::pair<std::string, nlohmann::json>{"1600000000123/plan/Q3.MIND.HTML#Budget", "Budget"},
                         std::pair<std::string, nlohmann::json>{bad_id, nullptr}));
  ASSERT_LT(i + 2, lines.size() + 1);
  EXPECT_EQ(lines[i]["type"], "end");
  EXPECT_EQ(lines[i]["ids"], 2);
  EXPECT_EQ(lines.back()["query"], "不存在");
  EXPECT_EQ(lines.back()["hits"], 0);
}

// Too little address space for the worker threads or the dictionary: one
// fatal line naming what ran out and exit status 1, never a signal.
TEST_F(ConsoleCli, ExhaustedMemoryEndsWithAFatalLineNotASignal) {
#if VORL_TEST_ASAN || VORL_TEST_TSAN
  GTEST_SKIP() << "a sanitizer needs far more address space than the limit leaves";
#else
  TempTree io;
  const std::string err_path = io.Path("err");
  for (const rlim_t megabytes : {64, 200, 300}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    pid_t pid = ::fork();
    if (pid == 0) {
      struct rlimit limit = {megabytes << 20, megabytes << 20};
      ::setrlimit(RLIMIT_AS, &limit);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open("/dev/null", O_WRONLY);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      testing::ExecInChild(VORL_BINARY, work_.root(), {tree_.root()}, in, out, err);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string err = ReadAll(err_path);
    ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status) << "\n" << err;
    if (WEXITSTATUS(status) == 0) continue;  // enough room after all
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_TRUE(OnlyLogLines(err)) << err;
    EXPECT_THAT(err, ::testing::ContainsRegex("(Out of memory|Out of system resources|Cannot start)[^\n]*\n$"))
        << err;
  }
#endif
}

}  // namespace
}  // namespace vorl::console
