// Small builders shared by the core tests.
#ifndef VORL_TESTS_ENGINE_CORE_TEST_UTIL_H_
#define VORL_TESTS_ENGINE_CORE_TEST_UTIL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/indexer.h"
#include "vorl/index.h"
#include "vorl/options.h"

namespace vorl::core::testing {

// A keyword with its starts; Frequency is the number of starts.
struct Kw {
  std::string text;
  types::Locations starts;
};

inline std::shared_ptr<const types::DocIndex> MakeDoc(std::string id, float tokenLen,
                                                      std::vector<Kw> keywords) {
  auto d = std::make_shared<types::DocIndex>();
  d->DocId = std::move(id);
  d->TokenLen = tokenLen;
  for (auto& k : keywords) {
    types::KeywordIndex ki;
    ki.Text = std::move(k.text);
    ki.Frequency = static_cast<float>(k.starts.size());
    ki.Starts = std::move(k.starts);
    d->Keywords.push_back(std::move(ki));
  }
  return d;
}

inline types::IndexerOpts Opts(int indexType, int cacheSize) {
  types::IndexerOpts o;
  o.IndexType = indexType;
  o.DocCacheSize = cacheSize;
  o.BM25Parameters = types::DefaultBM25Parameters();
  return o;
}

// The ids of a token's postings joined with commas; "-" when the token is
// not in the index.
inline std::string Ids(const Indexer& indexer, const std::string& token) {
  PostingsSnapshot p;
  if (!indexer.TEST_Postings(token, &p)) return "-";
  std::string out;
  for (const auto& id : p.docIds) {
    if (!out.empty()) out += ",";
    out += id;
  }
  return out;
}

// The ids of lookup hits joined with commas, in result order.
inline std::string HitIds(const LookupResult& r) {
  std::string out;
  for (const auto& d : r.docs) {
    if (!out.empty()) out += ",";
    out += d.DocId;
  }
  return out;
}

}  // namespace vorl::core::testing

#endif  // VORL_TESTS_ENGINE_CORE_TEST_UTIL_H_
