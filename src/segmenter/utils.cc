#include "segmenter/utils.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace vorl::segmenter {
namespace {

bool SearchFlag(std::initializer_list<bool> flags) { return flags.size() > 0 && *flags.begin(); }

// A sub-segment from which on tokenToString/tokenToSlice print sub-words:
// one that has sub-words of its own, or starts with kana.
bool Qualifies(const Token& sub) {
  return sub.segments.size() > 1 || (!sub.text.empty() && IsJp(sub.text[0]));
}

// A sub-word always has fewer pieces than its word; anything else (only a
// damaged compiled dictionary could hold it) is not followed, so the
// recursion ends.
bool Smaller(const Token& sub, const Token& word) { return sub.text.size() < word.text.size(); }

void AppendWordPos(std::string* out, const Token& token) {
  out->append(token.text.Bytes());
  out->push_back('/');
  out->append(token.Pos());
  out->push_back(' ');
}

void AppendTokenString(std::string* out, const Token& token) {
  bool print = false;
  for (const Segment& sub : token.segments) {
    if (!print && Qualifies(*sub.token)) print = true;
    if (print && Smaller(*sub.token, token)) AppendTokenString(out, *sub.token);
  }
  AppendWordPos(out, token);
}

void AppendTokenSlice(std::vector<std::string>* out, const Token& token) {
  bool print = false;
  for (const Segment& sub : token.segments) {
    if (!print && Qualifies(*sub.token)) print = true;
    if (print && Smaller(*sub.token, token)) AppendTokenSlice(out, *sub.token);
  }
  out->push_back(token.Text());
}

}  // namespace

bool IsJp(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const base::Rune r = base::DecodeRune(text, pos);
    // Kana lie above U+3000; the common Han block is neither script.
    const bool maybeKana = r.code >= 0x3000 && !(r.code >= 0x4E00 && r.code <= 0x9FFF);
    if (maybeKana && (base::IsHiragana(r.code) || base::IsKatakana(r.code))) return true;
    pos += static_cast<size_t>(r.width);
  }
  return false;
}

std::string ToString(std::span<const Segment> segs, std::initializer_list<bool> searchMode) {
  std::string out;
  const bool search = SearchFlag(searchMode);
  for (const Segment& seg : segs) {
    if (search) {
      AppendTokenString(&out, *seg.token);
    } else {
      AppendWordPos(&out, *seg.token);
    }
  }
  return out;
}

std::vector<std::string> ToSlice(std::span<const Segment> segs,
                                 std::initializer_list<bool> searchMode) {
  std::vector<std::string> out;
  const bool search = SearchFlag(searchMode);
  if (!search) out.reserve(segs.size());
  for (const Segment& seg : segs) {
    if (search) {
      AppendTokenSlice(&out, *seg.token);
    } else {
      out.push_back(seg.token->Text());
    }
  }
  return out;
}

std::string tokenToString(const Token& token) {
  std::string out;
  AppendTokenString(&out, token);
  return out;
}

std::vector<std::string> tokenToSlice(const Token& token) {
  std::vector<std::string> out;
  AppendTokenSlice(&out, token);
  return out;
}

}  // namespace vorl::segmenter
