#include "engine/word_numbers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/short_key.h"
#include "engine/word_table.h"

namespace vorl::engine {
namespace {

uint32_t Number(WordNumbers* numbers, const std::string& word) {
  return numbers->Number(word, base::ShortKeyHash(word));
}

// Words get dense numbers in order of first sight and keep them; two
// tables never share a numbering id, nor does a table that starts over
// share one with what it was.
TEST(WordNumbers, DenseStableAndUniqueNumberings) {
  WordNumbers a, b;
  EXPECT_NE(a.numbering(), 0u);
  EXPECT_NE(a.numbering(), b.numbering());
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back(i % 3 ? "词" + std::to_string(i) : std::string(i % 40, 'x'));
  std::vector<uint32_t> first;
  for (const std::string& w : words) first.push_back(Number(&a, w));
  for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(Number(&a, words[i]), first[i]) << words[i];
  // Distinct words got distinct numbers 0, 1, 2, ... as they came.
  uint32_t next = 0;
  std::vector<bool> seen(a.size());
  for (uint32_t n : first) {
    ASSERT_LT(n, a.size());
    if (!seen[n]) {
      EXPECT_EQ(n, next++);
      seen[n] = true;
    }
  }
  EXPECT_EQ(next, a.size());
  EXPECT_EQ(Number(&b, words[1]), 0u);

  const uint64_t before = a.numbering();
  EXPECT_FALSE(a.MakeRoom(WordNumbers::kMaxNumbers - a.size()));
  EXPECT_EQ(a.numbering(), before);
  EXPECT_TRUE(a.MakeRoom(WordNumbers::kMaxNumbers - a.size() + 1));
  EXPECT_NE(a.numbering(), before);
  EXPECT_NE(a.numbering(), b.numbering());
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(Number(&a, words[4]), 0u);
  EXPECT_EQ(Number(&a, words[1]), 1u);
}

// A word table numbers its words in one numbering: a text that grows keeps
// its words' numbers, and when the numbers start over every word is
// numbered again in the new numbering.
TEST(WordNumbers, WordTableNumbersItsWordsInOneNumbering) {
  WordNumbers numbers;
  const std::string text = "ab cd ab ef";
  WordTable table;
  table.Reset(text, 8);
  const std::vector<int64_t> ends = {2, 3, 5, 6, 8, 9, 11};
  table.AddRun(0, std::span<const int64_t>(ends).first(4), false);
  table.NumberWords(&numbers);
  const auto numbered = [&] {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const WordTable::Word& w : table.words()) out.emplace_back(std::string(table.Text(w)), w.number);
    return out;
  };
  const std::vector<std::pair<std::string, uint32_t>> firstVersion = {{"ab", 0}, {" ", 1}, {"cd", 2}};
  EXPECT_EQ(numbered(), firstVersion);
  table.AddRun(ends[3], std::span<const int64_t>(ends).subspan(4), false);
  table.NumberWords(&numbers);
  const std::vector<std::pair<std::string, uint32_t>> grown = {{"ab", 0}, {" ", 1}, {"cd", 2}, {"ef", 3}};
  EXPECT_EQ(numbered(), grown);

  // Fill the numbering up to one short of the table's words: it starts
  // over, and every word is numbered anew in the new one.
  for (size_t i = numbers.size(); i + 3 < WordNumbers::kMaxNumbers; ++i) Number(&numbers, "w" + std::to_string(i));
  const uint64_t old = numbers.numbering();
  table.NumberWords(&numbers);
  EXPECT_NE(numbers.numbering(), old);
  EXPECT_EQ(numbered(), grown);
  EXPECT_EQ(numbers.size(), 4u);
}

}  // namespace
}  // namespace vorl::engine
