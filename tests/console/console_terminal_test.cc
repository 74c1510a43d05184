// The vorl program on a pseudo-terminal, typed at as a person would: line
// editing, the history, colour and the count after each answer. Each run
// gets its own home and state folder, removed afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_tree.h"

extern char** environ;

namespace vorl::console {
namespace {

using testing::kDictionary;
using testing::ReadAll;
using testing::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSheetId[] = "1600000000123/plan/Q3.MIND.HTML#Budget";
constexpr char kMatchOn[] = "\x1b[1;31m";
constexpr char kIdOn[] = "\x1b[35m";
constexpr char kLogLine[] = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// vorl with standard input, output and error on one pseudo-terminal.
class Session {
 public:
  // `env` is added to an environment without the variables the program
  // reads (HOME, XDG_STATE_HOME, VORL_HISTORY, NO_COLOR, TERM).
  Session(const std::string& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      bool drop = false;
      for (const char* name : {"HOME=", "XDG_STATE_HOME=", "VORL_HISTORY=", "NO_COLOR=", "TERM=", "LC_ALL="}) {
        drop = drop || v.starts_with(name);
      }
      if (!drop) vars.push_back(v);
    }
    vars.push_back("TERM=xterm");
    for (const std::string& v : env) vars.push_back(v);

    struct winsize ws = {};
    ws.ws_row = 50;
    ws.ws_col = 400;  // no wrapping of the answer lines
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<std::string> copy = args;
      std::string prog = VORL_BINARY;
      std::vector<char*> argv = {prog.data()};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execve(prog.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads until `want` has arrived after the read position (or 30 s pass);
  // moves the position past it and returns what came before it.
  std::string Expect(const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t at;
    while ((at = all_.find(want, pos_)) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome()) break;
    }
    if (at == std::string::npos) {
      ADD_FAILURE() << "never came: " << ::testing::PrintToString(want) << "\nafter: "
                    << ::testing::PrintToString(all_.substr(pos_));
      return "";
    }
    std::string before = all_.substr(pos_, at - pos_);
    pos_ = at + want.size();
    return before;
  }

  // The next answer: the lines between ":start" and ":end".
  std::string Answer() {
    Expect(":start\r\n");
    return Expect(":end\r\n");
  }

  // Types `keys` once the line editor has taken the terminal. The editor
  // shows its prompt before it switches the terminal out of line mode, and
  // keys that arrive in between are the terminal's: they are echoed by it,
  // and a Ctrl-D there is the terminal's own end of file, which the editor
  // never sees. A person cannot type in that instant; a test can.
  void Type(const std::string& keys) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct termios mode = {};
    // On the master side, the mode read is the program's side's.
    while (::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      ::usleep(1000);
    }
    ASSERT_EQ(mode.c_lflag & ICANON, 0u) << "the line editor never took the terminal";
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Reads to the end of the output and returns the exit status. After 30 s
  // the program is killed and the test fails, so a program that never ends
  // cannot hang the run.
  int Wait() {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (true) {
      ReadSome(200);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
        ADD_FAILURE() << "the program did not end; output: " << ::testing::PrintToString(all_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
    }
    while (ReadSome(0)) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& all() const { return all_; }

 private:
  bool ReadSome(int timeout_ms = 30000) {
    struct pollfd pfd = {master_, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the program has closed the terminal
    all_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string all_;
  size_t pos_ = 0;
};

class ConsoleTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.Write("dictionary.txt", kDictionary);
    tree_.Write("plan/Q3.MIND.HTML",
                "/*-sheet-*/\n{\"name\":\"Budget\",\"topic\":\"预算\",\"memo\":\"下周提交\"}\n");
  }
  std::vector<std::string> Home() const { return {"HOME=" + home_.root(), "XDG_STATE_HOME=" + home_.Path("state")}; }
  std::string History() const { return ReadAll(home_.Path("state/vorl/history")); }

  TempTree work_;
  TempTree tree_;
  TempTree home_;  // HOME and XDG_STATE_HOME of the run
};

TEST_F(ConsoleTerminal, EditingRecallColourCountAndHistory) {
  Session s(work_.root(), {"--color=auto", tree_.root()}, Home());
  s.Expect(":ready\r\n");
  s.Expect("vorl> ");
  // A character too many, taken back: the answer is the corrected query's.
  s.Type("下周提\x7f\r");
  std::string answer = s.Answer();
  EXPECT_EQ(answer, std::string(">") + kIdOn + kSheetId + "\x1b[0m : 、预算、、、" + kMatchOn + "下周\x1b[0m提交,\r\n");
  s.Expect("1 hit, 1 id, ");
  s.Expect("vorl> ");
  s.Type("预算\r");
  answer = s.Answer();
  EXPECT_THAT(answer, HasSubstr(std::string(kMatchOn) + "预算\x1b[0m"));
  s.Expect("vorl> ");
  // Up twice: the query before last.
  s.Type("\x1b[A\x1b[A\r");
  EXPECT_EQ(s.Answer(), std::string(">") + kIdOn + kSheetId + "\x1b[0m : 、预算、、、" + kMatchOn + "下周\x1b[0m提交,\r\n");
  s.Expect("vorl> ");
  // Up once: the last query; entered again, it is not kept twice.
  s.Type("\x1b[A\r");
  EXPECT_THAT(s.Answer(), HasSubstr(std::string(kMatchOn) + "下周\x1b[0m"));
  s.Expect("vorl> ");
  s.Type(":stop\r");
  s.Answer();
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_EQ(History(), "下周\n预算\n下周\n:stop\n");
}

TEST_F(ConsoleTerminal, HistoryComesBackNextRunAndNoColorIsHonoured) {
  home_.Write("state/vorl/history", "下周\n预算\n");
  std::vector<std::string> env = Home();
  env.push_back("NO_COLOR=1");
  Session s(work_.root(), {tree_.root()}, env);
  s.Expect("vorl> ");
  s.Type("\x1b[A\x1b[A\r");  // 下周, from the last run
  const std::string answer = s.Answer();
  EXPECT_EQ(answer, std::string(">") + kSheetId + " : 、预算、、、下周提交,\r\n");
  s.Expect("vorl> ");
  s.Type("\x04");  // Ctrl-D on an empty line: the end of the input
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_EQ(History(), "下周\n预算\n下周\n");
}

TEST_F(ConsoleTerminal, EmptyHistoryVariableKeepsNone) {
  std::vector<std::string> env = Home();
  env.push_back("VORL_HISTORY=");
  Session s(work_.root(), {tree_.root()}, env);
  s.Expect("vorl> ");
  s.Type("预算\r");
  s.Answer();
  s.Expect("vorl> ");
  s.Type(":stop\r");
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_EQ(History(), "");
  EXPECT_FALSE(std::filesystem::exists(home_.Path("state")));
}

TEST_F(ConsoleTerminal, QuietStartShowsNoLogLine) {
  const std::regex log_line(kLogLine);
  {
    Session s(work_.root(), {tree_.root()}, Home());
    s.Expect("vorl> ");
    s.Type(":stop\r");
    EXPECT_EQ(s.Wait(), 0);
    EXPECT_TRUE(std::regex_search(s.all(), log_line)) << s.all();  // the control: there are some
  }
  Session s(work_.root(), {"--quiet", tree_.root()}, Home());
  const std::string start = s.Expect("vorl> ");
  EXPECT_THAT(start, HasSubstr("START\r\nCheck Args\r\nfile : 1\r\n"));
  s.Type("预算\r");
  s.Answer();
  s.Type(":stop\r");
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_FALSE(std::regex_search(s.all(), log_line)) << s.all();
  EXPECT_THAT(s.all(), Not(HasSubstr(" hit")));
  EXPECT_THAT(s.all(), Not(HasSubstr("scanned")));
}

}  // namespace
}  // namespace vorl::console
