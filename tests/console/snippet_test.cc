#include "console/snippet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace vorl::console {
namespace {

// n copies of a character.
std::string Rep(const std::string& c, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += c;
  return out;
}

// A text of `n` characters, digits cycling, with the query "Q" at `at`
// (-1 for nowhere).
std::string Text(int n, int at) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(i == at ? 'Q' : static_cast<char>('0' + i % 10));
  return out;
}

TEST(UnicodeIndex, CountsCharactersBeforeTheFirstByteMatch) {
  struct Case {
    std::string str, sub;
    int64_t want;
  };
  const Case cases[] = {
      {"hello", "llo", 2},
      {"hello", "", 0},
      {"", "", 0},
      {"", "a", -1},
      {"hello", "Hello", -1},  // case-sensitive
      {"中文中文", "文", 1},
      {"ab\xff\xfe" "cd", "cd", 4},  // each invalid byte is one character
      {"x\xE4\xB8" "y", "y", 3},      // a cut sequence is two characters
      {"aXbXc", "X", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeIndex(c.str, c.sub), c.want) << c.str << " / " << c.sub;
}

TEST(Snippet, WindowOf120CharactersFrom60BeforeTheMatch) {
  const std::string han200 = Rep("汉", 100) + "查询" + Rep("字", 98);
  struct Case {
    const char* name;
    std::string content, query, want;
  };
  const Case cases[] = {
      {"short text, query absent", "short text", "zzz", "short text"},
      {"short text, query early", "short text", "text", "short text"},
      {"absent: first 120", Text(130, -1), "Q", Text(130, -1).substr(0, 120)},
      {"empty query: first 120", Text(130, 5), "", Text(130, 5).substr(0, 120)},
      {"match at 100 of 130", Text(130, 100), "Q", Text(130, 100).substr(40)},
      {"match at 60 starts at 0", Text(130, 60), "Q", Text(130, 60).substr(0, 120)},
      {"match at 61 starts at 1", Text(130, 61), "Q", Text(130, 61).substr(1, 120)},
      {"match at 129 of 130", Text(130, 129), "Q", Text(130, 129).substr(69)},
      {"window not shifted back", Text(300, 250), "Q", Text(300, 250).substr(190, 120)},
      {"Chinese counts characters", han200, "查询", Rep("汉", 60) + "查询" + Rep("字", 58)},
      {"invalid bytes become U+FFFD", "\xff" "ab\xE4\xB8", "b", "\xEF\xBF\xBD" "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid U+FFFD stays", "\xEF\xBF\xBDz", "z", "\xEF\xBF\xBDz"},
      {"line feeds kept", "a\nb", "b", "a\nb"},
      {"empty text", "", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Snippet(c.content, c.query), c.want) << c.name;
}

TEST(Snippet, QueryAtByte300OfHanText) {
  // 100 characters of 3 bytes put the query at byte 300, character 100.
  const std::string content = Rep("一", 100) + "二" + Rep("三", 99);
  ASSERT_EQ(content.find("二"), 300u);
  EXPECT_EQ(Snippet(content, "二"), Rep("一", 60) + "二" + Rep("三", 59));  // characters 40 to 159
}

// The window as first written: count the characters before the match, then
// decode the text from its start up to the end of the window.
std::string SnippetFromTheStart(std::string_view content, std::string_view query) {
  int64_t start = UnicodeIndex(content, query) - kSnippetLead;
  if (start < 0) start = 0;
  const int64_t end = start + kSnippetLength;
  std::string out;
  int64_t index = 0;
  for (size_t pos = 0; pos < content.size() && index < end; ++index) {
    const base::Rune r = base::DecodeRune(content, pos);
    if (index >= start) {
      if (r.width == 1 && r.code == base::kRuneError) {
        base::AppendRune(&out, base::kRuneError);
      } else {
        out.append(content.substr(pos, static_cast<size_t>(r.width)));
      }
    }
    pos += static_cast<size_t>(r.width);
  }
  return out;
}

// Walking back from the match gives the same bytes as decoding from the
// start, for valid and invalid UTF-8 alike, with matches that begin inside
// a character, inside a broken sequence or at either end of the text. The
// appending form gives the same bytes after what the buffer holds.
TEST(Snippet, WalkingBackEqualsDecodingFromTheStartOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "a", "Q", " ", "\n", "中", "文", "é", "\xF0\x9F\x98\x80",  // valid: 1 to 4 bytes
      "\x80", "\xBF", "\xC0\xAF", "\xE0\x80\x80",              // stray continuation, overlong
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8",        // surrogate, too large, cut short
      "\xF0\x9F", "\xC3", "\xFF", "\xEF\xBF\xBD"};
  std::mt19937 rng(1214);
  for (int n = 0; n < 20000; ++n) {
    std::string content;
    const int len = static_cast<int>(rng() % 260);
    // Three texts in four are valid but for a rare bad piece, so that
    // windows of 60 clean characters before the match occur as well as
    // broken ones; of those, one in three is mostly ASCII and one mostly
    // Han, with long runs of one- and three-byte characters.
    const int kind = n % 4;  // 0: any pieces; 1: valid; 2: mostly ASCII; 3: mostly Han
    const size_t first = kind == 3 ? 4 : 0;  // the first pieces are valid: four ASCII, then Han
    const size_t count = kind == 2 || kind == 3 ? 2 + 2 * (kind == 2) : 8;
    for (int i = 0; i < len; ++i) {
      const bool bad = kind == 0 || rng() % 200 == 0;
      const bool other = count < 8 && rng() % 30 == 0;
      content += pieces[bad ? rng() % pieces.size() : (other ? rng() % 8 : first + rng() % count)];
    }
    std::string query;
    if (rng() % 8 == 0 || content.empty()) {
      query = pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()];
    } else {
      const size_t at = rng() % content.size();
      // Short queries, and some longer than the sixteen bytes the search
      // tries at once.
      query = content.substr(at, 1 + rng() % (rng() % 4 == 0 ? 40 : 6));
    }
    const std::string want = SnippetFromTheStart(content, query);
    ASSERT_EQ(Snippet(content, query), want)
        << "content bytes " << content.size() << " query at " << content.find(query);
    std::string appended = "line ";
    AppendSnippet(content, query, &appended);
    ASSERT_EQ(appended, "line " + want);
  }
}

// Views of the first bytes of one buffer (a sheet's versions, and cuts
// anywhere, inside a character too), asked in any order and mixed with
// other buffers: the memo gives every view exactly its own snippet.
TEST(SnippetMemo, EveryViewOfABufferGetsItsOwnSnippet) {
  const std::vector<std::string> pieces = {"a", "Q", " ", "中", "文", "\xE4\xB8", "\x80", ";", "、"};
  std::mt19937 rng(2424);
  for (int n = 0; n < 3000; ++n) {
    std::vector<std::string> buffers(1 + rng() % 3);
    for (std::string& b : buffers) {
      const int len = static_cast<int>(rng() % 400);
      for (int i = 0; i < len; ++i) b += pieces[rng() % pieces.size()];
    }
    std::string query;
    const std::string& from = buffers[rng() % buffers.size()];
    if (rng() % 4 == 0 || from.empty()) {
      query = pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()];
    } else {
      const size_t at = rng() % from.size();
      query = from.substr(at, 1 + rng() % 6);
    }
    SnippetMemo memo(query);
    std::string got, want;
    for (int k = 0; k < 12; ++k) {
      const std::string& b = buffers[rng() % buffers.size()];
      // Whole, cut near the end (a version without its last part), or cut anywhere.
      size_t length = b.size();
      if (rng() % 3 == 0) length = b.size() - std::min<size_t>(b.size(), rng() % 8);
      if (rng() % 3 == 0) length = b.empty() ? 0 : rng() % (b.size() + 1);
      const std::string_view view = std::string_view(b).substr(0, length);
      memo.Append(&b, view, &got);
      got += '|';
      want += Snippet(view, query) + '|';
    }
    ASSERT_EQ(got, want) << "query " << query;
  }
}

// A memo kept from one answer to the next: the buffer of an earlier answer
// may hold another text of the same length by now, and a new query may
// occur elsewhere in it. Reset forgets what the memo saw.
TEST(SnippetMemo, ResetForgetsTheBuffersOfTheLastQuery) {
  std::string text(100, 'a');
  text.append("Q").append(200, 'b');
  SnippetMemo memo("Q");
  std::string got;
  memo.Append(&text, text, &got);
  ASSERT_EQ(got, Snippet(text, "Q"));

  // Same buffer, same length, other bytes.
  text.assign(250, 'c').append("Q").append(50, 'd');
  memo.Reset("Q");
  got.clear();
  memo.Append(&text, text, &got);
  EXPECT_EQ(got, Snippet(text, "Q"));

  const std::string query = "d";
  memo.Reset(query);
  got.clear();
  memo.Append(&text, text, &got);
  memo.Append(&text, std::string_view(text).substr(0, 200), &got);
  EXPECT_EQ(got, Snippet(text, query) + Snippet(std::string_view(text).substr(0, 200), query));
}

}  // namespace
}  // namespace vorl::console
