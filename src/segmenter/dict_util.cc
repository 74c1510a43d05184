// Loading dictionary files and the per-word precomputation.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "segmenter/data_dir.h"
#include "segmenter/dict_compiler.h"
#include "segmenter/dict_image.h"
#include "segmenter/seg_internal.h"
#include "segmenter/segmenter_impl.h"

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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string dictDir() { return DataDir(); }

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

namespace {

// Logs what reading a file logged for its skipped lines.
void LogSkipped(const std::string& file, std::span<const DictLogRecord> log) {
  for (const DictLogRecord& r : log) {
    if (r.kind == DictLogRecord::kEmptyLine) {
      base::LogLine(base::StrFormat("File '%s' line \"%lld\" is empty, read error: %s, skip",
                                    file.c_str(), static_cast<long long>(r.line),
                                    std::string(kUnexpectedNewline).c_str()));
    } else {
      base::LogLine(base::StrFormat("File '%s' line \"%lld\" read error: %s, skip", file.c_str(),
                                    static_cast<long long>(r.line),
                                    std::string(kUnexpectedNewline).c_str()));
    }
  }
}

// A whole file's bytes: mapped read-only when it is a regular file, else
// read into memory.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { Reset(); }
  void Reset() {
    if (map_ != nullptr) ::munmap(map_, size_);
    map_ = nullptr;
    size_ = 0;
    buf_.clear();
  }
  std::string_view view() const {
    return map_ != nullptr ? std::string_view(static_cast<const char*>(map_), size_)
                           : std::string_view(buf_);
  }

  // Logs the loading of `file` (unless `logged` says that was done) and
  // reads it whole; on failure logs the error and returns it.
  Status Read(const std::string& file, bool logged = false) {
    Reset();
    if (!logged) base::LogLine(base::StrFormat("Load the zem dictionary: \"%s\" ", file.c_str()));
    auto fail = [&file](const char* op, int err) {
      const std::string error = ErrnoText(op, file, err);
      base::LogLine(base::StrFormat("Could not load dictionaries: \"%s\", %s \n", file.c_str(),
                                    error.c_str()));
      if (err == ENOENT || err == ENOTDIR) return Status::NotFound(error);
      return Status::IOError(error);
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open", errno);
    struct stat st = {};
    if (::fstat(fd, &st) != 0) st = {};
    // A folder opens fine here but cannot be read.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail("read", EISDIR);
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      // One mapping of the whole file, its pages entered in one go.
      void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                         MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (map != MAP_FAILED) {
        ::close(fd);
        map_ = map;
        size_ = static_cast<size_t>(st.st_size);
        return Status::OK();
      }
    }
    // Pipes, devices, empty or unmappable files: read until the end.
    char chunk[65536];
    while (true) {
      const ssize_t got = ::read(fd, chunk, sizeof(chunk));
      if (got < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        buf_.clear();
        return fail("read", err);
      }
      if (got == 0) break;
      buf_.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return Status::OK();
  }

 private:
  void* map_ = nullptr;
  size_t size_ = 0;
  std::string buf_;
};

// The compiled image of exactly the text at `file`, if one lies in one of
// its ImagePlaces. Logs the loading of `file` as reading it does (and its
// error, returned in *s, when it cannot be read). The text is hashed in
// chunks, so none of it stays in memory; *logged tells whether the loading
// was logged (not for a file that is no regular file: it is left to be
// read whole).
std::shared_ptr<const DictImage> FindImage(const std::string& file, Status* s, bool* logged) {
  *logged = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  base::LogLine(base::StrFormat("Load the zem dictionary: \"%s\" ", file.c_str()));
  *logged = true;
  DictStamp stamp;
  int err = 0;
  const bool read = StampOfFile(fd, &stamp, &err);
  ::close(fd);
  if (!read) {
    const std::string error = ErrnoText("read", file, err);
    base::LogLine(base::StrFormat("Could not load dictionaries: \"%s\", %s \n", file.c_str(),
                                  error.c_str()));
    *s = Status::IOError(error);
    return nullptr;
  }
  for (const std::string& place : ImagePlaces(file)) {
    std::string why;
    if (auto image = DictImage::Open(place, stamp, &why)) return image;
  }
  return nullptr;
}

// Logs, once, that the data folder the reserved names resolve against
// does not exist, and where it was looked for.
void LogMissingDataDir(const std::string& dir) {
  struct stat st = {};
  if (::stat(dir.c_str(), &st) == 0) return;
  std::string looked;
  for (const std::string& d : DataDirCandidates()) looked += (looked.empty() ? "" : ", ") + d;
  base::LogLine("No installed vorl data folder (looked in " + looked +
                "); set VORL_DATA_DIR to the folder holding dict/dictionary.txt");
}

bool NamesReservedData(std::span<const std::string> files) {
  if (files.empty()) return true;
  const std::string_view arg = files[0];
  size_t from = 0;
  while (true) {
    const size_t comma = arg.find(',', from);
    const std::string_view piece = arg.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    if (piece == "zh" || piece == "jp") return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

// The compiled `words`, or null for a dictionary too large for the image
// format: then the reason is logged and returned in *s.
std::shared_ptr<const DictImage> Compile(const DictWords& words, bool calc, const DictStamp& stamp,
                                         std::span<const DictLogRecord> log,
                                         const std::string& files, Status* s) {
  std::string why;
  auto image = CompileDictImage(words, calc, stamp, log, &why);
  if (image == nullptr) {
    base::LogLine(base::StrFormat("Could not load dictionaries: \"%s\", %s \n", files.c_str(),
                                  why.c_str()));
    *s = Status::InvalidArgument(why);
  }
  return image;
}

}  // namespace

Status SegmenterImpl::LoadDict(std::span<const std::string> files) {
  dict = std::make_shared<segmenter::Dictionary>();
  const std::string dir = dictDir();
  if (NamesReservedData(files)) LogMissingDataDir(dir);
  const std::vector<std::string> paths =
      files.empty() ? std::vector<std::string>{JoinPath(dir, "dict/dictionary.txt")}
                    : DictPaths(dir, files[0]);
  DictWords words;
  std::vector<DictLogRecord> log;
  FileBytes file;
  for (const std::string& path : paths) {
    bool logged = false;
    if (paths.size() == 1) {
      // A compiled image of exactly this text serves instead of parsing it.
      Status s;
      if (auto image = FindImage(path, &s, &logged)) {
        LogSkipped(path, image->LogRecords());
        dict->ViewCompiled(std::move(image));
        base::LogLine("Zem dictionary loaded finished.");
        return Status::OK();
      }
      if (!s.ok()) return s;
    }
    Status s = file.Read(path, logged);
    const std::string_view content = file.view();
    if (!s.ok()) {
      // Words of earlier files stay, without costs.
      Status ignored;
      if (!words.words.empty()) {
        if (auto image = Compile(words, false, {}, {}, path, &ignored)) dict->ViewCompiled(std::move(image));
      }
      return s;
    }
    const DictStamp stamp = StampOf(content);
    log.clear();
    ParseDictText(content, &words, &log);
    LogSkipped(path, log);
    if (paths.size() == 1) {
      auto image = Compile(words, true, stamp, log, path, &s);
      if (image == nullptr) return s;
      dict->ViewCompiled(std::move(image));
      base::LogLine("Zem dictionary loaded finished.");
      return Status::OK();
    }
  }
  Status s;
  auto image = Compile(words, true, {}, {}, files.empty() ? paths[0] : files[0], &s);
  if (image == nullptr) return s;
  dict->ViewCompiled(std::move(image));
  base::LogLine("Zem dictionary loaded finished.");
  return Status::OK();
}

void SegmenterImpl::UseDictImage(std::shared_ptr<const DictImage> image) {
  dict = std::make_shared<segmenter::Dictionary>();
  dict->ViewCompiled(std::move(image));
}

Status SegmenterImpl::Read(const std::string& file) {
  if (!dict) dict = std::make_shared<segmenter::Dictionary>();
  FileBytes bytes;
  Status s = bytes.Read(file);
  if (!s.ok()) return s;
  const std::string_view content = bytes.view();
  DictWords words;
  std::vector<DictLogRecord> log;
  ParseDictText(content, &words, &log);
  LogSkipped(file, log);
  for (const DictWords::Word& w : words.words) {
    Token token;
    token.text = Pieces(words.bytes.data() + w.key_off, w.key_len,
                        w.num_pieces > 1 ? words.ends.data() + w.ends_off : nullptr, w.num_pieces);
    token.frequency = w.frequency;
    token.pos = std::string_view(words.bytes).substr(w.pos_off, w.pos_len);
    dict->addToken(token);
  }
  return Status::OK();
}

void SegmenterImpl::CalcToken() {
  if (!dict) return;
  segmenter::Dictionary& d = *dict;
  // A compiled dictionary with costs holds exactly what this computes.
  if (d.image_ && d.compiled_ != nullptr && d.image_->HasCosts()) return;
  d.MakeEditable();
  segmenter::Dictionary::Editable& e = *d.edit_;
  const float logTotal = LogTotal(d.totalFrequency);
  for (size_t i = 0; i < e.tokens.size(); ++i) {
    e.tokens[i].distance = WordDistance(logTotal, e.tokens[i].frequency);
    e.dist[i] = e.tokens[i].distance;
  }

  // Sub-words: the best split of each word into smaller words, without the
  // single kana characters.
  e.segments.Clear();
  e.pieceTokens.clear();
  const CutView view{d.trie_, d.dist_, d.maxTokenLen};
  CutScratch& s = ThreadCutScratch();
  std::vector<Text> pieces;
  std::vector<SubWord> subs;
  for (Token& t : e.tokens) {
    t.segments = {};
    if (t.text.size() < 2) continue;
    pieces.assign(t.text.begin(), t.text.end());
    SubWords(view, pieces, &s, &subs);
    if (subs.empty()) continue;
    segmenter::Segment* out = e.segments.Allocate(subs.size());
    const char* origin = t.text.Bytes().data();
    for (size_t k = 0; k < subs.size(); ++k) {
      const Text a = pieces[static_cast<size_t>(subs[k].first)];
      const Text b = pieces[static_cast<size_t>(subs[k].last)];
      const Token* target;
      if (subs[k].token == kPieceMark) {
        Token& piece = e.pieceTokens.emplace_back();
        MakePieceToken(&piece, a);
        target = &piece;
      } else {
        target = &e.tokens[static_cast<size_t>(subs[k].token)];
      }
      out[k].start = a.data() - origin;
      out[k].end = b.data() + b.size() - origin;
      out[k].token = target;
    }
    t.segments = RelSpan<segmenter::Segment>(out, subs.size());
  }
}

}  // namespace vorl::segmenter
