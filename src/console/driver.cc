#include "console/driver.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <variant>

#include "console/answer_format.h"
#include "console/line_reader.h"
#include "console/progress.h"
#include "console/snippet.h"
#include "engine/types/engine_init_options.h"
#include "engine/types/search_response.h"

namespace vorl::console {
namespace {

constexpr char kDictionaryName[] = "dictionary.txt";

// Installed layout: the data folder relative to the folder of the program.
#ifndef VORL_DATA_FROM_BINDIR
#define VORL_DATA_FROM_BINDIR "../share/vorl"
#endif

bool IsReadableFile(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string InstalledDataDir(const std::string& exe_dir) {
  return std::filesystem::path(exe_dir + "/" + VORL_DATA_FROM_BINDIR).lexically_normal().string();
}

std::vector<std::string> DictionaryPlaces(const std::string& exe_dir) {
  std::vector<std::string> places = {kDictionaryName};
  if (!exe_dir.empty()) {
    places.push_back(exe_dir + "/" + kDictionaryName);
    places.push_back(InstalledDataDir(exe_dir) + "/" + kDictionaryName);
  }
  return places;
}

std::string FindDictionary(const std::string& exe_dir) {
  for (const std::string& place : DictionaryPlaces(exe_dir)) {
    if (IsReadableFile(place)) return place;
  }
  return kDictionaryName;
}

Console::Console(std::ostream* out) : out_(out) {}

int Console::Main(int argc, char** argv, int in_fd) {
  // Each start-up line leaves at once, so a program reading the pipe sees
  // the steps as they happen (the dictionary load and the scan take time).
  *out_ << "START\n";
  out_->flush();
  types::EngineOpts options;
  options.ZemDict = FindDictionary(ExecutableDir());
  searcher.Init(std::move(options));
  *out_ << "Check Args\n";
  out_->flush();

  if (argc >= 2) {
    root = argv[1];
  } else {
    char cwd[PATH_MAX];
    // Without a working directory the walk starts from "".
    root = ::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
  }
  // The walk runs from the cleaned absolute root, so the cut is its length
  // whichever way the root was written.
  rootLen = RootCut(root);

  Scanner scanner(rootLen, out_, [this](Item&& item) { addIndex(std::move(item)); });
  Progress progress(status_fd_, [this] { return searcher.NumDocsIndexed(); });
  if (progress.active()) scanner.set_file_done([&progress](const std::string& path) { progress.FileRead(path); });
  scanner.PrintFilesName(root);
  progress.Draw();  // the final counts stay up during the flush
  searcher.Flush();
  progress.Erase();

  *out_ << "file : " << scanner.fileTotal << '\n'
        << "sheet : " << scanner.sheetTotal << '\n'
        << "topic : " << scanner.topicTotal << '\n'
        << "char : " << scanner.num << '\n'
        << ":ready\n";
  out_->flush();

  input(in_fd);
  searcher.Close();
  return 0;
}

void Console::addIndex(Item&& item) {
  types::DocData data;
  data.Content = std::move(item.buffer);
  searcher.Index(item.fileName, std::move(data));
}

void Console::input(int in_fd) {
  LineReader reader(in_fd);
  std::string command;
  std::string answer;
  constexpr size_t kAnswerPiece = 64 * 1024;
  bool running = true;
  // The end of the input ends the loop as if ":stop" had been answered.
  while (running && reader.ReadPiece(&command)) {
    if (command == ":stop") running = false;
    types::SearchReq request;
    request.Text = command;
    types::SearchResp response = searcher.Search(std::move(request));
    // The answer's lines are put together in one buffer and written in
    // large pieces.
    answer.assign(":start\n");
    if (const auto* docs = std::get_if<types::ScoredDocs>(&response.Docs)) {
      for (const types::ScoredDoc& doc : *docs) {
        answer += '>';
        AppendLineSafe(doc.DocId, &answer);
        answer += " : ";
        // A snippet holding a line break (from a file name, or a carriage
        // return inside a sheet line) is written again, escaped.
        const size_t snippet_at = answer.size();
        AppendSnippet(doc.Content.get(), command, &answer);
        if (std::string_view(answer).substr(snippet_at).find_first_of("\n\r") != std::string_view::npos) {
          const std::string snippet = answer.substr(snippet_at);
          answer.resize(snippet_at);
          AppendLineSafe(snippet, &answer);
        }
        answer += '\n';
        if (answer.size() >= kAnswerPiece) {
          out_->write(answer.data(), static_cast<std::streamsize>(answer.size()));
          answer.clear();
        }
      }
    }
    answer += ":end\n";
    out_->write(answer.data(), static_cast<std::streamsize>(answer.size()));
    out_->flush();
  }
}

}  // namespace vorl::console
