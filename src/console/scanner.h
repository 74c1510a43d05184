// The mind-map scanner: finds every file whose path contains ".MIND.HTML"
// below a root folder and turns each into documents (`Item`s): one path
// document per file and three documents per sheet line.
//
// Thread safety: externally synchronized; the console runs it on one thread.
#ifndef VORL_CONSOLE_SCANNER_H_
#define VORL_CONSOLE_SCANNER_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorl::console {

// One document on its way to the engine.
struct Item {
  // Modification time of the file in nanoseconds since the Unix epoch for
  // sheet documents; 0 (the zero time) for the path document.
  int64_t time = 0;
  std::string fileName;  // the document id
  std::string buffer;    // the document text
};

// Mark that makes a path a mind-map export; exact bytes, anywhere in the path.
inline constexpr std::string_view kMindMark = ".MIND.HTML";
// A trimmed line starting with this announces that the next line is a sheet.
inline constexpr std::string_view kSheetMark = "/*-sheet";
inline constexpr std::string_view kNameMark = "\"name\":\"";
inline constexpr std::string_view kTopicMark = "\"topic\":\"";
inline constexpr std::string_view kLabelMark = "\"label\":\"";
inline constexpr std::string_view kMemoMark = "\"memo\":\"";
// A file with a line longer than this is skipped (and logged).
inline constexpr size_t kMaxLineBytes = size_t{256} << 20;

// Makes `path` absolute against the working directory and lexically clean:
// no repeated or trailing separator, no "." parts, ".." resolved where it
// can be. If the working directory cannot be read, only cleans.
std::string AbsClean(std::string_view path);

// The number of leading bytes to cut off a walked path to leave its path
// below `root`: the length of AbsClean(root). The walk starts from that
// cleaned path, so ".", "maps", "../maps" and "maps/" give the same ids as
// the absolute root, and an absolute clean root is cut by its own length.
int64_t RootCut(std::string_view root);

// Walks the tree at `root` depth first, each folder's entries in ascending
// byte order, without following symbolic links into folders, and returns the
// paths that contain kMindMark, in walk order. A folder that cannot be
// listed is skipped; an entry that cannot be examined (gone since its
// folder was listed, say) is logged and skipped, and the walk goes on.
// Folders are opened relative to their parent, so no path length limits
// the depth. `root` is used as given.
std::vector<std::string> ListMindMaps(const std::string& root);

// Milliseconds since the epoch for a time in seconds + nanoseconds,
// truncated toward zero.
int64_t TimestampMillis(int64_t seconds, int64_t nanoseconds);

class Scanner {
 public:
  using AddIndexFn = std::function<void(Item&&)>;

  // `rootLen` bytes are cut off every path to make the ids (RootCut of the
  // root). Error lines go to *out,
  // which must outlive the scanner. `add_index` receives every item, which
  // it may take apart.
  Scanner(int64_t rootLen, std::ostream* out, AddIndexFn add_index);

  // Optional: receives each file's items at once, in order, instead of
  // add_index receiving them one by one.
  using AddFileFn = std::function<void(std::vector<Item>&&)>;
  void set_add_file(AddFileFn add_file) { add_file_ = std::move(add_file); }

  // Optional: called with each file's path once the file has been read and
  // its items handed on (also after a file that could not be opened).
  using FileDoneFn = std::function<void(const std::string& path)>;
  void set_file_done(FileDoneFn file_done) { file_done_ = std::move(file_done); }

  // The longest line a file may have (kMaxLineBytes unless set).
  void set_max_line_bytes(size_t bytes) { maxLineBytes_ = bytes; }

  // Lists the exports under `path` (made absolute and clean), then reads
  // them one by one and hands their items on.
  void PrintFilesName(std::string_view path);

  // For each path: readFile, then hand on each of its items in order.
  void OutputFilesName(const std::vector<std::string>& paths);

  // Parses one file into its path document and sheet documents. Prints
  // "Open file error! ..." and returns nothing when the file cannot be
  // opened or examined; prints "Read file error! ..." and returns the items
  // built so far when reading fails. Of anything but a regular file or a
  // folder (a pipe, a device) only the path document is made; its content
  // is not read, and a log line says so. A file with a line longer than the
  // limit, or too large to hold in memory, is logged and gives nothing; the
  // counters then stay as they were before it, fileTotal aside.
  std::vector<Item> readFile(const std::string& fileName);

  // Appends to item->buffer the texts that follow each occurrence of `name`
  // in `line`, each followed by a separator chosen by its length.
  void parseLine(Item* item, std::string_view line, std::string_view name);

  // Counters, as the console prints them.
  int64_t fileTotal = 0;   // files tried
  int64_t sheetTotal = 0;  // sheet lines processed
  int64_t topicTotal = 0;  // text pieces accepted
  int64_t num = 0;         // bytes of the accepted texts after cleaning

 private:
  void sheetLine(std::string_view line, int64_t mtime_ns, const std::string& id_base,
                 std::vector<Item>* items);
  // parseLine into `buffer`.
  void appendTexts(std::string* buffer, std::string_view line, std::string_view name);

  int64_t rootLen_;
  std::ostream* out_;
  AddIndexFn add_index_;
  AddFileFn add_file_;
  std::string sheetText_;  // a sheet's texts, kept from sheet to sheet
  FileDoneFn file_done_;
  size_t maxLineBytes_ = kMaxLineBytes;
};

}  // namespace vorl::console

#endif  // VORL_CONSOLE_SCANNER_H_
