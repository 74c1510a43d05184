#include "engine/core/postings.h"

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorl/options.h"

namespace vorl::core {
namespace {

struct Posting {
  DocHandle h;
  float frequency;
  types::Locations starts;
};

// Long lists (many skip blocks) with runs of equal handles, some across a
// block start; every IndexType.
std::vector<Posting> RandomPostings(std::mt19937& rng, size_t n) {
  std::vector<Posting> out;
  DocHandle h = rng() % 5;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng() % 10;
    h += r < 2 ? 0 : (r < 9 ? 1 + rng() % 4 : 1 + rng() % 100000);
    types::Locations starts;
    for (uint32_t k = rng() % 4; k > 0; --k) starts.push_back(static_cast<int64_t>(rng() % 500) - 20);
    // Whole counts, and values that must keep their exact bits.
    static const float kOdd[] = {1.0f, 1.0f, 1.0f, std::nextafter(1.0f, 2.0f), -1.0f, -0.0f, 0.0f};
    const uint32_t f = rng() % 14;
    out.push_back({h, f < 7 ? kOdd[f] : static_cast<float>(rng() % 300) * 0.5f, starts});
  }
  return out;
}

// Lists as a text corpus makes them: gaps and counts mostly below 128 (one
// byte each), with a wider gap or count now and then, so the cursor meets
// long runs of one-byte postings broken at random places.
std::vector<Posting> MostlyOneBytePostings(std::mt19937& rng, size_t n) {
  std::vector<Posting> out;
  DocHandle h = rng() % 5;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng() % 40;
    h += r < 4 ? 0 : (r < 39 ? 1 + rng() % 127 : 128 + rng() % 5000);
    const uint32_t f = rng() % 40;
    const float frequency = f < 38 ? static_cast<float>(1 + rng() % 63)
                                   : (f == 38 ? static_cast<float>(64 + rng() % 1000) : 0.25f);
    out.push_back({h, frequency, {}});
  }
  return out;
}

class PostingListTest : public ::testing::TestWithParam<int> {};

TEST_P(PostingListTest, DecodesWhatWasAppended) {
  std::mt19937 rng(GetParam() + 11);
  const auto want = RandomPostings(rng, 1000);
  PostingList list(GetParam());
  for (const auto& p : want) list.Append(p.h, p.frequency, p.starts);
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list.last(), want.back().h);
  size_t i = 0;
  types::Locations starts;
  for (PostingList::Cursor c(list); c.Valid(); c.Next(), ++i) {
    ASSERT_EQ(c.index(), i);
    ASSERT_EQ(c.handle(), want[i].h) << i;
    c.starts(&starts);
    if (GetParam() == types::kIndexFrequencies) {
      EXPECT_EQ(std::bit_cast<uint32_t>(c.frequency()), std::bit_cast<uint32_t>(want[i].frequency))
          << i;
    }
    if (GetParam() == types::kIndexLocations) {
      EXPECT_EQ(starts, want[i].starts) << i;
      EXPECT_EQ(c.numStarts(), want[i].starts.size()) << i;
    } else {
      EXPECT_TRUE(starts.empty());
    }
  }
  EXPECT_EQ(i, want.size());
}

// Seeks from random places to random targets, each checked against a
// linear scan.
void SeekAndCompare(std::mt19937& rng, const PostingList& list, const std::vector<Posting>& want,
                    int indexType) {
  for (int round = 0; round < 300; ++round) {
    PostingList::Cursor c(list);
    size_t at = 0;
    for (size_t n = rng() % 3; n > 0 && c.Valid(); --n) {
      const size_t steps = rng() % 200;
      for (size_t s = 0; s < steps && c.Valid(); ++s, ++at) c.Next();
      const DocHandle target = want[rng() % want.size()].h + rng() % 3 - 1;
      while (at < want.size() && want[at].h < target) ++at;
      ASSERT_EQ(c.SeekGE(target), at < want.size()) << round;
      if (at == want.size()) break;
      ASSERT_EQ(c.index(), at) << round << " target " << target;
      ASSERT_EQ(c.handle(), want[at].h);
      if (indexType == types::kIndexFrequencies) {
        ASSERT_EQ(std::bit_cast<uint32_t>(c.frequency()),
                  std::bit_cast<uint32_t>(want[at].frequency));
      }
    }
  }
}

// SeekGE lands where a linear scan from the same place lands: the first
// posting at or after the cursor whose handle is >= the target.
TEST_P(PostingListTest, SeekMatchesLinearScan) {
  std::mt19937 rng(GetParam() + 5);
  for (const bool oneByte : {false, true}) {
    SCOPED_TRACE(oneByte ? "mostly one-byte postings" : "random postings");
    const auto want = oneByte ? MostlyOneBytePostings(rng, 3000) : RandomPostings(rng, 700);
    PostingList list(GetParam());
    for (const auto& p : want) list.Append(p.h, p.frequency, p.starts);
    SeekAndCompare(rng, list, want, GetParam());
  }
}

// Bytes and skip table of a list, for comparing two lists exactly.
std::pair<std::string, std::vector<std::pair<DocHandle, uint32_t>>> Encoded(const PostingList& l) {
  const PostingView v = l.view();
  std::vector<std::pair<DocHandle, uint32_t>> skips;
  for (uint32_t k = 0; k < v.numSkips; ++k) skips.emplace_back(v.skips[k].handle, v.skips[k].offset);
  return {l.bytes(), skips};
}

// Postings copied with their encoded payloads, a list's tail appended as a
// whole list (wherever the tail starts: before, at and after block starts),
// and the postings of a list that pass a filter, give the bytes and skip
// table of appending the values one by one.
TEST_P(PostingListTest, EncodedAppendsMatchAppend) {
  std::mt19937 rng(GetParam() + 23);
  const auto want = RandomPostings(rng, 400);
  PostingList whole(GetParam());
  for (const auto& p : want) whole.Append(p.h, p.frequency, p.starts);

  PostingList copied(GetParam());
  for (PostingList::Cursor c(whole); c.Valid(); c.Next()) copied.AppendEncoded(c.handle(), c.payload());
  EXPECT_EQ(Encoded(copied), Encoded(whole));

  for (size_t head : {0, 1, 63, 64, 65, 127, 128, 200, 399, 400}) {
    PostingList list(GetParam());
    for (size_t i = 0; i < head; ++i) list.Append(want[i].h, want[i].frequency, want[i].starts);
    PostingList tail(GetParam());
    for (size_t i = head; i < want.size(); ++i) tail.Append(want[i].h, want[i].frequency, want[i].starts);
    list.AppendList(tail.view());
    EXPECT_EQ(Encoded(list), Encoded(whole)) << "head " << head;
    EXPECT_EQ(list.size(), want.size()) << "head " << head;
    EXPECT_EQ(list.last(), want.back().h) << "head " << head;
  }

  // Kept postings: every one, none, alternate ones, long runs across block
  // starts, most, and one in about sixty-four.
  const std::vector<std::pair<const char*, bool (*)(DocHandle)>> keeps = {
      {"all", [](DocHandle) { return true; }},
      {"none", [](DocHandle) { return false; }},
      {"odd", [](DocHandle h) { return h % 2 == 1; }},
      {"runs", [](DocHandle h) { return (h / 30000) % 2 == 0; }},
      {"most", [](DocHandle h) { return (h * 2654435761u >> 7) % 10 != 0; }},
      {"few", [](DocHandle h) { return (h * 2654435761u >> 7) % 64 == 0; }},
  };
  for (const auto& [name, keep] : keeps) {
    PostingList filtered(GetParam());
    for (const auto& p : want) {
      if (keep(p.h)) filtered.Append(p.h, p.frequency, p.starts);
    }
    PostingList kept(GetParam());
    kept.AppendKept(whole.view(), keep);
    EXPECT_EQ(Encoded(kept), Encoded(filtered)) << name;
    EXPECT_EQ(kept.size(), filtered.size()) << name;
    if (!filtered.empty()) {
      EXPECT_EQ(kept.last(), filtered.last()) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(IndexTypes, PostingListTest,
                         ::testing::Values(types::kIndexDocIds, types::kIndexFrequencies,
                                           types::kIndexLocations));

}  // namespace
}  // namespace vorl::core
