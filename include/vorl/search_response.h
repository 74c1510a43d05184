// Search requests, results and the ordering of result lists.
#ifndef VORL_SEARCH_RESPONSE_H_
#define VORL_SEARCH_RESPONSE_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorl/options.h"
#include "vorl/index.h"

namespace vorl::types {

// Word lists of a logic query.
struct Expr {
  std::vector<std::string> Must;
  std::vector<std::string> Should;
  std::vector<std::string> NotIn;
};

// How Expr is applied: documents holding all Must words, any Should word,
// none of the NotIn words.
struct Logic {
  bool Must = false;
  bool Should = false;
  bool NotIn = false;
  ::vorl::types::Expr Expr;
};

struct SearchReq {
  std::string Text;                  // lowered and cut into tokens
  std::vector<std::string> Tokens;   // appended after the tokens of Text
  std::vector<std::string> Labels;   // labels a hit must also carry
  ::vorl::types::Logic Logic;
  // When set, only these documents may match. Null means no restriction.
  std::shared_ptr<const DocIdSet> DocIds;
  // Null means the engine's DefRankOpts.
  std::shared_ptr<const ::vorl::types::RankOpts> RankOpts;
  int64_t Timeout = 0;  // milliseconds; 0 or less waits for every shard
  bool CountDocsOnly = false;
  bool Orderless = false;
};

// One result.
struct ScoredID {
  std::string DocId;
  std::vector<float> Scores;  // the criterion's score list
  std::vector<int64_t> TokenSnippetLocs;
  std::vector<Locations> TokenLocs;
};

// An immutable value shared by the ranker and every result that shows it:
// copying a Shared copies a pointer, never the value. It reads as the value
// (an empty one when none was set). Assigning a value makes a new one; the
// values other results share are never changed.
//
// Thread safety: like a const T.
template <typename T>
class Shared {
 public:
  Shared() = default;
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Shared> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::shared_ptr<const T>> &&
             std::is_constructible_v<T, U &&>)
  Shared(U&& value) : p_(std::make_shared<const T>(std::forward<U>(value))) {}  // NOLINT: reads as T
  // Shares `p` (null reads as the empty value).
  static Shared Of(std::shared_ptr<const T> p) {
    Shared s;
    s.p_ = std::move(p);
    return s;
  }

  const T& get() const { return p_ ? *p_ : Empty(); }
  operator const T&() const { return get(); }  // NOLINT: reads as T
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  friend bool operator==(const Shared& a, const Shared& b) { return a.get() == b.get(); }
  template <typename U>
    requires(!std::is_same_v<U, Shared>)
  friend bool operator==(const Shared& a, const U& b) {
    return a.get() == b;
  }
  friend std::ostream& operator<<(std::ostream& os, const Shared& s) { return os << s.get(); }

 private:
  static const T& Empty() {
    static const T kEmpty{};
    return kEmpty;
  }
  std::shared_ptr<const T> p_;
};

using SharedValue = Shared<Value>;

// A document's text as the ranker keeps it and every result shows it: a
// view of the first bytes of an immutable buffer that other documents may
// share (versions of a text that extend one another keep one buffer).
// Copying one copies a pointer, never the text. It reads as a string_view
// (empty when no text was set); assigning a text makes a new buffer.
//
// Thread safety: like a const std::string.
class SharedText {
 public:
  SharedText() = default;
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, SharedText> && std::is_constructible_v<std::string, U &&>)
  SharedText(U&& text)  // NOLINT: reads as the text
      : SharedText(Of(std::make_shared<const std::string>(std::forward<U>(text)))) {}
  // Shares all of `buffer` (null reads as the empty text).
  static SharedText Of(std::shared_ptr<const std::string> buffer) {
    const size_t size = buffer ? buffer->size() : 0;
    return Prefix(std::move(buffer), size);
  }
  // Shares the first `length` bytes of `buffer`.
  // REQUIRES: length <= buffer->size() (0 when buffer is null).
  static SharedText Prefix(std::shared_ptr<const std::string> buffer, size_t length) {
    SharedText s;
    if (buffer != nullptr) s.view_ = std::string_view(*buffer).substr(0, length);
    s.p_ = std::move(buffer);
    return s;
  }

  std::string_view get() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT: reads as the text
  const std::string_view& operator*() const { return view_; }
  const std::string_view* operator->() const { return &view_; }
  // The buffer the text is a prefix of (null when none was set).
  const std::shared_ptr<const std::string>& buffer() const { return p_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view_ == b.view_; }
  template <typename U>
    requires(!std::is_same_v<U, SharedText> && std::is_convertible_v<const U&, std::string_view>)
  friend bool operator==(const SharedText& a, const U& b) {
    return a.view_ == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const SharedText& s) { return os << s.view_; }

 private:
  std::shared_ptr<const std::string> p_;
  std::string_view view_;
};

// One result with the stored document. The stored values are shared with
// the shard's ranker, not copied per hit.
struct ScoredDoc : ScoredID {
  SharedText Content;
  SharedValue Attri;
  SharedValue Fields;
};

using ScoredIDs = std::vector<ScoredID>;
using ScoredDocs = std::vector<ScoredDoc>;

// The list ordering: true when score list `a` ranks before `b`. Compares
// position by position, higher first; a pair where either value is NaN
// counts as equal. When the common part ties, the strictly longer list ranks
// first.
inline bool ScoresRankBefore(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    if (a[k] > b[k]) return true;
    if (a[k] < b[k]) return false;
  }
  return a.size() > b.size();
}

// Less(i, j) of a ScoredIDs or ScoredDocs list: entry i ranks before entry j.
template <typename List>
bool Less(const List& list, size_t i, size_t j) {
  return ScoresRankBefore(list[i].Scores, list[j].Scores);
}

// The positions 0..n-1 of n score lists (scoresAt(i) gives list i) in
// ranking order: best first, or worst first when `reverse`. Not stable: ties
// end in any order. The lists are sorted as keys with the first score
// inline, so most comparisons read no list.
template <typename ScoresAt>
std::vector<uint32_t> RankingOrder(size_t n, ScoresAt scoresAt, bool reverse) {
  struct Key {
    float first;  // meaningful when `plain`
    bool plain;   // a first score that is not NaN
    uint32_t index;
  };
  std::vector<Key> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<float>& scores = scoresAt(i);
    const bool plain = !scores.empty() && scores[0] == scores[0];
    keys[i] = Key{plain ? scores[0] : 0.0f, plain, static_cast<uint32_t>(i)};
  }
  auto before = [&scoresAt](const Key& a, const Key& b) {
    if (a.plain && b.plain && a.first != b.first) return a.first > b.first;
    return ScoresRankBefore(scoresAt(a.index), scoresAt(b.index));
  };
  if (reverse) {
    std::sort(keys.begin(), keys.end(), [&before](const Key& a, const Key& b) { return before(b, a); });
  } else {
    std::sort(keys.begin(), keys.end(), before);
  }
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = keys[i].index;
  return order;
}

// Sorts best first, or worst first when `reverse` (the reverse ordering is
// Less(j, i)). Not stable: ties end in any order.
template <typename List>
void SortScored(List* list, bool reverse) {
  using Entry = typename List::value_type;
  const size_t n = list->size();
  if (n < 32) {
    if (reverse) {
      std::sort(list->begin(), list->end(), [](const Entry& a, const Entry& b) {
        return ScoresRankBefore(b.Scores, a.Scores);
      });
    } else {
      std::sort(list->begin(), list->end(), [](const Entry& a, const Entry& b) {
        return ScoresRankBefore(a.Scores, b.Scores);
      });
    }
    return;
  }
  // Results are large: a long list is ordered as keys, then moved into
  // place once.
  const std::vector<uint32_t> order =
      RankingOrder(n, [list](size_t i) -> const std::vector<float>& { return (*list)[i].Scores; }, reverse);
  List sorted;
  sorted.reserve(n);
  for (uint32_t i : order) sorted.push_back(std::move((*list)[i]));
  list->swap(sorted);
}

struct BaseResp {
  std::vector<std::string> Tokens;  // the search tokens used
  bool Timeout = false;             // the deadline passed before every shard answered
  int64_t NumDocs = 0;              // number of hits, before any window
};

// Docs: absent when only counting, ScoredIDs with IDOnly, ScoredDocs otherwise.
using ResultDocs = std::variant<std::monostate, ScoredIDs, ScoredDocs>;

struct SearchResp : BaseResp {
  ResultDocs Docs;
};

struct SearchDoc : BaseResp {
  ScoredDocs Docs;
};

struct SearchID : BaseResp {
  ScoredIDs Docs;
};

}  // namespace vorl::types

#endif  // VORL_SEARCH_RESPONSE_H_
