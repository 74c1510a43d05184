// A program outside the tree that uses the installed engine: opens an
// engine on a dictionary that is not there (and goes on), then one on the
// installed dictionary; indexes four documents, searches three words and
// prints the ids of the hits, one answer per line ("ids: a b" in result
// order). The library's log lines go to its own sink, not standard error;
// the last line says how many arrived and whether one named the dictionary.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <vorl/vorl.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DICTIONARY\n", argv[0]);
    return 2;
  }
  std::vector<std::string> lines;
  vorl::SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });

  std::unique_ptr<vorl::engine::Engine> engine;
  vorl::types::EngineOpts missing;
  missing.ZemDict = std::string(argv[1]) + ".missing";
  vorl::Status s = vorl::engine::Engine::Open(missing, &engine);
  std::printf("missing dictionary: %s\n", s.IsNotFound() ? "NotFound" : s.ToString().c_str());
  if (engine != nullptr) return 1;

  vorl::types::EngineOpts options;
  options.ZemDict = argv[1];
  options.NumShards = 2;
  s = vorl::engine::Engine::Open(options, &engine);
  if (!s.ok()) {
    std::printf("open: %s\n", s.ToString().c_str());
    return 1;
  }

  const char* docs[][2] = {
      {"plan", "项目计划：下周提交预算"},
      {"trip", "旅行路线和预算"},
      {"notes", "周会记录和读书笔记"},
      {"pitch", "项目计划书"},
  };
  for (const auto& doc : docs) {
    vorl::types::DocData data;
    data.Content = doc[1];
    engine->Index(doc[0], std::move(data));
  }
  engine->Flush();

  for (const char* query : {"预算", "读书笔记", "计划书"}) {
    vorl::types::SearchReq request;
    request.Text = query;
    vorl::types::SearchResp response = engine->Search(std::move(request));
    std::string line = "ids:";
    if (const auto* hits = std::get_if<vorl::types::ScoredDocs>(&response.Docs)) {
      for (const vorl::types::ScoredDoc& hit : *hits) line += " " + hit.DocId;
    }
    std::printf("%s\n", line.c_str());
  }
  engine->Close();
  bool named = false;
  for (const std::string& line : lines) named = named || line.find(argv[1]) != std::string::npos;
  std::printf("log lines to the sink: %s\n", !lines.empty() && named ? "yes, naming the dictionary" : "no");
  return 0;
}
