#include "engine/core/id_table.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorl::core {
namespace {

// Random adds, releases (which shift later entries of a probe run back),
// permutations of the newest handles and compactions, checked against a
// model after every step. Short ids from a small alphabet collide often.
TEST(IdTable, MatchesModel) {
  std::mt19937 rng(3);
  IdTable table;
  std::vector<std::string> model;  // by handle; empty = released
  auto check = [&](int step) {
    size_t live = 0;
    for (DocHandle h = 0; h < model.size(); ++h) {
      ASSERT_EQ(table.Live(h), !model[h].empty()) << step;
      if (model[h].empty()) continue;
      ++live;
      ASSERT_EQ(table.Id(h), model[h]) << step;
      ASSERT_EQ(table.Find(model[h]), static_cast<int64_t>(h)) << step;
    }
    ASSERT_EQ(table.size(), live);
    ASSERT_EQ(table.numHandles(), model.size());
    EXPECT_EQ(table.Find("never added"), -1);
  };
  for (int step = 0; step < 3000; ++step) {
    const uint32_t op = rng() % 10;
    if (op < 5) {
      std::string id(1 + rng() % 3, 'a');
      for (char& c : id) c = static_cast<char>('a' + rng() % 6);
      if (std::find(model.begin(), model.end(), id) != model.end()) continue;
      ASSERT_EQ(table.Add(id), model.size());
      model.push_back(id);
    } else if (op < 8) {
      if (model.empty()) continue;
      const DocHandle h = rng() % model.size();
      if (model[h].empty()) continue;
      table.Release(h);
      model[h].clear();
    } else if (op == 8) {
      // Reorder the live tail, as a flush scan does with the handles it added.
      DocHandle first = static_cast<DocHandle>(model.size());
      while (first > 0 && !model[first - 1].empty() && model.size() - first < 8) --first;
      std::vector<DocHandle> order;
      for (DocHandle h = first; h < model.size(); ++h) order.push_back(h);
      std::shuffle(order.begin(), order.end(), rng);
      table.Permute(first, order);
      std::vector<std::string> moved;
      for (DocHandle h : order) moved.push_back(model[h]);
      std::copy(moved.begin(), moved.end(), model.begin() + first);
    } else if (rng() % 10 == 0) {
      table.Compact();
      std::erase(model, std::string());
    } else if (rng() % 4 == 0) {
      // Room reserved ahead changes no answer.
      table.Reserve(rng() % 40, rng() % 200);
    }
    check(step);
  }
}

// Ids added into reserved room take no further memory, whatever the table
// held before; without the room the arena would have doubled on the way.
TEST(IdTable, AddsIntoReservedRoomGrowNothing) {
  for (const size_t before : {0, 1, 100, 5000}) {
    IdTable table;
    for (size_t i = 0; i < before; ++i) table.Add("old/" + std::to_string(i));
    std::vector<std::string> ids;
    size_t bytes = 0;
    for (size_t i = 0; i < 20000; ++i) {
      ids.push_back("/maps/map" + std::to_string(i % 97) + ".MIND.HTML#doc" + std::to_string(i));
      bytes += IdTable::EncodedSize(ids.back());
    }
    table.Reserve(ids.size(), bytes);
    const size_t reserved = table.MemoryUsage();
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(table.Add(ids[i]), before + i);
    EXPECT_EQ(table.MemoryUsage(), reserved) << before;
    for (size_t i = 0; i < ids.size(); i += 997) EXPECT_EQ(table.Find(ids[i]), static_cast<int64_t>(before + i));
  }
}

}  // namespace
}  // namespace vorl::core
