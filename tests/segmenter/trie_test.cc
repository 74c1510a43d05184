#include "segmenter/trie.h"

#include <gtest/gtest.h>

#include <bitset>
#include <map>
#include <random>
#include <string>

namespace vorl::segmenter {
namespace {

TEST(Trie, LookupWalkAndValueAtNode) {
  Trie t;
  t.Insert("中国", 0);
  t.Insert("中", 1);
  t.Insert("ab", 2);

  EXPECT_EQ(t.Lookup("中国"), 0);
  EXPECT_EQ(t.Lookup("中"), 1);
  EXPECT_EQ(t.Lookup("ab"), 2);
  EXPECT_EQ(t.Lookup("a"), Trie::kNoValue);   // path ends at a node without value
  EXPECT_EQ(t.Lookup("abc"), Trie::kNoValue); // no path
  EXPECT_EQ(t.Lookup(""), Trie::kNoValue);

  // Walking zero bytes stays put; a walk fails as soon as a byte has no edge.
  EXPECT_EQ(t.Walk(Trie::kRoot, ""), Trie::kRoot);
  EXPECT_EQ(t.Walk(Trie::kRoot, "x"), Trie::kNoPath);
  const int32_t zhong = t.Walk(Trie::kRoot, "中");
  ASSERT_NE(zhong, Trie::kNoPath);
  EXPECT_EQ(t.ValueAt(zhong), 1);
  // Continuing from a reached node equals walking the concatenation.
  EXPECT_EQ(t.Walk(zhong, "国"), t.Walk(Trie::kRoot, "中国"));
  EXPECT_EQ(t.ValueAt(t.Walk(zhong, "国")), 0);
  // Part of a character is a path too: the trie is keyed by bytes.
  const int32_t half = t.Walk(Trie::kRoot, std::string("中国").substr(0, 4));
  ASSERT_NE(half, Trie::kNoPath);
  EXPECT_EQ(t.ValueAt(half), Trie::kNoValue);
  EXPECT_EQ(t.ValueAt(t.Walk(half, std::string("中国").substr(4))), 0);
}

TEST(Trie, EveryByteValueIsAKeyByte) {
  Trie t;
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  t.Insert(all, 7);
  t.Insert(std::string(1, '\0'), 8);
  t.Insert(std::string("\xFF\xFF"), 9);
  t.Insert("", 10);  // the root itself
  EXPECT_EQ(t.Lookup(all), 7);
  EXPECT_EQ(t.Lookup(std::string(1, '\0')), 8);
  EXPECT_EQ(t.Lookup("\xFF\xFF"), 9);
  EXPECT_EQ(t.Lookup(""), 10);
  EXPECT_EQ(t.Lookup("\xFF"), Trie::kNoValue);
  // Re-inserting replaces the value.
  t.Insert(all, 11);
  EXPECT_EQ(t.Lookup(all), 11);
}

// Every key is found with its value, every proper prefix is walkable, the
// distance to the nearest value below each node is exact (walks stop early
// on it), no byte leads anywhere from a node but to the prefixes of keys
// (cells know their parent only through its base), and keys never added
// are absent.
void ExpectAgrees(const Trie& t, const std::map<std::string, int32_t>& expect, std::mt19937& rng) {
  for (const auto& [key, v] : expect) {
    ASSERT_EQ(t.Lookup(key), v) << "key of length " << key.size();
    int32_t node = Trie::kRoot;
    for (char c : key) {
      node = t.Walk(node, std::string_view(&c, 1));
      ASSERT_NE(node, Trie::kNoPath);
    }
    EXPECT_EQ(t.ValueAt(node), v);
  }
  std::map<std::string, int32_t> nearest;
  for (const auto& [key, v] : expect) {
    for (size_t len = 0; len < key.size(); ++len) {
      const int32_t rest = static_cast<int32_t>(key.size() - len);
      auto [it, fresh] = nearest.emplace(key.substr(0, len), rest);
      if (!fresh && rest < it->second) it->second = rest;
    }
  }
  for (const auto& [prefix, rest] : nearest) {
    ASSERT_EQ(t.MinBytesToValue(t.Walk(Trie::kRoot, prefix)), rest) << "prefix of length " << prefix.size();
    if (expect.count(prefix) == 0) {
      EXPECT_EQ(t.Lookup(prefix), Trie::kNoValue);
    }
  }
  for (const auto& [key, v] : expect) {
    if (nearest.count(key) == 0) {
      EXPECT_EQ(t.MinBytesToValue(t.Walk(Trie::kRoot, key)), Trie::kNoneBelow);
    }
  }
  std::map<std::string, std::bitset<256>> edges;  // path -> bytes that go on
  edges[""];
  for (const auto& [key, v] : expect) {
    for (size_t len = 0; len < key.size(); ++len) {
      edges[key.substr(0, len)].set(static_cast<unsigned char>(key[len]));
    }
    edges[key];
  }
  for (const auto& [path, next] : edges) {
    const int32_t node = t.Walk(Trie::kRoot, path);
    ASSERT_NE(node, Trie::kNoPath);
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      ASSERT_EQ(t.Walk(node, std::string_view(&c, 1)) != Trie::kNoPath, next[static_cast<size_t>(b)])
          << "byte " << b << " after a path of length " << path.size();
    }
  }
  for (int i = 0; i < 2000; ++i) {
    std::string key;
    for (int k = 0; k < 9; ++k) key.push_back(static_cast<char>(rng() % 256));
    EXPECT_EQ(t.Walk(Trie::kRoot, key), Trie::kNoPath);
  }
}

// Random keys; small alphabets make deep shared prefixes, wide ones crowd
// the blocks.
std::map<std::string, int32_t> RandomKeys(std::mt19937& rng, int alphabet, int count, int32_t* value) {
  std::map<std::string, int32_t> keys;
  for (int i = 0; i < count; ++i) {
    std::string key;
    const int len = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) key.push_back(static_cast<char>(rng() % alphabet));
    keys[key] = (*value)++;
  }
  return keys;
}

// Many inserts force nodes to move their children.
TEST(Trie, AgreesWithAMapOverManyRandomKeys) {
  std::mt19937 rng(12345);
  std::map<std::string, int32_t> expect;
  Trie t;
  int32_t value = 0;
  for (int alphabet : {3, 16, 256}) {
    for (const auto& [key, v] : RandomKeys(rng, alphabet, 4000, &value)) {
      t.Insert(key, v);
      expect[key] = v;
    }
  }
  ExpectAgrees(t, expect, rng);
}

// A trie built from sorted keys in one pass, read-only or editable, is the
// same map; an editable one takes inserts afterwards.
TEST(Trie, BuildSortedAgreesWithAMap) {
  std::mt19937 rng(777);
  for (int alphabet : {2, 3, 16, 256}) {
    for (bool editable : {false, true}) {
      SCOPED_TRACE(std::to_string(alphabet) + (editable ? " editable" : " read-only"));
      int32_t value = 0;
      std::map<std::string, int32_t> expect = RandomKeys(rng, alphabet, 5000, &value);
      expect[""] = value++;  // the root holds a value too
      std::vector<std::string_view> keys;
      std::vector<int32_t> values;
      for (const auto& [key, v] : expect) {
        keys.push_back(key);
        values.push_back(v);
      }
      Trie t(editable);
      t.BuildSorted(keys, values);
      ExpectAgrees(t, expect, rng);
      if (!editable) continue;
      std::map<std::string, int32_t> more = RandomKeys(rng, alphabet, 2000, &value);
      for (const auto& [key, v] : more) {
        t.Insert(key, v);
        expect[key] = v;
      }
      ExpectAgrees(t, expect, rng);
    }
  }
}

// Distances of hundreds of bytes to the nearest key below do not fit a
// cell; they stay exact, through inserts that shorten them, move their
// nodes or bring them under a cell's limit, and through a sorted build.
TEST(Trie, LongKeysKeepExactDistancesToValues) {
  std::mt19937 rng(99);
  std::map<std::string, int32_t> expect;
  int32_t value = 0;
  for (int i = 0; i < 40; ++i) {
    std::string key;
    const int len = 200 + static_cast<int>(rng() % 500);
    for (int k = 0; k < len; ++k) key.push_back(static_cast<char>('a' + rng() % (k < 3 ? 3 : 2)));
    expect[key] = value++;
  }
  // Later, shorter keys along the long ones, and wide fan-outs that crowd
  // blocks so that nodes move.
  std::map<std::string, int32_t> more;
  for (const auto& [key, v] : expect) {
    more[key.substr(0, 100 + rng() % 200)] = value++;
    more[key.substr(0, 300 + rng() % 100)] = value++;
    for (int b = 0; b < 40; ++b) more[key.substr(0, 2) + static_cast<char>('A' + b)] = value++;
  }
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted build" : "inserts");
    Trie t;
    if (sorted) {
      std::vector<std::string_view> keys;
      std::vector<int32_t> values;
      for (const auto& [key, v] : expect) {
        keys.push_back(key);
        values.push_back(v);
      }
      t.BuildSorted(keys, values);
    } else {
      for (const auto& [key, v] : expect) t.Insert(key, v);
    }
    ExpectAgrees(t, expect, rng);
    std::map<std::string, int32_t> all = expect;
    for (const auto& [key, v] : more) {
      t.Insert(key, v);
      all[key] = v;
    }
    ExpectAgrees(t, all, rng);
  }
}

}  // namespace
}  // namespace vorl::segmenter
