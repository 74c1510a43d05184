#include "console/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/log.h"
#include "base/unicode.h"
#include "console/answer_format.h"
#include "console/line_reader.h"

namespace vorl::console {
namespace {

// The mind map's default topic prefix; texts holding it were never edited.
constexpr std::string_view kDefaultTopic = "主题_";

// A path holding a line break is escaped, so the message stays one line.
std::string LineSafe(const std::string& path);
std::string ErrorText(const char* op, const std::string& path, int err);

// Lists the folder open at `dir` (taken over and closed) whose path is
// `path`, and walks its entries. Entries are reached relative to their
// folder, so no path length limits the depth. An entry that cannot be
// examined is logged and skipped; a folder that cannot be listed is skipped.
void WalkFolder(int dir, std::string* path, std::vector<std::string>* out) {
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  int list_error = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      list_error = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  if (list_error != 0) {
    ::closedir(d);
    return;
  }
  // std::string compares as unsigned bytes.
  std::sort(names.begin(), names.end());
  const int fd = ::dirfd(d);
  const size_t base_len = path->size();
  for (const std::string& name : names) {
    if (base_len != 1 || (*path)[0] != '/') path->push_back('/');
    path->append(name);
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone or hidden since the listing: the rest of the tree still counts.
      base::Log("Walk:", ErrorText("stat", *path, errno));
    } else if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) WalkFolder(child, path, out);
    } else if (path->find(kMindMark) != std::string::npos) {
      out->push_back(*path);
    }
    path->resize(base_len);
  }
  ::closedir(d);
}

// Opens `path` read-only; a path too long for one call is opened folder by
// folder from the root.
int OpenLongPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG || !path.starts_with('/')) return fd;
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 1;
  while (dir >= 0) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      fd = ::openat(dir, part.c_str(), flags);
      const int err = errno;
      ::close(dir);
      errno = err;
      return fd;
    }
    const int next = part.empty() ? ::dup(dir) : ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    ::close(dir);
    errno = err;
    dir = next;
    start = slash + 1;
  }
  return -1;
}

// A path holding a line break is escaped, so the message stays one line.
std::string LineSafe(const std::string& path) {
  std::string text;
  AppendLineSafe(path, &text);
  return text;
}

std::string ErrorText(const char* op, const std::string& path, int err) {
  std::string text = std::string(op) + " ";
  AppendLineSafe(path, &text);
  return text + ": " + std::strerror(err);
}

}  // namespace

std::string AbsClean(std::string_view path) {
  std::string full;
  if (!path.starts_with('/')) {
    char buf[4096];
    if (::getcwd(buf, sizeof(buf)) != nullptr) {
      full = buf;
      full.push_back('/');
    }
  }
  full.append(path);
  const bool rooted = full.starts_with('/');
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean.push_back('/');
    clean.append(parts[i]);
  }
  if (clean.empty()) clean = ".";
  return clean;
}

int64_t RootCut(std::string_view root) { return static_cast<int64_t>(AbsClean(root).size()); }

std::vector<std::string> ListMindMaps(const std::string& root) {
  std::vector<std::string> paths;
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return paths;
  if (!S_ISDIR(st.st_mode)) {
    if (root.find(kMindMark) != std::string::npos) paths.push_back(root);
    return paths;
  }
  const int dir = OpenLongPath(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return paths;  // cannot be listed: skipped
  std::string path = root;
  WalkFolder(dir, &path, &paths);
  return paths;
}

int64_t TimestampMillis(int64_t seconds, int64_t nanoseconds) {
  __int128 ns = static_cast<__int128>(seconds) * 1000000000 + nanoseconds;
  return static_cast<int64_t>(ns / 1000000);  // truncates toward zero
}

Scanner::Scanner(int64_t rootLen, std::ostream* out, AddIndexFn add_index)
    : rootLen_(rootLen), out_(out), add_index_(std::move(add_index)) {}

void Scanner::PrintFilesName(std::string_view path) {
  // The walk is complete before the first file is opened.
  OutputFilesName(ListMindMaps(AbsClean(path)));
}

void Scanner::OutputFilesName(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (add_file_) {
      add_file_(readFile(path));
    } else {
      for (Item& item : readFile(path)) add_index_(std::move(item));
    }
    if (file_done_) file_done_(path);
  }
}

std::vector<Item> Scanner::readFile(const std::string& fileName) {
  ++fileTotal;
  std::vector<Item> items;
  // Read-only: exports need not be writable to be searched. Non-blocking
  // only for the open itself, so a named pipe cannot stall the scan.
  int fd = OpenLongPath(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *out_ << "Open file error! " << ErrorText("open", fileName, errno) << '\n';
    return items;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *out_ << "Open file error! " << ErrorText("stat", fileName, errno) << '\n';
    ::close(fd);
    return items;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  const int64_t mtime_ns = static_cast<int64_t>(
      static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  const std::string rel = static_cast<int64_t>(fileName.size()) > rootLen_
                              ? fileName.substr(static_cast<size_t>(rootLen_))
                              : std::string();
  const std::string id_base = std::to_string(TimestampMillis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)) + rel;

  // Path document: the folder and file names below the root, each followed
  // by a comma, with the last 10 bytes (the length of the mark) cut off.
  Item path_doc;
  path_doc.fileName = id_base;
  std::string_view cut = rel;
  cut = cut.size() >= kMindMark.size() ? cut.substr(0, cut.size() - kMindMark.size()) : std::string_view();
  for (;;) {
    size_t slash = cut.find('/');
    path_doc.buffer.append(cut.substr(0, slash));
    path_doc.buffer.push_back(',');
    if (slash == std::string_view::npos) break;
    cut = cut.substr(slash + 1);
  }
  items.push_back(std::move(path_doc));

  // A pipe, a device or a socket may never end: its content is not read.
  // (A folder is, and fails at once with the specified read error.)
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    base::Log("Scanner: content of", LineSafe(fileName), "not read: not a regular file");
    ::close(fd);
    return items;
  }

  // A file that cannot be held is skipped whole, its counts taken back.
  const int64_t sheets = sheetTotal, topics = topicTotal, bytes = num;
  const char* skipped = nullptr;
  try {
    LineReader reader(fd);
    std::string raw;
    bool get = false;
    for (;;) {
      LineReader::Result result = reader.ReadString(&raw, maxLineBytes_);
      if (result == LineReader::Result::kTooLong) {
        skipped = "a line is too long";
        break;
      }
      std::string_view line = base::TrimSpace(raw);
      if (get) sheetLine(line, mtime_ns, id_base, &items);
      if (result == LineReader::Result::kEof) break;
      if (result == LineReader::Result::kError) {
        // Keep what was built; retrying a failing read could loop for ever.
        *out_ << "Read file error! " << ErrorText("read", fileName, reader.error()) << '\n';
        break;
      }
      get = line.starts_with(kSheetMark);
    }
  } catch (const std::bad_alloc&) {
    skipped = "out of memory";
  }
  ::close(fd);
  if (skipped != nullptr) {
    items = std::vector<Item>();
    sheetTotal = sheets;
    topicTotal = topics;
    num = bytes;
    base::Log("Scanner: skipped", LineSafe(fileName) + ":", skipped);
  }
  return items;
}

void Scanner::sheetLine(std::string_view line, int64_t mtime_ns, const std::string& id_base,
                        std::vector<Item>* items) {
  ++sheetTotal;
  std::string id = id_base;
  size_t pos = line.find(kNameMark);
  if (pos != std::string_view::npos) {
    // The closing quote is looked for in a 20-byte window only.
    for (size_t end = pos + 10; end <= pos + 29 && end < line.size(); ++end) {
      if (line[end] == '"') {
        id.push_back('#');
        id.append(line.substr(pos + kNameMark.size(), end - pos - kNameMark.size()));
        break;
      }
    }
  }
  // The three versions are cut from one buffer, each copied at its exact
  // size (they are kept as the stored texts).
  std::string& text = sheetText_;
  text.clear();
  appendTexts(&text, line, kTopicMark);
  const size_t topics = text.size();
  appendTexts(&text, line, kLabelMark);
  const size_t labels = text.size();
  appendTexts(&text, line, kMemoMark);
  const size_t sizes[] = {topics, labels, text.size()};
  for (int v = 0; v < 3; ++v) {
    Item& version = items->emplace_back();
    version.time = mtime_ns;
    version.fileName = v < 2 ? id : std::move(id);
    version.buffer.assign(text.data(), sizes[v]);
  }
  // A very long sheet does not keep its room.
  if (text.capacity() > (size_t{1} << 20)) std::string().swap(text);
}

namespace {

// Appends `text` without its braces, then without the escaped line breaks
// (a backslash and the letter n) of what is left, in one pass: a backslash
// pairs with the next byte that is not a brace. The bytes between two
// special ones go in as one run: a sheet's texts are long and mostly plain.
void AppendCleaned(std::string_view text, std::string* out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto next = [end](const char* from, char c) {
    const void* found = from < end ? std::memchr(from, c, static_cast<size_t>(end - from)) : nullptr;
    return found != nullptr ? static_cast<const char*>(found) : end;
  };
  const char* brace = next(begin, '{');       // the next '{' from p on, or end
  const char* backslash = next(begin, '\\');  // the next backslash from p on, or end
  const char* p = begin;
  while (p < end) {
    if (brace < p) brace = next(p, '{');
    if (backslash < p) backslash = next(p, '\\');
    const char* special = std::min(brace, backslash);
    out->append(p, static_cast<size_t>(special - p));
    if (special == end) break;
    p = special + 1;
    if (*special == '{') continue;
    const char* after = p;
    while (after < end && *after == '{') ++after;
    if (after < end && *after == 'n') {
      p = after + 1;
    } else {
      out->push_back('\\');
    }
  }
}

}  // namespace

void Scanner::parseLine(Item* item, std::string_view line, std::string_view name) {
  appendTexts(&item->buffer, line, name);
}

void Scanner::appendTexts(std::string* buffer, std::string_view line, std::string_view name) {
  size_t start = 0;
  for (;;) {
    size_t next = line.find(name, start);
    std::string_view piece =
        next == std::string_view::npos ? line.substr(start) : line.substr(start, next - start);
    size_t pos = piece.find('"');
    // A piece without any quote holds no text: nothing, not even a separator.
    if (pos != std::string_view::npos) {
      std::string_view text = piece.substr(0, pos);
      if (text.find(kDefaultTopic) == std::string_view::npos) {
        ++topicTotal;
        const size_t before = buffer->size();
        AppendCleaned(text, buffer);
        num += static_cast<int64_t>(buffer->size() - before);
        if (pos > 16) {
          buffer->append(";");
        } else if (pos <= 8) {
          buffer->append("、");
        } else {
          buffer->append(",");
        }
      }
    }
    if (next == std::string_view::npos) break;
    start = next + name.size();
  }
}

}  // namespace vorl::console
