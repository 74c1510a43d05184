#include "console/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string_view>
#include <utility>

namespace vorl::console {
namespace {

char* Prompt(EditLine*) { return const_cast<char*>(LineEditor::kPrompt); }

// Queries are UTF-8 whatever the user's locale says, and the editor moves
// and erases by character only under a UTF-8 locale. uselocale() changes
// the calling thread alone, so the engine's threads are not touched.
class Utf8Scope {
 public:
  Utf8Scope() {
    static locale_t utf8 = [] {
      locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      return l != static_cast<locale_t>(0) ? l : ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    }();
    if (utf8 != static_cast<locale_t>(0)) old_ = ::uselocale(utf8);
  }
  ~Utf8Scope() {
    if (old_ != static_cast<locale_t>(0)) ::uselocale(old_);
  }
  Utf8Scope(const Utf8Scope&) = delete;
  Utf8Scope& operator=(const Utf8Scope&) = delete;

 private:
  locale_t old_ = static_cast<locale_t>(0);
};

// Makes every missing folder of `dir`, private to the user.
void MakeFolders(const std::string& dir) {
  for (size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::string HistoryPath(const std::function<const char*(const char*)>& getenv) {
  if (const char* own = getenv("VORL_HISTORY"); own != nullptr) return own;
  if (const char* state = getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::string(state) + "/vorl/history";
  }
  if (const char* home = getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.local/state/vorl/history";
  }
  return "";
}

struct LineEditor::State {
  EditLine* el = nullptr;
  History* history = nullptr;
  std::string path;
  std::string last;  // the last line entered, not entered twice in a row
};

LineEditor::LineEditor(FILE* in, FILE* out, std::string history_path) : state_(std::make_unique<State>()) {
  Utf8Scope utf8;
  state_->path = std::move(history_path);
  state_->history = ::history_init();
  HistEvent ev;
  ::history(state_->history, &ev, H_SETSIZE, static_cast<int>(kHistoryLines));
  ::history(state_->history, &ev, H_SETUNIQUE, 1);

  // One plain line per query, oldest first; kept to its last kHistoryLines.
  if (!state_->path.empty()) {
    std::ifstream file(state_->path, std::ios::binary);
    std::deque<std::string> lines;
    bool dropped = false;
    for (std::string line; std::getline(file, line);) {
      if (line.empty()) continue;
      lines.push_back(std::move(line));
      if (lines.size() > kHistoryLines) {
        lines.pop_front();
        dropped = true;
      }
    }
    file.close();
    if (dropped) {
      // Rewritten whole and renamed over the old file, so a crash leaves
      // one or the other.
      const std::string tmp = state_->path + ".new";
      {
        std::ofstream kept(tmp, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) kept << line << '\n';
      }
      if (std::rename(tmp.c_str(), state_->path.c_str()) != 0) std::remove(tmp.c_str());
    }
    for (const std::string& line : lines) ::history(state_->history, &ev, H_ENTER, line.c_str());
    if (!lines.empty()) state_->last = lines.back();
  }

  state_->el = ::el_init("vorl", in, out, stderr);
  ::el_set(state_->el, EL_EDITOR, "emacs");
  ::el_set(state_->el, EL_SIGNAL, 1);  // the terminal is restored on Ctrl-C
  ::el_set(state_->el, EL_PROMPT, &Prompt);
  ::el_set(state_->el, EL_HIST, ::history, state_->history);
  ::el_source(state_->el, nullptr);  // the user's ~/.editrc, if any
}

LineEditor::~LineEditor() {
  if (state_->el != nullptr) ::el_end(state_->el);
  if (state_->history != nullptr) ::history_end(state_->history);
}

bool LineEditor::ReadLine(std::string* line) {
  int count = 0;
  const char* got;
  {
    Utf8Scope utf8;
    got = ::el_gets(state_->el, &count);
  }
  if (got == nullptr || count <= 0) return false;
  line->assign(got, static_cast<size_t>(count));
  if (!line->empty() && line->back() == '\n') line->pop_back();
  Remember(*line);
  return true;
}

void LineEditor::Remember(const std::string& line) {
  if (line.empty() || line == state_->last) return;
  state_->last = line;
  HistEvent ev;
  {
    Utf8Scope utf8;
    ::history(state_->history, &ev, H_ENTER, line.c_str());
  }
  if (state_->path.empty()) return;
  // Written at once, so a run ended by Ctrl-C keeps its queries.
  const size_t slash = state_->path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(state_->path.substr(0, slash));
  const int fd = ::open(state_->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;  // history is a comfort; a query is not refused for it
  std::string record = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, record.data(), record.size());
  ::close(fd);
}

}  // namespace vorl::console
