// A program outside the tree that uses the installed engine: indexes three
// documents with the installed dictionary, searches two words and prints
// the ids of the hits, one answer per line ("ids: a b" in result order).
#include <cstdio>
#include <string>
#include <variant>

#include "engine/engine.h"
#include "engine/types/engine_init_options.h"
#include "engine/types/search_response.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DICTIONARY\n", argv[0]);
    return 2;
  }
  vorl::engine::Engine engine;
  vorl::types::EngineOpts options;
  options.ZemDict = argv[1];
  options.NumShards = 2;
  engine.Init(std::move(options));

  const char* docs[][2] = {
      {"plan", "项目计划：下周提交预算"},
      {"trip", "旅行路线和预算"},
      {"notes", "周会记录和读书笔记"},
  };
  for (const auto& doc : docs) {
    vorl::types::DocData data;
    data.Content = doc[1];
    engine.Index(doc[0], std::move(data));
  }
  engine.Flush();

  for (const char* query : {"预算", "读书笔记"}) {
    vorl::types::SearchReq request;
    request.Text = query;
    vorl::types::SearchResp response = engine.Search(std::move(request));
    std::string line = "ids:";
    if (const auto* hits = std::get_if<vorl::types::ScoredDocs>(&response.Docs)) {
      for (const vorl::types::ScoredDoc& hit : *hits) line += " " + hit.DocId;
    }
    std::printf("%s\n", line.c_str());
  }
  engine.Close();
  return 0;
}
