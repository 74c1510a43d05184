#include "engine/core/parked_doc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/short_key.h"
#include "engine/core/packed_doc.h"
#include "engine/core/postings.h"
#include "vorl/options.h"

namespace vorl::core {
namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

struct Unpacked {
  std::string text;
  float frequency;
  types::Locations starts;
};

std::vector<Unpacked> Unpack(const ParkedDoc& p, const ParkedTokens& tokens) {
  std::vector<Unpacked> out;
  p.ForEachKeyword([&](uint32_t token, float f, const types::Locations& s) {
    out.push_back({std::string(tokens.Text(token)), f, s});
  });
  return out;
}

// Each keyword's payload as ForEachPayload hands it out is what a posting of
// the keyword's values holds after its handle, and comes with the same token.
void ExpectPostingPayloads(const ParkedDoc& p, int indexType) {
  std::vector<std::pair<uint32_t, std::string>> payloads;
  p.ForEachPayload([&](uint32_t token, std::string_view payload) {
    payloads.emplace_back(token, std::string(payload));
  });
  ASSERT_EQ(payloads.size(), p.numKeywords());
  size_t k = 0;
  p.ForEachKeyword([&](uint32_t token, float f, const types::Locations& s) {
    PostingList posting(indexType);
    posting.Append(0, f, s);
    EXPECT_EQ(payloads[k].first, token) << k;
    EXPECT_EQ(std::string(1, '\0') + payloads[k].second, posting.bytes()) << k;
    ++k;
  });
}

types::DocIndex Doc(std::vector<float> freqs, std::vector<types::Locations> starts) {
  types::DocIndex d;
  d.DocId = "some/longer/document/id.MIND.HTML#sheet";
  d.TokenLen = 7.5f;
  for (size_t i = 0; i < freqs.size(); ++i) {
    types::KeywordIndex k;
    k.Text = i % 2 ? std::string(300, 'x') + std::to_string(i) : "中文" + std::to_string(i);
    k.Frequency = freqs[i];
    k.Starts = starts[i];
    d.Keywords.push_back(std::move(k));
  }
  return d;
}

PackedDoc Pack(const types::DocIndex& d) {
  size_t textBytes = 0;
  for (const auto& k : d.Keywords) textBytes += k.Text.size();
  PackedDoc p(d.DocId, d.TokenLen, d.Keywords.size(), textBytes);
  for (const auto& k : d.Keywords) p.Add(k.Text, base::ShortKeyHash(k.Text), k.Frequency);
  return p;
}

// A packed document stands for the DocIndex with its keywords and no start
// lists: it unpacks to it, and parks to the same token numbers and bytes,
// in a table that already numbers some of its texts, for every index type.
TEST(ParkedDoc, PackedDocParksAsItsDocIndex) {
  std::vector<float> freqs = {1.0f, 0.25f, 3e9f, std::nanf("3"), 2.0f, 7.0f, 128.0f};
  for (int i = 0; i < 200; ++i) freqs.push_back(static_cast<float>(i * 131));
  types::DocIndex d = Doc(freqs, std::vector<types::Locations>(freqs.size()));
  for (size_t i = 0; i < d.Keywords.size(); i += 3) d.Keywords[i].Text = "w" + std::to_string(i * 7 % 5000);
  d.Keywords[5].Text = "";  // an empty word packs too
  const PackedDoc packed = Pack(d);
  const types::DocIndex unpacked = packed.ToDocIndex();
  EXPECT_EQ(unpacked.DocId, d.DocId);
  EXPECT_EQ(unpacked.TokenLen, d.TokenLen);
  ASSERT_EQ(unpacked.Keywords.size(), d.Keywords.size());
  for (size_t i = 0; i < d.Keywords.size(); ++i) {
    EXPECT_EQ(unpacked.Keywords[i].Text, d.Keywords[i].Text) << i;
    EXPECT_EQ(Bits(unpacked.Keywords[i].Frequency), Bits(d.Keywords[i].Frequency)) << i;
    EXPECT_TRUE(unpacked.Keywords[i].Starts.empty()) << i;
  }
  for (int type : {types::kIndexDocIds, types::kIndexFrequencies, types::kIndexLocations}) {
    ParkedTokens fromDoc, fromPacked;
    for (int i = 0; i < 5000; i += 2) {
      fromDoc.Intern("w" + std::to_string(i));
      fromPacked.Intern("w" + std::to_string(i));
    }
    const ParkedDoc a(d, type, &fromDoc);
    const ParkedDoc b(packed, type, &fromPacked);
    EXPECT_EQ(b.id(), a.id()) << type;
    EXPECT_EQ(b.tokenLen(), a.tokenLen()) << type;
    EXPECT_EQ(b.keywordBytes(), a.keywordBytes()) << type;
    std::vector<std::pair<uint32_t, uint32_t>> wantKeys, gotKeys;
    a.ForEachKeyword([&](uint32_t t, float f, const types::Locations&) { wantKeys.emplace_back(t, Bits(f)); });
    b.ForEachKeyword([&](uint32_t t, float f, const types::Locations&) { gotKeys.emplace_back(t, Bits(f)); });
    EXPECT_EQ(gotKeys, wantKeys) << type;
    ASSERT_EQ(fromPacked.size(), fromDoc.size()) << type;
    for (uint32_t t = 0; t < fromDoc.size(); ++t) ASSERT_EQ(fromPacked.Text(t), fromDoc.Text(t)) << t;
  }
}

// Every frequency comes back with its exact bits, whole counts or not.
TEST(ParkedDoc, FrequenciesKeepTheirBits) {
  const float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> freqs = {0.0f, -0.0f, 1.0f, 127.0f, 128.0f, 1048575.0f, 1048576.0f,
                              2.5f, -3.0f, kInf, std::nanf("7"), 1e-40f, 3e9f};
  types::DocIndex d = Doc(freqs, std::vector<types::Locations>(freqs.size()));
  ParkedTokens tokens;
  ParkedDoc p(d, types::kIndexFrequencies, &tokens);
  EXPECT_EQ(p.id(), d.DocId);
  EXPECT_EQ(p.tokenLen(), 7.5f);
  ExpectPostingPayloads(p, types::kIndexFrequencies);
  auto got = Unpack(p, tokens);
  ASSERT_EQ(got.size(), freqs.size());
  for (size_t i = 0; i < freqs.size(); ++i) {
    EXPECT_EQ(got[i].text, d.Keywords[i].Text) << i;
    EXPECT_EQ(Bits(got[i].frequency), Bits(freqs[i])) << i;
    EXPECT_TRUE(got[i].starts.empty()) << i;
  }
}

// Start lists come back unchanged, whatever their order and range; the
// frequency then is their length.
TEST(ParkedDoc, StartListsKeepTheirValues) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  std::vector<types::Locations> starts = {
      {}, {0}, {3, 9, 200, 70000}, {5, 2, -8, 2}, {kMax, kMin, kMax, 0, kMin}};
  types::DocIndex d = Doc(std::vector<float>(starts.size(), 99.0f), starts);
  ParkedTokens tokens;
  const ParkedDoc p(d, types::kIndexLocations, &tokens);
  ExpectPostingPayloads(p, types::kIndexLocations);
  auto got = Unpack(p, tokens);
  ASSERT_EQ(got.size(), starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(got[i].starts, starts[i]) << i;
    EXPECT_EQ(got[i].frequency, static_cast<float>(starts[i].size())) << i;
  }
}

// Numbers follow first appearance and every text reads back, across the
// table's growth and for texts of every length class the comparison treats
// apart (empty, up to 8, up to 16, longer; 254, 255 and 300 bytes). Texts
// that differ only in their length or in middle bytes stay apart.
TEST(ParkedTokens, NumbersFollowFirstAppearanceAndTextsReadBack) {
  std::vector<std::string> texts = {"", "a", "ab", "abc", "abcd", "abcde", "abcdefgh", "abcdefghi",
                                    "abcdefghijklmnop", "abcdefghijklmnopq", std::string(254, 'x'),
                                    std::string(255, 'x'), std::string(300, 'x'), std::string(255, 'y')};
  for (int i = 0; i < 20000; ++i) texts.push_back("w" + std::to_string(i) + std::string(i % 23, '-'));
  // Many texts of one length that differ only in two middle bytes, so that
  // their lookups pass each other's slots.
  for (size_t size : {size_t{17}, size_t{40}, size_t{255}, size_t{300}}) {
    for (int i = 0; i < 600; ++i) {
      std::string middle(size, 'm');
      middle[size / 2] = static_cast<char>('a' + i % 26);
      middle[size / 2 + 1] = static_cast<char>('a' + i / 26);
      texts.push_back(middle);
    }
  }
  ParkedTokens tokens;
  std::map<std::string, uint32_t> model;
  // Every other text, then all (new ones between repeats), then all again
  // backwards.
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < texts.size(); k += round == 0 ? 2 : 1) {
      const size_t i = round == 2 ? texts.size() - 1 - k : k;
      const std::string& t = texts[i];
      const auto [it, added] = model.emplace(t, static_cast<uint32_t>(model.size()));
      ASSERT_EQ(tokens.Intern(t), it->second) << "round " << round << " text #" << i;
      ASSERT_EQ(tokens.Intern(t, base::ShortKeyHash(t)), it->second) << "text #" << i;
    }
  }
  ASSERT_EQ(tokens.size(), model.size());
  for (const auto& [text, token] : model) EXPECT_EQ(tokens.Text(token), text) << token;
}

// Texts are stored once per table, and a document moved to another table
// reads the same.
TEST(ParkedDoc, TextsAreSharedAndMove) {
  types::DocIndex d = Doc({1.0f, 2.0f, 3.0f}, {{}, {}, {}});
  ParkedTokens first;
  ParkedDoc a(d, types::kIndexFrequencies, &first);
  ParkedDoc b(d, types::kIndexFrequencies, &first);
  EXPECT_EQ(first.size(), 3u);
  ParkedTokens second;
  second.Intern("other");
  b.MoveTokens(first, &second);
  EXPECT_EQ(second.size(), 4u);
  auto want = Unpack(a, first);
  auto got = Unpack(b, second);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].frequency, want[i].frequency);
  }
}

// An index of ids only keeps the texts; freeing drops the keywords, then
// the id.
TEST(ParkedDoc, IdsOnlyAndRelease) {
  types::DocIndex d = Doc({4.0f, 5.0f}, {{1, 2}, {3}});
  ParkedTokens tokens;
  ParkedDoc p(d, types::kIndexDocIds, &tokens);
  ExpectPostingPayloads(p, types::kIndexDocIds);
  auto got = Unpack(p, tokens);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, d.Keywords[1].Text);
  EXPECT_EQ(got[1].frequency, 0.0f);
  EXPECT_TRUE(got[1].starts.empty());
  p.ReleaseKeywords();
  EXPECT_LT(p.keywordBytes(), d.DocId.size() + 16);  // the id alone
  EXPECT_TRUE(Unpack(p, tokens).empty());
  EXPECT_EQ(p.id(), d.DocId);
  p.Release();
  EXPECT_TRUE(p.id().empty());
  EXPECT_TRUE(Unpack(p, tokens).empty());
}

// Token numbers of one, two and three bytes, and every length of
// frequency, in a document parked after many others: each keyword reads back
// its text and frequency, and the document holds exactly its bytes.
TEST(ParkedDoc, LargeTokenNumbersAndSizes) {
  ParkedTokens tokens;
  for (int i = 0; i < 20000; ++i) tokens.Intern("w" + std::to_string(i));
  std::vector<float> freqs;
  for (int i = 0; i < 300; ++i) freqs.push_back(i % 3 == 0 ? static_cast<float>(i * 4099) : 0.25f + static_cast<float>(i));
  types::DocIndex d = Doc(freqs, std::vector<types::Locations>(freqs.size()));
  // Texts already numbered (one to three bytes) and new ones.
  for (size_t i = 0; i < d.Keywords.size(); i += 2) d.Keywords[i].Text = "w" + std::to_string(i * i % 20000);
  for (int type : {types::kIndexDocIds, types::kIndexFrequencies}) {
    ParkedDoc p(d, type, &tokens);
    EXPECT_EQ(p.id(), d.DocId);
    ExpectPostingPayloads(p, type);
    auto got = Unpack(p, tokens);
    ASSERT_EQ(got.size(), freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
      EXPECT_EQ(got[i].text, d.Keywords[i].Text) << i;
      EXPECT_EQ(Bits(got[i].frequency), Bits(type == types::kIndexFrequencies ? freqs[i] : 0.0f)) << i;
    }
    // The same bytes as appending each field, and no room to spare.
    std::string want(d.DocId);
    p.ForEachKeyword([&](uint32_t token, float f, const types::Locations&) {
      PutVarint(&want, token);
      if (type == types::kIndexFrequencies) PutFloat(&want, f);
    });
    EXPECT_GE(p.keywordBytes(), want.size()) << type;
    EXPECT_LT(p.keywordBytes(), want.size() + 16) << type;
  }
}

// A document too large for the thread to keep its buffer, then a small one:
// both read back whole.
TEST(ParkedDoc, AfterAVeryLargeDocument) {
  types::DocIndex big;
  big.DocId = "big";
  for (int i = 0; i < 150000; ++i) {
    types::KeywordIndex k;
    k.Text = "k" + std::to_string(i);
    k.Frequency = static_cast<float>(i % 7 + 1);
    k.Starts = {i, i + 1};
    big.Keywords.push_back(std::move(k));
  }
  types::DocIndex small = Doc({1.0f, 2.5f}, {{}, {}});
  ParkedTokens tokens;
  for (int type : {types::kIndexFrequencies, types::kIndexLocations}) {
    ParkedDoc a(big, type, &tokens);
    ParkedDoc b(small, type, &tokens);
    auto got = Unpack(a, tokens);
    ASSERT_EQ(got.size(), big.Keywords.size());
    for (size_t i = 0; i < got.size(); i += 997) {
      EXPECT_EQ(got[i].text, big.Keywords[i].Text) << i;
      // With start lists the frequency is their length.
      EXPECT_EQ(got[i].frequency, type == types::kIndexLocations ? 2.0f : big.Keywords[i].Frequency) << i;
    }
    auto got_small = Unpack(b, tokens);
    ASSERT_EQ(got_small.size(), 2u);
    EXPECT_EQ(got_small[1].text, small.Keywords[1].Text);
    EXPECT_EQ(b.id(), small.DocId);
  }
}

// Documents parked one after the other share the table's blocks: small
// ones, ones larger than the block then in use, and one larger than any
// block, interleaved, all read back whole once the last is parked (a block
// handed out twice, or a large document's own block taken for the next
// small ones, overwrites an earlier document).
TEST(ParkedDoc, ManyDocumentsAcrossBlocksReadBack) {
  std::vector<types::DocIndex> docs;
  for (int i = 0; i < 1200; ++i) {
    types::DocIndex d;
    d.DocId = "doc" + std::to_string(i);
    d.TokenLen = static_cast<float>(i);
    // Mostly about 200 bytes; every 97th about 100 KB, one about 3 MB.
    const int keywords = i == 600 ? 300000 : i % 97 == 0 ? 10000 : 20;
    for (int k = 0; k < keywords; ++k) {
      types::KeywordIndex w;
      w.Text = "t" + std::to_string((i * 31 + k) % 50000);
      w.Frequency = static_cast<float>((i + k) % 300 + 1);
      d.Keywords.push_back(std::move(w));
    }
    // Texts of one document are distinct.
    std::sort(d.Keywords.begin(), d.Keywords.end(), [](const auto& a, const auto& b) { return a.Text < b.Text; });
    d.Keywords.erase(std::unique(d.Keywords.begin(), d.Keywords.end(),
                                 [](const auto& a, const auto& b) { return a.Text == b.Text; }),
                     d.Keywords.end());
    docs.push_back(std::move(d));
  }
  ParkedTokens tokens;
  std::deque<ParkedDoc> parked;
  for (const auto& d : docs) parked.emplace_back(d, types::kIndexFrequencies, &tokens);
  EXPECT_GT(tokens.MemoryUsage(), size_t{4} << 20);
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_EQ(parked[i].id(), docs[i].DocId) << i;
    EXPECT_EQ(parked[i].tokenLen(), docs[i].TokenLen) << i;
    auto got = Unpack(parked[i], tokens);
    ASSERT_EQ(got.size(), docs[i].Keywords.size()) << i;
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].text, docs[i].Keywords[k].Text) << i << " " << k;
      ASSERT_EQ(got[k].frequency, docs[i].Keywords[k].Frequency) << i << " " << k;
    }
  }
}

}  // namespace
}  // namespace vorl::core
