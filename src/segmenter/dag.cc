// The route cut: string-level cuts over code points with a word graph, a
// best route by summed log-probabilities, and the HMM cutter for runs of
// characters the route leaves single.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "segmenter/hmm/hmm_seg.h"
#include "segmenter/segmenter_impl.h"
#include "segmenter/utils.h"

namespace vorl::segmenter {
namespace {

// A text as code points, together with their UTF-8 form. Invalid bytes
// decode as U+FFFD, so `bytes` holds U+FFFD where the text held them.
struct RuneText {
  std::vector<char32_t> runes;
  std::string bytes;
  std::vector<uint32_t> offsets;  // byte offset of each rune in `bytes`, then the end

  size_t size() const { return runes.size(); }
  // The word of the runes from k to i, both included.
  std::string_view Word(size_t k, size_t i) const {
    return std::string_view(bytes).substr(offsets[k], offsets[i + 1] - offsets[k]);
  }
};

void AddRune(RuneText* t, char32_t c) {
  t->runes.push_back(c);
  t->offsets.push_back(static_cast<uint32_t>(t->bytes.size()));
  base::AppendRune(&t->bytes, c);
}

RuneText Decode(std::string_view s) {
  RuneText t;
  t.runes.reserve(s.size());
  t.offsets.reserve(s.size() + 1);
  t.bytes.reserve(s.size());
  base::ForEachRune(s, [&](char32_t c, size_t, int) { AddRune(&t, c); });
  t.offsets.push_back(static_cast<uint32_t>(t.bytes.size()));
  return t;
}

RuneText FromRunes(std::span<const char32_t> runes) {
  RuneText t;
  for (char32_t c : runes) AddRune(&t, c);
  t.offsets.push_back(static_cast<uint32_t>(t.bytes.size()));
  return t;
}

// The word graph in compressed rows: the ends of the words that start at k
// are ends[first[k] .. first[k+1]), each with its frequency (0 for the
// single character that stands in when no word starts at k).
struct Graph {
  std::vector<uint32_t> first;
  std::vector<int> ends;
  std::vector<int64_t> freqs;
};

// Extends each start one character at a time, continuing the trie walk
// instead of looking every candidate up from the root: the same answers as
// Find on each candidate, without rereading its prefix.
Graph BuildGraph(const Dictionary* dict, const RuneText& t) {
  Graph g;
  const size_t n = t.size();
  g.first.reserve(n + 1);
  g.ends.reserve(n + n / 2);
  g.freqs.reserve(n + n / 2);
  for (size_t k = 0; k < n; ++k) {
    g.first.push_back(static_cast<uint32_t>(g.ends.size()));
    if (dict != nullptr) {
      const TrieView trie = dict->GetTrie();
      int32_t node = TrieView::kRoot;
      for (size_t i = k; i < n; ++i) {
        node = trie.Walk(node, t.Word(i, i));
        if (node == TrieView::kNoPath) break;  // no word begins so
        const int32_t value = trie.ValueAt(node);
        if (value == TrieView::kNoValue) continue;
        const int64_t freq = dict->FrequencyAt(static_cast<size_t>(value));
        if (freq > 0) {
          g.ends.push_back(static_cast<int>(i));
          g.freqs.push_back(freq);
        }
      }
    }
    if (g.ends.size() == g.first.back()) {
      g.ends.push_back(static_cast<int>(k));
      g.freqs.push_back(0);
    }
  }
  g.first.push_back(static_cast<uint32_t>(g.ends.size()));
  return g;
}

// Best route from every position to the end, filled from the back.
std::vector<Route> Routes(const Dictionary* dict, const Graph& g, size_t n) {
  std::vector<Route> route(n + 1);
  route[n] = {0, 0};
  // A missing or empty dictionary has total 0; its logarithm is -inf, every
  // score +inf, and the route takes single characters throughout.
  const double logT = std::log(static_cast<double>(dict != nullptr ? dict->TotalFreq() : 0));
  for (size_t idx = n; idx-- > 0;) {
    for (uint32_t e = g.first[idx]; e < g.first[idx + 1]; ++e) {
      const int i = g.ends[e];
      const double w = g.freqs[e] > 0 ? std::log(static_cast<double>(g.freqs[e])) : 0.0;
      const double f = (w - logT) + route[static_cast<size_t>(i) + 1].frequency;
      // On equal scores the longer first word wins.
      if (e == g.first[idx] || f > route[idx].frequency ||
          (f == route[idx].frequency && i > route[idx].index)) {
        route[idx] = {f, i};
      }
    }
  }
  return route;
}

std::vector<std::vector<int>> GraphRows(const Graph& g) {
  std::vector<std::vector<int>> dag(g.first.empty() ? 0 : g.first.size() - 1);
  for (size_t k = 0; k < dag.size(); ++k) {
    dag[k].assign(g.ends.begin() + g.first[k], g.ends.begin() + g.first[k + 1]);
  }
  return dag;
}

}  // namespace

std::vector<std::vector<int>> SegmenterImpl::getDag(std::span<const char32_t> runes) const {
  return GraphRows(BuildGraph(dict.get(), FromRunes(runes)));
}

std::vector<Route> SegmenterImpl::calc(std::span<const char32_t> runes) const {
  const RuneText t = FromRunes(runes);
  return Routes(dict.get(), BuildGraph(dict.get(), t), t.size());
}

std::vector<std::string> SegmenterImpl::hmm(std::string_view bufString,
                                        std::span<const char32_t> buf) const {
  // The dictionary knows the run as a word, and the route still cut it:
  // keep the characters apart rather than let the model join them.
  if (Find(bufString).first != 0) {
    std::vector<std::string> out;
    out.reserve(buf.size());
    for (char32_t c : buf) {
      std::string s;
      base::AppendRune(&s, c);
      out.push_back(std::move(s));
    }
    return out;
  }
  return vorl::hmm::Cut(bufString);
}

std::vector<std::string> SegmenterImpl::cutDAG(std::string_view str) const {
  std::vector<std::string> out;
  const RuneText t = Decode(str);
  const size_t n = t.size();
  if (n == 0) return out;
  const std::vector<Route> route = Routes(dict.get(), BuildGraph(dict.get(), t), n);
  // Single characters on the route are consecutive, so the buffer is the
  // run of positions from buf_start to x.
  size_t buf_start = 0;
  auto flush = [&](size_t end) {
    if (end - buf_start == 1) {
      out.emplace_back(t.Word(buf_start, buf_start));
    } else if (end - buf_start > 1) {
      for (std::string& w :
           hmm(t.Word(buf_start, end - 1),
               std::span<const char32_t>(t.runes).subspan(buf_start, end - buf_start))) {
        out.push_back(std::move(w));
      }
    }
  };
  size_t x = 0;
  while (x < n) {
    const size_t y = static_cast<size_t>(route[x].index) + 1;
    if (y - x != 1) {
      flush(x);
      out.emplace_back(t.Word(x, y - 1));
      buf_start = y;
    }
    x = y;
  }
  flush(n);
  return out;
}

std::vector<std::string> SegmenterImpl::cutAll(std::string_view str) const {
  std::vector<std::string> out;
  const RuneText t = Decode(str);
  const Graph g = BuildGraph(dict.get(), t);
  int start = -1;
  for (size_t k = 0; k < t.size(); ++k) {
    const uint32_t b = g.first[k];
    const uint32_t e = g.first[k + 1];
    const int kk = static_cast<int>(k);
    if (e - b == 1 && kk > start) {
      out.emplace_back(t.Word(k, static_cast<size_t>(g.ends[b])));
      start = g.ends[b];
      continue;
    }
    for (uint32_t j = b; j < e; ++j) {
      if (g.ends[j] > kk) {
        out.emplace_back(t.Word(k, static_cast<size_t>(g.ends[j])));
        start = g.ends[j];
      }
    }
  }
  return out;
}

std::vector<std::string> SegmenterImpl::cutForSearch(std::string_view str,
                                                 std::initializer_list<bool> hmm) const {
  std::vector<std::string> out;
  for (const std::string& word : Cut(str, hmm)) {
    const RuneText t = Decode(word);
    const size_t m = t.size();
    for (size_t len : {2, 3}) {
      if (m <= len) continue;
      for (size_t i = 0; i + len <= m; ++i) {
        const std::string_view sub = t.Word(i, i + len - 1);
        if (Find(sub).first > 0) out.emplace_back(sub);
      }
    }
    out.push_back(word);
  }
  return out;
}

std::vector<std::string> SegmenterImpl::Cut(std::string_view str, std::initializer_list<bool> hmm) const {
  if (hmm.size() > 0 && *hmm.begin()) return cutDAG(str);
  return Slice(str);
}

std::vector<std::string> SegmenterImpl::CutSearch(std::string_view str,
                                              std::initializer_list<bool> hmm) const {
  if (hmm.size() > 0 && *hmm.begin()) return cutForSearch(str, hmm);
  return Slice(str, {true});
}

std::vector<std::string> SegmenterImpl::CutAll(std::string_view str) const { return cutAll(str); }

std::vector<std::string> SegmenterImpl::Slice(std::string_view bytes,
                                          std::initializer_list<bool> searchMode) const {
  return ToSlice(ModeSegment(bytes, searchMode), searchMode);
}

std::string SegmenterImpl::String(std::string_view bytes, std::initializer_list<bool> searchMode) const {
  return ToString(ModeSegment(bytes, searchMode), searchMode);
}

void SegmenterImpl::LoadModel(const std::vector<vorl::hmm::ProbMap>& prob) { vorl::hmm::LoadModel(prob); }

std::vector<std::string> SegmenterImpl::HMMCut(std::string_view str) const { return vorl::hmm::Cut(str); }

std::vector<std::string> SegmenterImpl::HMMCutMod(std::string_view str,
                                              const std::vector<vorl::hmm::ProbMap>& prob) {
  vorl::hmm::LoadModel(prob);
  return vorl::hmm::Cut(str);
}

}  // namespace vorl::segmenter
