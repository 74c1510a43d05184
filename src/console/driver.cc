#include "console/driver.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/program_dir.h"
#include "console/answer_format.h"
#include "console/line_editor.h"
#include "console/line_reader.h"
#include "console/progress.h"
#include "console/snippet.h"
#include "vorl/options.h"
#include "vorl/search_response.h"

namespace vorl::console {
namespace {

constexpr char kDictionaryName[] = "dictionary.txt";

// How long the query loop polls a pipe for the next line before it blocks.
constexpr std::chrono::microseconds kQuerySpin{200};

// Installed layout: the data folder relative to the folder of the program.
#ifndef VORL_DATA_FROM_BINDIR
#define VORL_DATA_FROM_BINDIR "../share/vorl"
#endif

bool IsReadableFile(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string InstalledDataDir(const std::string& exe_dir) {
  return std::filesystem::path(exe_dir + "/" + VORL_DATA_FROM_BINDIR).lexically_normal().string();
}

std::vector<std::string> DictionaryPlaces(const std::string& exe_dir) {
  std::vector<std::string> places = {kDictionaryName};
  if (!exe_dir.empty()) {
    places.push_back(exe_dir + "/" + kDictionaryName);
    places.push_back(InstalledDataDir(exe_dir) + "/dict/" + kDictionaryName);
  }
  return places;
}

std::string FindDictionary(const std::string& exe_dir) {
  for (const std::string& place : DictionaryPlaces(exe_dir)) {
    if (IsReadableFile(place)) return place;
  }
  return kDictionaryName;
}

bool IsRoutineLogLine(std::string_view message) {
  // The dictionary's place and load, and the memory check, on every start.
  static constexpr std::string_view kRoutine[] = {
      "Dict files path:", "Load the zem dictionary:", "Zem dictionary loaded finished.",
      "Check virtualMemory...", "Total: ",
  };
  for (std::string_view prefix : kRoutine) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

Console::Console(std::ostream* out) : out_(out) {}

Console::~Console() = default;

int Console::Main(int argc, char** argv, int in_fd) {
  ConsoleOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &error)) {
    std::fprintf(stderr, "vorl: %s\nTry 'vorl --help'.\n", error.c_str());
    return 2;
  }
  return Run(options, in_fd);
}

int Console::Run(const ConsoleOptions& options, int in_fd) {
  options_ = options;
  if (options_.root) {
    root = *options_.root;
  } else {
    char cwd[PATH_MAX];
    // Without a working directory the walk starts from "".
    root = ::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
  }
  if (options_.has_queries) {
    // A script asking questions learns at once that there is nothing to ask.
    struct stat st;
    if (::lstat(AbsClean(root).c_str(), &st) != 0) {
      std::fprintf(stderr, "vorl: %s: %s\n", root.c_str(), std::strerror(errno));
      return 2;
    }
  }
  const bool json = options_.json;
  // The start-up lines, or the JSON ready object; -e -q leaves only answers.
  const bool start_up = !(options_.quiet && options_.has_queries);

  // Each start-up line leaves at once, so a program reading the pipe sees
  // the steps as they happen (the dictionary load and the scan take time).
  if (start_up && !json) {
    *out_ << "START\n";
    out_->flush();
  }
  types::EngineOpts engine_options;
  engine_options.ZemDict = FindDictionary(base::ProgramDir());
  engine_options.Substring = options_.substring;
  searcher.Init(std::move(engine_options));
  if (start_up && !json) {
    *out_ << "Check Args\n";
    out_->flush();
  }

  // The walk runs from the cleaned absolute root, so the cut is its length
  // whichever way the root was written.
  rootLen = RootCut(root);

  // In JSON each scanner message becomes an error object once the scan is
  // done.
  std::ostringstream scan_messages;
  Scanner scanner(rootLen, json ? &scan_messages : out_, [this](Item&& item) { addIndex(std::move(item)); });
  // A file's documents go to the engine together: one hand-off, not one
  // per document.
  scanner.set_add_file([this](std::vector<Item>&& items) { addFile(std::move(items)); });
  Progress progress(status_fd_, [this] { return searcher.NumDocsIndexed(); });
  if (progress.active() || json) {
    scanner.set_file_done([this, &progress, json](const std::string& path) {
      if (progress.active()) progress.FileRead(path);
      if (!json) return;
      // The file's first document is its path document: the shared id.
      const uint32_t base = pending_ids_.empty() ? 0 : static_cast<uint32_t>(pending_ids_.front().size());
      const uint32_t file = static_cast<uint32_t>(files_.size());
      files_.push_back(path);
      for (std::string& id : pending_ids_) doc_files_.try_emplace(std::move(id), DocFile{file, base});
      pending_ids_.clear();
    });
  }
  scanner.PrintFilesName(root);
  progress.Draw();  // the final counts stay up during the flush
  searcher.Flush();
  progress.Erase();

  if (json) {
    std::string lines;
    std::istringstream messages(scan_messages.str());
    for (std::string message; std::getline(messages, message);) {
      lines += "{\"type\":\"error\",\"message\":";
      AppendJsonString(message, &lines);
      lines += "}\n";
    }
    if (start_up) {
      lines += "{\"type\":\"ready\",\"file\":" + std::to_string(scanner.fileTotal) +
               ",\"sheet\":" + std::to_string(scanner.sheetTotal) + ",\"topic\":" +
               std::to_string(scanner.topicTotal) + ",\"char\":" + std::to_string(scanner.num) + "}\n";
    }
    *out_ << lines;
  } else if (start_up) {
    *out_ << "file : " << scanner.fileTotal << '\n'
          << "sheet : " << scanner.sheetTotal << '\n'
          << "topic : " << scanner.topicTotal << '\n'
          << "char : " << scanner.num << '\n'
          << ":ready\n";
  }
  out_->flush();

  int status = 0;
  if (options_.has_queries) {
    size_t hits = 0;
    for (const std::string& query : options_.queries) {
      if (!AnswerLine(query, &hits)) break;
    }
    status = hits > 0 ? 0 : 1;
  } else {
    input(in_fd);
  }
  searcher.Close();
  return status;
}

void Console::addIndex(Item&& item) {
  std::vector<Item> one;
  one.push_back(std::move(item));
  addFile(std::move(one));
}

void Console::addFile(std::vector<Item>&& items) {
  std::vector<engine::IndexRequest> docs(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (options_.json) pending_ids_.push_back(items[i].fileName);
    docs[i].DocId = std::move(items[i].fileName);
    docs[i].Data.Content = std::move(items[i].buffer);
  }
  searcher.IndexBatch(std::move(docs));
}

bool Console::AnswerLine(const std::string& text, size_t* hits) {
  // As a line of input: pieces of at most LineReader::kBufferSize bytes.
  size_t at = 0;
  do {
    const std::string piece = text.substr(at, LineReader::kBufferSize);
    at += piece.size();
    *hits += Answer(piece);
    if (piece == ":stop") return false;
  } while (at < text.size());
  return true;
}

void Console::input(int in_fd) {
  if (terminal_.line_editing) {
    FILE* in = ::fdopen(::dup(in_fd), "r");
    if (in != nullptr) {
      {
        LineEditor editor(in, stdout, terminal_.history_path);
        std::string line;
        size_t hits = 0;
        while (editor.ReadLine(&line) && AnswerLine(line, &hits)) {
        }
      }
      std::fclose(in);
      return;
    }
  }
  LineReader reader(in_fd);
  // A program on the other end of a pipe mostly writes its next query
  // within a few dozen microseconds of reading the answer; waking this
  // thread from a blocking read costs about as much again. A terminal or a
  // file gets plain reads.
  struct stat st;
  if (::fstat(in_fd, &st) == 0 && S_ISFIFO(st.st_mode)) reader.set_spin(kQuerySpin);
  std::string command;
  bool running = true;
  // The end of the input ends the loop as if ":stop" had been answered.
  while (running && reader.ReadPiece(&command)) {
    if (command == ":stop") running = false;
    Answer(command);
  }
}

size_t Console::Answer(const std::string& command) {
  const auto started = std::chrono::steady_clock::now();
  types::SearchReq request;
  request.Text = command;
  types::SearchResp response = searcher.Search(std::move(request));
  // The answer's lines are put together in one buffer and written in large
  // pieces. The buffer and the snippet memo keep their room from query to
  // query: an answer then allocates nothing of its own.
  std::string& answer = answer_;
  answer.clear();
  if (!options_.json) answer.assign(":start\n");
  constexpr size_t kAnswerPiece = 64 * 1024;
  size_t hits = 0;
  const bool counting = options_.json || terminal_.count_fd >= 0;
  std::unordered_set<std::string_view> ids;
  const auto* docs = std::get_if<types::ScoredDocs>(&response.Docs);
  // A sheet's versions share their text's buffer, and mostly their snippet.
  SnippetMemo& snippets = snippets_;
  snippets.Reset(command);
  if (docs != nullptr) {
    hits = docs->size();
    for (const types::ScoredDoc& doc : *docs) {
      if (counting) ids.insert(doc.DocId);
      AppendHit(command, doc, &snippets, &answer);
      if (answer.size() >= kAnswerPiece) {
        out_->write(answer.data(), static_cast<std::streamsize>(answer.size()));
        answer.clear();
      }
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  AnswerEnd(command, hits, ids.size(), ms, &answer);
  out_->write(answer.data(), static_cast<std::streamsize>(answer.size()));
  out_->flush();
  if (terminal_.count_fd >= 0) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%zu hit%s, %zu id%s, %.1f ms\n", hits, hits == 1 ? "" : "s",
                                ids.size(), ids.size() == 1 ? "" : "s", ms);
    if (n > 0) {
      // A count that cannot be shown is not worth an error.
      [[maybe_unused]] ssize_t w =
          ::write(terminal_.count_fd, line, std::min(static_cast<size_t>(n), sizeof line - 1));
    }
  }
  return hits;
}

void Console::AppendHit(const std::string& command, const types::ScoredDoc& doc, SnippetMemo* snippets,
                        std::string* answer) {
  if (options_.json) {
    std::string snippet;
    AppendSnippet(doc.Content.get(), command, &snippet);
    *answer += "{\"type\":\"hit\",\"id\":";
    AppendJsonString(doc.DocId, answer);
    *answer += ",\"path\":";
    auto it = doc_files_.find(doc.DocId);
    if (it == doc_files_.end()) {
      *answer += "null,\"sheet\":null";
    } else {
      AppendJsonString(files_[it->second.file], answer);
      *answer += ",\"sheet\":";
      const size_t base = it->second.base_length;
      if (doc.DocId.size() > base) {
        AppendJsonString(std::string_view(doc.DocId).substr(base + 1), answer);
      } else {
        *answer += "null";
      }
    }
    *answer += ",\"snippet\":";
    AppendJsonString(snippet, answer);
    *answer += ",\"score\":";
    if (doc.Scores.empty()) {
      *answer += "null";
    } else {
      AppendJsonNumber(doc.Scores.front(), answer);
    }
    *answer += "}\n";
    return;
  }
  *answer += '>';
  if (terminal_.color) *answer += kColorId;
  AppendLineSafe(doc.DocId, answer);
  if (terminal_.color) *answer += kColorReset;
  *answer += " : ";
  // A snippet holding a line break (from a file name, or a carriage return
  // inside a sheet line) is written again, escaped.
  const size_t snippet_at = answer->size();
  snippets->Append(doc.Content.buffer().get(), doc.Content.get(), answer);
  if (terminal_.color || HasLineBreak(std::string_view(*answer).substr(snippet_at))) {
    const std::string snippet = answer->substr(snippet_at);
    answer->resize(snippet_at);
    if (terminal_.color) {
      std::string marked;
      AppendMarked(snippet, command, &marked);
      AppendLineSafe(marked, answer);
    } else {
      AppendLineSafe(snippet, answer);
    }
  }
  *answer += '\n';
}

void Console::AnswerEnd(const std::string& command, size_t hits, size_t ids, double ms, std::string* answer) {
  if (!options_.json) {
    *answer += ":end\n";
    return;
  }
  *answer += "{\"type\":\"end\",\"query\":";
  AppendJsonString(command, answer);
  *answer += ",\"hits\":" + std::to_string(hits) + ",\"ids\":" + std::to_string(ids) + ",\"ms\":";
  AppendJsonNumber(ms, answer);
  *answer += "}\n";
}

}  // namespace vorl::console
