// Loading dictionary files and the per-word precomputation.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "segmenter/seg_internal.h"
#include "segmenter/segmenter.h"

#ifndef VORL_DICT_DIR
#define VORL_DICT_DIR "data"
#endif

namespace vorl::segmenter {
namespace {

constexpr std::string_view kUnexpectedNewline = "unexpected newline";

// Joins with "/" and resolves ".", ".." and repeated separators; no
// trailing separator.
std::string CleanPath(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().generic_string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined.push_back('/');
  joined.append(name);
  return CleanPath(joined);
}

std::string ErrnoText(const char* op, const std::string& file, int err) {
  return std::string(op) + " " + file + ": " + std::strerror(err);
}

// Up to three fields separated by runs of white space.
int SplitFields(std::string_view line, std::string_view fields[3]) {
  int n = 0;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < line.size()) {
    const unsigned char b = static_cast<unsigned char>(line[pos]);
    bool space;
    size_t width;
    if (b < 0x80) {
      space = b == ' ' || b == '\t' || b == '\r' || b == '\v' || b == '\f' || b == '\n';
      width = 1;
    } else {
      const base::Rune r = base::DecodeRune(line, pos);
      space = base::IsSpace(r.code) && r.width > 1;  // an invalid byte is no blank
      width = static_cast<size_t>(r.width);
    }
    if (space) {
      if (start != std::string_view::npos) {
        fields[n++] = line.substr(start, pos - start);
        start = std::string_view::npos;
        if (n == 3) return n;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += width;
  }
  if (start != std::string_view::npos) fields[n++] = line.substr(start);
  return n;
}

// A signed decimal integer: optional sign, then one or more digits, nothing
// else, within 64 bits.
bool ParseFrequency(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

// getline's buffer, grown as needed, so a line of any length is read whole.
struct LineBuffer {
  char* data = nullptr;
  size_t capacity = 0;
  ~LineBuffer() { std::free(data); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string dictDir() { return CleanPath(VORL_DICT_DIR); }

std::vector<std::string> DictPaths(std::string_view dictDir, std::string_view filePath) {
  const std::string zh = JoinPath(dictDir, "dict/dictionary.txt");
  const std::string jp = JoinPath(dictDir, "dict/jp/dict.txt");
  if (filePath == "en") return {};
  if (filePath == "zh") return {zh};
  if (filePath == "jp") return {jp};

  std::vector<std::string> paths;
  size_t from = 0;
  while (true) {
    const size_t comma = filePath.find(',', from);
    const std::string_view piece =
        filePath.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    if (piece == "zh") {
      paths.push_back(zh);
    } else if (piece == "jp") {
      paths.push_back(jp);
    } else if (!piece.empty() && piece != "en" && piece != "ti") {
      paths.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  std::string list = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) list.push_back(' ');
    list.append(paths[i]);
  }
  list.push_back(']');
  base::Log("Dict files path: ", list);
  return paths;
}

Status Segmenter::LoadDict(std::span<const std::string> files) {
  dict = std::make_shared<segmenter::Dictionary>();
  const std::string dir = dictDir();
  if (!files.empty()) {
    for (const std::string& path : DictPaths(dir, files[0])) {
      Status s = Read(path);
      if (!s.ok()) return s;
    }
  } else {
    Status s = Read(JoinPath(dir, "dict/dictionary.txt"));
    if (!s.ok()) return s;
  }
  CalcToken();
  base::LogLine("Zem dictionary loaded finished.");
  return Status::OK();
}

Status Segmenter::Read(const std::string& file) {
  if (!dict) dict = std::make_shared<segmenter::Dictionary>();
  base::LogLine(base::StrFormat("Load the zem dictionary: \"%s\" ", file.c_str()));
  auto fail = [&file](const std::string& error) {
    base::LogLine(
        base::StrFormat("Could not load dictionaries: \"%s\", %s \n", file.c_str(), error.c_str()));
    return Status::Error(error);
  };

  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
  if (!f) return fail(ErrnoText("open", file, errno));
  // A folder opens fine here but cannot be read as lines.
  struct stat st = {};
  if (fstat(fileno(f.get()), &st) != 0) st = {};
  if (S_ISDIR(st.st_mode)) {
    return fail(ErrnoText("read", file, EISDIR));
  }
  std::setvbuf(f.get(), nullptr, _IOFBF, 4096);
  // Word lists take about one trie cell per three bytes of file.
  if (st.st_size > 0) dict->trie.Reserve(dict->trie.NumNodes() + static_cast<size_t>(st.st_size) / 3);

  std::string lowered;
  std::vector<Text>& pieces = ThreadCutScratch().pieces;
  LineBuffer buf;
  int64_t lineNo = 0;
  while (true) {
    errno = 0;
    const ssize_t got = getline(&buf.data, &buf.capacity, f.get());
    if (got < 0) {
      if (std::ferror(f.get())) return fail(ErrnoText("read", file, errno ? errno : EIO));
      break;  // end of file
    }
    ++lineNo;
    std::string_view line(buf.data, static_cast<size_t>(got));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view fields[3];
    const int n = SplitFields(line, fields);
    if (n == 0) {
      base::LogLine(base::StrFormat("File '%s' line \"%lld\" is empty, read error: %s, skip",
                                    file.c_str(), static_cast<long long>(lineNo),
                                    std::string(kUnexpectedNewline).c_str()));
      continue;
    }
    std::string_view freqText = n >= 2 ? fields[1] : std::string_view();
    if (n == 1) {
      if (!LoadNoFreq) {
        base::LogLine(base::StrFormat("File '%s' line \"%lld\" read error: %s, skip", file.c_str(),
                                      static_cast<long long>(lineNo),
                                      std::string(kUnexpectedNewline).c_str()));
        continue;
      }
      freqText = "2";
    }
    int64_t frequency;
    if (!ParseFrequency(freqText, &frequency) || frequency < MinTokenFreq) continue;

    splitTextToWords(fields[0], &lowered, &pieces);
    if (base::RuneCount(fields[0]) < 2) frequency = 2;
    Token token;
    token.text = pieces;
    token.frequency = frequency;
    token.pos = n >= 3 ? fields[2] : std::string_view();
    dict->addToken(token);
  }
  return Status::OK();
}

void Segmenter::CalcToken() {
  if (!dict) return;
  segmenter::Dictionary& d = *dict;
  const float logTotal = static_cast<float>(std::log2(static_cast<double>(d.totalFrequency)));
  for (size_t i = 0; i < d.tokens.size(); ++i) {
    Token& t = d.tokens[i];
    t.distance = logTotal - static_cast<float>(std::log2(static_cast<double>(t.frequency)));
    d.refs_[i].distance = t.distance;
  }

  // Sub-words: the best split of each word into smaller words, without the
  // single kana characters.
  d.segments_.Clear();
  d.pieceTokens_.clear();
  CutScratch& s = ThreadCutScratch();
  std::vector<segmenter::Segment> kept;
  for (Token& t : d.tokens) {
    t.segments = {};
    size_t numPieces = 0;
    const size_t count = CheapestCut(d, t.text, /*searchMode=*/true, &s, &numPieces);
    if (count == 0) continue;
    kept.clear();
    // The word's pieces lie back to back in one buffer, so a piece's byte
    // offset in the word is its distance from the first piece.
    const char* origin = t.text[0].data();
    for (ptrdiff_t last = static_cast<ptrdiff_t>(t.text.size()) - 1; last >= 0;) {
      const Token* token = s.jumpers[last].token;
      const bool isPiece = IsPieceMark(token);
      const ptrdiff_t first = isPiece ? last : last + 1 - static_cast<ptrdiff_t>(token->text.size());
      const Text& firstPiece = t.text[first];
      const Text& lastPiece = t.text[last];
      last = first - 1;
      // A lone kana piece is no useful sub-word.
      if ((isPiece || token->text.size() == 1) && IsJp(firstPiece)) continue;
      if (isPiece) {
        Token& piece = d.pieceTokens_.emplace_back();
        MakePieceToken(&piece, &firstPiece);
        token = &piece;
      }
      kept.push_back(segmenter::Segment{firstPiece.data() - origin,
                                        lastPiece.data() + lastPiece.size() - origin, token});
    }
    if (kept.empty()) continue;
    segmenter::Segment* out = d.segments_.Allocate(kept.size());
    std::copy(kept.rbegin(), kept.rend(), out);  // `kept` runs last to first
    t.segments = std::span<const segmenter::Segment>(out, kept.size());
  }
}

}  // namespace vorl::segmenter
