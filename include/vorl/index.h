// Document records on their way into the index and the matches coming out.
//
// Records are plain values. Lists travelling between workers are handed over
// behind shared pointers and never changed after sending.
#ifndef VORL_INDEX_H_
#define VORL_INDEX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorl::types {

// A dynamic value chosen by the caller (Attri, Fields); null means absent.
// The engine only stores it and passes it on.
using Value = nlohmann::json;

// Token positions (byte offsets, or the caller's own positions).
using Locations = std::vector<int64_t>;

// A token supplied by the caller.
struct TokenData {
  std::string Text;
  ::vorl::types::Locations Locations;
};

// What a caller indexes.
struct DocData {
  std::string Content;            // the text; also returned with results
  Value Attri;                    // returned with results
  std::vector<TokenData> Tokens;  // tokens supplied by the caller
  std::vector<std::string> Labels;  // extra search terms, without positions
  Value Fields;                   // handed to the scoring criterion
};

// One token of a segmented document.
struct KeywordIndex {
  std::string Text;
  float Frequency = 0;  // number of the token's positions in the document
  // The token's positions in the document. The intake road fills them only
  // for an index that keeps locations; otherwise they stay empty.
  Locations Starts;
};

// One segmented document on its way to a shard's Indexer. Keywords hold at
// most one entry per distinct Text; the Indexer relies on it.
struct DocIndex {
  std::string DocId;
  float TokenLen = 0;  // length in tokens, for BM25
  std::vector<KeywordIndex> Keywords;
};

// Sortable batches, ascending by document id compared as unsigned bytes (a
// proper prefix first; std::string_view comparison gives exactly that).
using DocsIndex = std::vector<std::shared_ptr<const DocIndex>>;
using DocsId = std::vector<std::string>;

// Byte-wise id order.
inline bool DocIdLess(std::string_view a, std::string_view b) { return a < b; }

// Sorts a batch ascending by id (not stable).
void SortDocsIndex(DocsIndex* docs);
void SortDocsId(DocsId* ids);

// One match found by a shard's Indexer.
struct IndexedDoc {
  std::string DocId;
  float BM25 = 0;              // 0 when not computed
  int32_t TokenProximity = 0;  // 0 when not computed
  std::vector<int64_t> TokenSnippetLocs;  // one start per query token
  std::vector<Locations> TokenLocs;       // all starts of each query token
};

// Heterogeneous hashing so that sets of ids can be probed with string_view.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A set of document ids (SearchReq::DocIds); only membership counts.
using DocIdSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

}  // namespace vorl::types

#endif  // VORL_INDEX_H_
