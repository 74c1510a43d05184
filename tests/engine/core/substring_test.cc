// Substring mode in the index core: trigrams, query terms, verification,
// and the Indexer's candidates checked against a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/indexer.h"
#include "engine/core/substring.h"
#include "engine/core/trigram_index.h"
#include "substring_test_util.h"
#include "test_util.h"

namespace vorl::core {
namespace {

using testing::BruteForce;
using testing::MakeDoc;
using testing::Opts;
using testing::RandomMixedText;
using testing::RandomQuery;

DocText Shared(std::string text) { return DocText(std::move(text)); }

std::vector<std::string> Split(const std::string& keys) {
  std::vector<std::string> out;
  for (size_t i = 0; i + kTrigramBytes <= keys.size(); i += kTrigramBytes) out.push_back(keys.substr(i, 3));
  return out;
}

// Keys are the distinct lowered windows, in text order, but for those
// holding a blank and those starting on a character's middle byte.
TEST(TextTrigrams, DistinctLoweredWindowsInTextOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"ab", {}},
      {"aBc", {"abc"}},
      {"ABCABCd", {"abc", "bca", "cab", "bcd"}},
      {"Ä!", {"\xc3\x84!"}},  // only ASCII capitals are lowered
      {"中文", {"中", "\xad\xe6\x96", "文"}},
      {"a\xff\x80", {"a\xff\x80"}},
      {"\x80\x80\xc3\x80", {"\x80\xc3\x80"}},  // stray continuation bytes count as a middle
      {"é文", {"é\xe6", "\xa9\xe6\x96", "文"}},  // a 2-byte character has no middle byte
      {"ab cd", {}},
      {"abc d  xyz", {"abc", "xyz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(TextTrigrams(c.text)), c.want) << c.text;
}

// The windows of texts one after the other, short and long (so that the
// set of windows seen is reused, grown and given back between calls),
// equal those of a plain set.
TEST(TextTrigrams, EqualASetOfWindowsWhateverCameBefore) {
  std::mt19937 rng(7);
  for (size_t pieces : {0, 3, 40, 2000, 90000, 5, 70000, 1}) {
    const std::string text = RandomMixedText(&rng, pieces);
    std::string want;
    std::set<std::string> seen;
    for (size_t i = 0; i + kTrigramBytes <= text.size(); ++i) {
      std::string w = LowerAscii(text.substr(i, kTrigramBytes));
      const bool blank = w.find(' ') != std::string::npos;
      const bool middle = (w[0] & 0xC0) == 0x80 && (w[1] & 0xC0) == 0x80;
      if (!blank && !middle && seen.insert(w).second) want += w;
    }
    EXPECT_EQ(TextTrigrams(text), want) << "pieces " << pieces << ", bytes " << text.size();
  }
}

TEST(SubstringTerms, BlanksSplitQuotesJoin) {
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"厨房 装修", {"厨房", "装修"}},
      {"  a  Bc ", {"a", "bc"}},
      {"\"budget approved\"", {"budget approved"}},
      {"x \"Ä B\" y", {"x", "Ä b", "y"}},
      {"ab\"c d\"e", {"abc de"}},
      {"\"open to the end ", {"open to the end "}},
      {"\"\" z", {"z"}},
      {"a\tb", {"a\tb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SubstringTerms(c.query), c.want) << c.query;
}

TEST(ContainsAllTerms, LowersAsciiOfTheTextOnly) {
  EXPECT_TRUE(ContainsAllTerms("Budget Approved", {"budget a", "oved"}));
  EXPECT_FALSE(ContainsAllTerms("Budget Approved", {"budget", "rejected"}));
  EXPECT_TRUE(ContainsAllTerms("创业计划书", {"书", "计划"}));
  EXPECT_FALSE(ContainsAllTerms("Äpfel", {"äpfel"}));  // Ä is not ASCII
  EXPECT_TRUE(ContainsAllTerms("anything", {}));
  EXPECT_FALSE(ContainsAllTerms("ab", {"abc"}));
}

// Against a find in the lowered text, for terms cut from the text (at
// every length, so that both the 16-byte steps and the tail find them) and
// made up, in texts with and without capitals.
TEST(ContainsAllTerms, EqualsAFindInTheLoweredText) {
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomMixedText(&rng, round % 60);
    const std::string lowered = LowerAscii(text);
    std::vector<std::string> terms;
    if (!text.empty()) {
      std::uniform_int_distribution<size_t> at(0, text.size() - 1);
      const size_t start = at(rng);
      std::uniform_int_distribution<size_t> len(1, std::min<size_t>(40, text.size() - start));
      terms.push_back(LowerAscii(text.substr(start, len(rng))));
    }
    terms.push_back(LowerAscii(RandomMixedText(&rng, 3)));
    for (const std::string& term : terms) {
      EXPECT_EQ(ContainsAllTerms(text, {term}), lowered.find(term) != std::string::npos)
          << "[" << text << "] [" << term << "]";
    }
  }
  // The bytes next to the capitals ('@' '[' and '`' '{') are not folded,
  // whether read 16 at a time (a long text) or one by one (the tail).
  const std::string filler = "0123456789abcdefghij";
  for (const auto& around : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"", filler}, {filler, ""}}) {
    const std::string& before = around.first;
    const std::string& after = around.second;
    const auto holds = [&](const std::string& text, const std::string& term) {
      return ContainsAllTerms(before + text + after, {term});
    };
    EXPECT_TRUE(holds("xAZ@[y", "xaz@[y")) << before << after;
    EXPECT_FALSE(holds("x@[y", "x`{y")) << before << after;
    EXPECT_FALSE(holds("x`{y", "x@[y")) << before << after;
    EXPECT_TRUE(holds("Z", "z")) << before << after;
    EXPECT_TRUE(holds("A", "a")) << before << after;
    EXPECT_FALSE(holds("z", "Z")) << before << after;  // terms come lowered
  }
}

// The handles Find gives for `key` ("none" when it gives none), with "~"
// in front when it says they are a superset.
std::string FindAll(const TrigramIndex& index, uint32_t key) {
  TrigramIndex::Hit hit;
  if (!index.Find(key, &hit)) return "none";
  std::vector<DocHandle> handles;
  TrigramIndex::Decode(hit.list, &handles);
  TrigramIndex::Decode(hit.spill, &handles);
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  std::string out = hit.exact ? "" : "~";
  if (handles.size() > 4) return out + std::to_string(handles.size()) + " from " + std::to_string(handles[0]);
  for (DocHandle h : handles) out += " " + std::to_string(h);
  return out;
}

TrigramPairs Pairs(const std::vector<std::pair<uint32_t, DocHandle>>& in) {
  TrigramPairs out;
  for (auto [key, h] : in) out.push_back((uint64_t{key} << 32) | h);
  return out;
}

// Lists stay ascending whether new handles come after the old ones (the
// usual merge), among them, or repeat one; filtering drops emptied lists.
// Every key has its own list here (no key is rare).
TEST(TrigramIndex, MergesKeepEveryListAscending) {
  const auto lists = [](const TrigramIndex& index) {
    std::string out;
    for (size_t i = 0; i < index.size(); ++i) {
      out += std::to_string(index.KeyAt(i)) + ":";
      for (DocHandle h : index.Handles(i)) out += " " + std::to_string(h);
      out += ";";
    }
    return out;
  };
  TrigramIndex index(/*rareMax=*/0);
  index.Merge(Pairs({{7, 3}, {7, 7}, {9, 3}}));
  EXPECT_EQ(lists(index), "7: 3 7;9: 3;");
  index.Merge(Pairs({{1, 1}, {7, 5}, {7, 9}, {12, 1}}));
  EXPECT_EQ(lists(index), "1: 1;7: 3 5 7 9;9: 3;12: 1;");
  index.Merge(Pairs({{7, 10}, {9, 3}}));
  EXPECT_EQ(lists(index), "1: 1;7: 3 5 7 9 10;9: 3;12: 1;");
  EXPECT_EQ(FindAll(index, 7), "5 from 3");
  EXPECT_EQ(FindAll(index, 8), "none");
  EXPECT_EQ(index.NumBuckets(), 0u);
  index.Filter([](DocHandle h) { return h != 3; });
  EXPECT_EQ(lists(index), "1: 1;7: 5 7 9 10;12: 1;");
  const std::vector<DocHandle> remap = {0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 4};  // 1 5 7 9 10 -> 0 1 2 3 4
  index.Renumber(remap);
  EXPECT_EQ(lists(index), "1: 0;7: 1 2 3 4;12: 0;");
  index.Filter([](DocHandle) { return false; });
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(FindAll(index, 7), "none");
}

// Lists read back as written in every form: Rice codes with any parameter
// (a gap of one, gaps past the 56 bits a code is read in, a first handle
// past 2^28), varints, bitmaps and Elias-Fano (high parts over many words,
// a handle near 2^32), in one array, each list followed by bytes of ones
// where a cursor must not read past its end. Seeks, short and far, land on
// the first handle at or after their target.
TEST(TrigramIndex, ListsReadBackInEveryForm) {
  std::mt19937 rng(77);
  std::vector<std::vector<DocHandle>> cases = {
      {0}, {5}, {1u << 29}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 1000000}, {0, 70, 140, 4000000000u},
      {4294967295u}, {7, 4294967295u},
  };
  for (uint32_t density : {1u, 2u, 5u, 40u, 1000u, 100000u}) {
    for (size_t size : {size_t{20}, size_t{300}}) {
      std::vector<DocHandle> handles;
      std::uniform_int_distribution<uint32_t> step(1, 2 * density);
      for (DocHandle h = step(rng) - 1; handles.size() < size && h < (1u << 31); h += step(rng)) {
        handles.push_back(h);
      }
      cases.push_back(handles);
    }
  }
  std::string all;
  std::vector<size_t> ends;
  std::vector<std::vector<DocHandle>> written;
  std::set<std::string> forms;
  for (auto form : {TrigramIndex::Form::kFast, TrigramIndex::Form::kRice}) {
    for (const auto& handles : cases) {
      const size_t begin = all.size();
      TrigramIndex::Encode(handles, 0, form, &all);
      const uint8_t header = static_cast<uint8_t>(all[begin]);
      forms.insert(header == TrigramIndex::kBitmap   ? "bitmap"
                   : header == TrigramIndex::kVarint ? "varint"
                   : header >= TrigramIndex::kEliasFano ? "elias-fano"
                                                        : "rice");
      ends.push_back(all.size());
      all.append(8, '\xff');
      written.push_back(handles);
    }
  }
  EXPECT_EQ(forms.size(), 4u);
  cases = written;
  all.append(TrigramIndex::kPadBytes, '\0');
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<DocHandle>& want = cases[i];
    const TrigramIndex::List list{all.data() + (i == 0 ? 0 : ends[i - 1] + 8), all.data() + ends[i]};
    std::vector<DocHandle> back;
    TrigramIndex::Decode(list, &back);
    EXPECT_EQ(back, want) << "case " << i;
    for (int run = 0; run < 20; ++run) {
      // Targets from just past the current handle to past the last one.
      TrigramIndex::Cursor c(list);
      const uint64_t span = uint64_t{want.back()} + 2;
      uint64_t target = 0;
      for (;;) {
        const uint64_t reach = run % 2 == 0 ? 8 : span / 4 + 1;
        target += std::uniform_int_distribution<uint64_t>(0, reach)(rng);
        const auto it = std::lower_bound(want.begin(), want.end(), target);
        if (it == want.end()) {
          if (target <= UINT32_MAX) {
            EXPECT_FALSE(c.SeekGE(static_cast<DocHandle>(target))) << "case " << i;
          }
          break;
        }
        ASSERT_TRUE(c.SeekGE(static_cast<DocHandle>(target))) << "case " << i << " target " << target;
        ASSERT_EQ(c.handle(), *it) << "case " << i << " target " << target;
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
          c.Next();
          if (it + 1 == want.end()) {
            EXPECT_FALSE(c.Valid()) << "case " << i;
            break;
          }
          ASSERT_TRUE(c.Valid()) << "case " << i;
          ASSERT_EQ(c.handle(), *(it + 1)) << "case " << i;
          target = *(it + 1);
        }
      }
    }
  }
}

// Lists found by key equal those merged, whether the ends fit beside the
// keys or a part's lists pass 64 KiB and the ends move to their own array;
// and back after a filter shrinks the lists again.
TEST(TrigramIndex, FindsEveryListOnBothSidesOfTheWideEnds) {
  // Keys 5 and 6 share a part with key 9, 0x10005 is in the next one.
  const uint32_t kBig = 6, kNext = 0x10005;
  for (DocHandle n : {DocHandle{1000}, DocHandle{70000}}) {
    TrigramIndex index(/*rareMax=*/0);
    TrigramPairs pairs;
    pairs.push_back((uint64_t{5} << 32) | 2);
    // Sparse handles: Rice codes of about 12 bits each.
    for (DocHandle h = 0; h < n; ++h) pairs.push_back((uint64_t{kBig} << 32) | (h * 1000));
    pairs.push_back((uint64_t{9} << 32) | 4);
    pairs.push_back((uint64_t{kNext} << 32) | 1);
    pairs.push_back((uint64_t{kNext} << 32) | 7);
    index.Merge(pairs);
    const std::string big = std::to_string(n) + " from 0";
    EXPECT_EQ(FindAll(index, 5), " 2") << n;
    EXPECT_EQ(FindAll(index, kBig), big) << n;
    EXPECT_EQ(FindAll(index, 9), " 4") << n;
    EXPECT_EQ(FindAll(index, kNext), " 1 7") << n;
    EXPECT_EQ(FindAll(index, 7), "none") << n;
    EXPECT_EQ(FindAll(index, kNext + 1), "none") << n;
    EXPECT_EQ(index.KeyAt(3), kNext) << n;
    // A merge copying the lists as they are, then a filter that leaves
    // every list small.
    index.Merge(Pairs({{9, 8}, {kNext + 1, 3}}));
    EXPECT_EQ(FindAll(index, kBig), big) << n;
    EXPECT_EQ(FindAll(index, 9), " 4 8") << n;
    EXPECT_EQ(FindAll(index, kNext + 1), " 3") << n;
    index.Filter([](DocHandle h) { return h < 9000; });
    EXPECT_EQ(FindAll(index, 5), " 2") << n;
    EXPECT_EQ(FindAll(index, kBig), "9 from 0") << n;
    EXPECT_EQ(FindAll(index, 9), " 4 8") << n;
    EXPECT_EQ(FindAll(index, kNext), " 1 7") << n;
    EXPECT_LT(index.MemoryUsage(), size_t{20000}) << n;
  }
}

// Against a model (a set of handles per key), through merges of batches
// large and small, filters and renumberings, with a low bar for a key to
// be rare so that keys go to buckets, become frequent later (their older
// documents left in the bucket), or stay frequent: Find never misses a
// document of a key, and a list it calls exact is exactly the key's.
TEST(TrigramIndex, FindsASupersetAndExactListsExactly) {
  std::mt19937 rng(2024);
  for (size_t rareMax : {size_t{1}, size_t{3}, size_t{16}}) {
    TrigramIndex index(rareMax);
    std::map<uint32_t, std::set<DocHandle>> model;
    // A few hundred keys, some far more common than others.
    std::vector<uint32_t> universe;
    for (int i = 0; i < 400; ++i) universe.push_back(std::uniform_int_distribution<uint32_t>(0, 0xffffff)(rng));
    DocHandle next = 0;
    size_t supersets = 0, exact = 0;
    const auto check = [&](const std::string& when) {
      for (uint32_t key : universe) {
        TrigramIndex::Hit hit;
        const auto it = model.find(key);
        const bool any = it != model.end() && !it->second.empty();
        if (!index.Find(key, &hit)) {
          ASSERT_FALSE(any) << when << " key " << key;
          continue;
        }
        std::vector<DocHandle> got;
        TrigramIndex::Decode(hit.list, &got);
        TrigramIndex::Decode(hit.spill, &got);
        const std::set<DocHandle> found(got.begin(), got.end());
        if (any) {
          ASSERT_TRUE(std::includes(found.begin(), found.end(), it->second.begin(), it->second.end()))
              << when << " key " << key;
        }
        if (hit.exact) {
          ++exact;
          ASSERT_TRUE(any) << when << " key " << key;
          ASSERT_EQ(found, it->second) << when << " key " << key;
          ASSERT_EQ(got.size(), found.size()) << when << " key " << key;
        } else {
          ++supersets;
        }
      }
    };
    for (int round = 0; round < 30; ++round) {
      // A batch of new documents, each with keys drawn with a skew: the
      // first keys of the universe are in many documents.
      const int docs = round % 5 == 0 ? 200 : std::uniform_int_distribution<int>(1, 20)(rng);
      std::vector<uint64_t> pairs;
      for (int d = 0; d < docs; ++d, ++next) {
        std::set<uint32_t> keys;
        for (int k = 0; k < 12; ++k) {
          const size_t at = std::min<size_t>(universe.size() - 1, static_cast<size_t>(std::exponential_distribution<>(0.02)(rng)));
          keys.insert(universe[at]);
        }
        for (uint32_t key : keys) {
          pairs.push_back((uint64_t{key} << 32) | next);
          model[key].insert(next);
        }
      }
      std::sort(pairs.begin(), pairs.end());
      index.Merge(TrigramPairs(pairs.begin(), pairs.end()));
      check("merge " + std::to_string(round));
      if (round % 7 == 6) {
        // Drop a third of the documents, then number the rest densely.
        std::vector<DocHandle> remap(next, 0);
        DocHandle live = 0;
        std::vector<bool> keep(next);
        for (DocHandle h = 0; h < next; ++h) keep[h] = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
        index.Filter([&](DocHandle h) { return keep[h]; });
        for (auto& [key, handles] : model) {
          for (auto h = handles.begin(); h != handles.end();) h = keep[*h] ? std::next(h) : handles.erase(h);
        }
        check("filter " + std::to_string(round));
        for (DocHandle h = 0; h < next; ++h) remap[h] = keep[h] ? live++ : 0;
        index.Renumber(remap);
        for (auto& [key, handles] : model) {
          std::set<DocHandle> renumbered;
          for (DocHandle h : handles) renumbered.insert(remap[h]);
          handles.swap(renumbered);
        }
        next = live;
        check("renumber " + std::to_string(round));
      }
    }
    // Every kind of list was met: buckets, keys of their own, and keys of
    // their own with older documents in their bucket.
    size_t spilled = 0;
    for (size_t i = 0; i < index.size(); ++i) spilled += index.SpilledAt(i);
    EXPECT_GT(index.NumBuckets(), 0u) << rareMax;
    EXPECT_GT(index.size(), spilled) << rareMax;
    EXPECT_GT(spilled, 0u) << rareMax;
    EXPECT_GT(supersets, 0u) << rareMax;
    EXPECT_GT(exact, 0u) << rareMax;
  }
}

// The shard's candidates, verified against the texts, are exactly the
// documents a scan finds, through merges, re-adds and removals (enough of
// them that dead postings are purged and handles renumbered).
TEST(SubstringCandidates, VerifiedCandidatesEqualAScan) {
  std::mt19937 rng(20231);
  Indexer indexer;
  indexer.Init(Opts(types::kIndexFrequencies, 7));
  std::map<std::string, std::string> live;
  std::vector<std::string> allTexts;
  std::uniform_int_distribution<int> coin(0, 3);
  int nextId = 0;
  auto add = [&](const std::string& id) {
    const std::string text = RandomMixedText(&rng, 30);
    allTexts.push_back(text);
    live[id] = text;
    indexer.AddDocToCache(MakeDoc(id, 1, {{"w", {0}}}), false, Shared(text));
  };
  auto flush = [&] {
    indexer.AddDocToCache(nullptr, true);
    indexer.RemoveDocToCache("0", true);
  };
  auto check = [&](int round) {
    for (int q = 0; q < 60; ++q) {
      const std::string query = RandomQuery(allTexts, &rng);
      const std::vector<std::string> terms = SubstringTerms(query);
      const std::set<std::string> want = BruteForce(live, terms);
      const LookupResult found = indexer.SubstringCandidates(terms, {}, {}, nullptr);
      std::set<std::string> candidates, verified;
      for (const auto& d : found.docs) {
        EXPECT_TRUE(candidates.insert(d.DocId).second) << "twice: " << d.DocId;
        if (ContainsAllTerms(live.at(d.DocId), terms)) verified.insert(d.DocId);
      }
      ASSERT_EQ(verified, want) << "round " << round << " query [" << query << "]";
      EXPECT_EQ(found.handles.size(), found.docs.size());
      EXPECT_TRUE(std::is_sorted(found.docs.begin(), found.docs.end(),
                                 [](const auto& a, const auto& b) { return a.DocId > b.DocId; }));
    }
  };
  for (int round = 0; round < 12; ++round) {
    for (int n = 0; n < 40; ++n) {
      if (coin(rng) == 0 && !live.empty()) {
        auto it = live.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
        add(it->first);  // a new version
      } else {
        add("d" + std::to_string(nextId++));
      }
    }
    flush();
    check(round);
    // Remove most documents every third round, so that purges and
    // renumbering happen.
    const int keepOneIn = round % 3 == 2 ? 8 : 3;
    for (auto it = live.begin(); it != live.end();) {
      if (std::uniform_int_distribution<int>(0, keepOneIn - 1)(rng) != 0) {
        indexer.RemoveDocToCache(it->first, false);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    flush();
    check(round);
  }
}

// The same through a few large merges (scratch of a megabyte and more),
// later ones re-adding versions of documents already in the lists.
TEST(SubstringCandidates, LargeMergesEqualAScan) {
  std::mt19937 rng(4049);
  Indexer indexer;
  indexer.Init(Opts(types::kIndexFrequencies, 100000));
  std::map<std::string, std::string> live;
  std::vector<std::string> allTexts;
  size_t mergedBytes = 0;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 300; ++n) {
      // Round 0 adds d0..d299; later rounds add new ids and new versions
      // of every fourth d.
      const std::string id =
          round == 0 || n % 4 == 0 ? "d" + std::to_string(n) : "r" + std::to_string(round) + "-" + std::to_string(n);
      const std::string text = RandomMixedText(&rng, 600);
      mergedBytes += text.size();
      allTexts.push_back(text);
      live[id] = text;
      indexer.AddDocToCache(MakeDoc(id, 1, {{"w", {0}}}), false, Shared(text));
    }
    indexer.AddDocToCache(nullptr, true);
    indexer.RemoveDocToCache("0", true);
    for (int q = 0; q < 40; ++q) {
      const std::string query = RandomQuery(allTexts, &rng);
      const std::vector<std::string> terms = SubstringTerms(query);
      std::set<std::string> verified;
      for (const auto& d : indexer.SubstringCandidates(terms, {}, {}, nullptr).docs) {
        if (ContainsAllTerms(live.at(d.DocId), terms)) verified.insert(d.DocId);
      }
      ASSERT_EQ(verified, BruteForce(live, terms)) << "round " << round << " query [" << query << "]";
    }
  }
  EXPECT_GT(mergedBytes / 3, size_t{150000});  // a merge's pairs reach the huge-page path
}

// Candidates carry the BM25 of the query's words they hold; a document
// holding only part of them scores those alone, the same terms Lookup sums.
TEST(SubstringCandidates, ScoreTheWordsTheDocumentHolds) {
  Indexer indexer;
  indexer.Init(Opts(types::kIndexFrequencies, 100));
  indexer.AddDocToCache(MakeDoc("both", 4, {{"厨房", {0}}, {"装修", {6}}}), false, Shared("厨房装修"));
  indexer.AddDocToCache(MakeDoc("one", 4, {{"厨房", {0}}, {"x", {6}}}), false, Shared("厨房x装修工"));
  indexer.AddDocToCache(MakeDoc("none", 2, {{"y", {0}}}), false, Shared("大厨房装修"));
  indexer.AddDocToCache(nullptr, true);
  const std::vector<std::string> words = {"厨房", "装修"};
  const LookupResult found = indexer.SubstringCandidates({"厨房", "装修"}, words, {}, nullptr);
  std::map<std::string, float> score;
  for (const auto& d : found.docs) score[d.DocId] = d.BM25;
  ASSERT_EQ(score.size(), 3u);
  const LookupResult plain = indexer.Lookup(words, {}, nullptr, false, nullptr);
  ASSERT_EQ(plain.docs.size(), 1u);
  EXPECT_EQ(score["both"], plain.docs[0].BM25);
  EXPECT_GT(score["one"], 0);
  EXPECT_LT(score["one"], score["both"]);
  EXPECT_EQ(score["none"], 0);
  // Labels are required as on the plain path; ids restrict.
  EXPECT_EQ(testing::HitIds(indexer.SubstringCandidates({"装修"}, {}, {"x"}, nullptr)), "one");
  types::DocIdSet only = {"none"};
  EXPECT_EQ(testing::HitIds(indexer.SubstringCandidates({"厨"}, {}, {}, &only)), "none");
}

TEST(SubstringCandidates, NothingForTermsNoTextHolds) {
  Indexer indexer;
  indexer.Init(Opts(types::kIndexFrequencies, 100));
  indexer.AddDocToCache(MakeDoc("a", 1, {{"w", {0}}}), false, Shared("short text"));
  indexer.AddDocToCache(MakeDoc("b", 1, {{"w", {0}}}), false, Shared("ab"));
  indexer.AddDocToCache(nullptr, true);
  EXPECT_EQ(indexer.SubstringCandidates({std::string(11, 's')}, {}, {}, nullptr).docs.size(), 0u);
  EXPECT_EQ(indexer.SubstringCandidates({"zzz"}, {}, {}, nullptr).docs.size(), 0u);
  EXPECT_EQ(indexer.SubstringCandidates({}, {}, {}, nullptr).docs.size(), 0u);
  // Shorter than a trigram: every document is a candidate.
  EXPECT_EQ(testing::HitIds(indexer.SubstringCandidates({"b"}, {}, {}, nullptr)), "b,a");
}

// A term with no key of its own (its windows hold blanks or start on a
// character's middle) narrows nothing, so it is left to the verification;
// a term that is one key is proven by its list and is not.
TEST(SubstringQuery, TermsWithoutKeysAreVerified) {
  struct Case {
    std::string term;
    size_t keys;
    bool check;
  };
  const std::vector<Case> cases = {
      {"abc", 1, false},
      {"a b", 0, true},
      {"\xb8\xad\xe6", 0, true},  // the middle of 中文
      {"\xad\xe6\x96", 1, false},
      {"中文", 3, true},
      {"ab cd", 0, true},
  };
  for (const Case& c : cases) {
    const SubstringQuery q({c.term});
    EXPECT_EQ(q.keys.size(), c.keys) << c.term;
    EXPECT_EQ(q.check.size(), c.check ? 1u : 0u) << c.term;
  }
}

}  // namespace
}  // namespace vorl::core
