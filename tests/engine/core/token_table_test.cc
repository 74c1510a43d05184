#include "engine/core/token_table.h"

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorl/options.h"

namespace vorl::core {
namespace {

// The handles of a list, and its frequencies.
std::vector<std::pair<DocHandle, float>> Decode(const PostingView& v) {
  std::vector<std::pair<DocHandle, float>> out;
  for (PostingList::Cursor c(v); c.Valid(); c.Next()) out.emplace_back(c.handle(), c.frequency());
  return out;
}

PostingList MakeList(const std::vector<std::pair<DocHandle, float>>& postings) {
  PostingList list(types::kIndexFrequencies);
  for (const auto& [h, f] : postings) list.Append(h, f, {});
  return list;
}

// Random puts and adds (new tokens, and lists that grow and shrink across
// the size at which a list leaves the arena), rewrites that keep, replace
// and erase, and tidying, checked against a map after every step.
TEST(TokenTable, MatchesMapModel) {
  std::mt19937 rng(7);
  TokenTable table;
  table.SetIndexType(types::kIndexFrequencies);
  std::map<std::string, std::vector<std::pair<DocHandle, float>>> model;
  auto randomList = [&] {
    std::vector<std::pair<DocHandle, float>> l;
    const size_t n = rng() % 4 == 0 ? 60 + rng() % 20 : 1 + rng() % 5;  // around kBlock
    DocHandle h = rng() % 10;
    for (size_t i = 0; i < n; ++i, h += 1 + rng() % 50) {
      l.emplace_back(h, static_cast<float>(1 + rng() % 3));
    }
    return l;
  };
  auto check = [&](int step) {
    ASSERT_EQ(table.size(), model.size()) << step;
    for (const auto& [text, want] : model) {
      PostingView v;
      ASSERT_TRUE(table.Find(text, &v)) << step << " " << text;
      ASSERT_EQ(Decode(v), want) << step << " " << text;
      ASSERT_EQ(v.Last(), want.back().first);
    }
    PostingView v;
    EXPECT_FALSE(table.Find("absent", &v));
    size_t seen = 0;
    table.ForEach([&](std::string_view text, const PostingView& v) {
      ++seen;
      auto it = model.find(std::string(text));
      ASSERT_NE(it, model.end());
      EXPECT_EQ(Decode(v), it->second);
    });
    EXPECT_EQ(seen, model.size());
  };
  for (int step = 0; step < 400; ++step) {
    if (step % 50 == 49) {
      table.Rewrite([&](std::string_view text, const PostingView&, PostingList* out) {
        const std::string key(text);
        switch (rng() % 3) {
          case 0:
            return TokenTable::Action::kKeep;
          case 1:
            model[key] = randomList();
            *out = MakeList(model[key]);
            return TokenTable::Action::kReplace;
          default:
            model.erase(key);
            return TokenTable::Action::kErase;
        }
      });
    } else {
      // Texts of several lengths, some reused.
      const std::string text = std::string(1 + rng() % 20, 'a' + rng() % 3) + std::to_string(rng() % 150);
      const auto list = randomList();
      if (step % 3 == 1) {
        // Adds only an absent token; a present one (every other time) keeps
        // its list.
        const std::string key = step % 2 == 0 && !model.empty()
                                    ? std::next(model.begin(), rng() % model.size())->first
                                    : text;
        const PostingList fresh = MakeList(list);
        const bool absent = model.count(key) == 0;
        PostingView old;
        ASSERT_EQ(table.AddIfAbsent(key, fresh.view(), list.back().first, &old), absent) << step;
        if (absent) {
          model[key] = list;
        } else {
          EXPECT_EQ(Decode(old), model[key]) << step;
        }
      } else {
        model[text] = list;
        table.Put(text, MakeList(list));
      }
      if (step % 7 == 0) table.Tidy();
    }
    check(step);
  }
}

}  // namespace
}  // namespace vorl::core
