#include "engine/store/log_tail.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace vorl::store {
namespace {

constexpr size_t kBlockSize = 32768;
constexpr size_t kHeaderSize = 7;
constexpr size_t kRecyclableHeaderSize = 11;

}  // namespace

uint64_t CountCutRecords(std::string_view log) {
  bool in_record = false;  // a first piece was read, its last one not yet
  size_t pos = 0;
  while (pos < log.size()) {
    const size_t block_left = kBlockSize - pos % kBlockSize;
    if (block_left < kHeaderSize) {
      // A block's tail too short for a header is padding.
      pos += block_left;
      continue;
    }
    const std::string_view rest = log.substr(pos);
    if (rest.size() < kHeaderSize) {
      // A header cut short: unless it is zero padding, a record started here.
      return rest.find_first_not_of('\0') != std::string_view::npos || in_record ? 1 : 0;
    }
    const size_t length = static_cast<unsigned char>(rest[4]) | static_cast<size_t>(static_cast<unsigned char>(rest[5])) << 8;
    const int type = static_cast<unsigned char>(rest[6]);
    if (type == 0 && length == 0) {
      // Zeroes where a header would be: space written ahead, not a record.
      pos += block_left;
      continue;
    }
    const size_t header = type >= 5 && type <= 8 ? kRecyclableHeaderSize : kHeaderSize;
    if (header + length > block_left) return 0;  // damaged, not cut: the library reports it
    if (header + length > rest.size()) return 1;  // the record runs past the end
    const int kind = type >= 5 && type <= 8 ? type - 4 : type;
    if (kind == 1 || kind == 4) in_record = false;
    if (kind == 2) in_record = true;
    pos += header + length;
  }
  return in_record ? 1 : 0;
}

uint64_t CountCutRecordsInFolder(const std::string& folder, std::string* notes) {
  uint64_t total = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> logs;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() > 4 && name.ends_with(".log")) logs.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : logs) {
    // One read of the whole log: a character at a time took seconds for a
    // log of tens of megabytes.
    std::ifstream in(folder + "/" + name, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const uint64_t cut = CountCutRecords(bytes);
    if (cut == 0) continue;
    total += cut;
    if (notes != nullptr) {
      if (!notes->empty()) *notes += "; ";
      *notes += std::to_string(cut) + " record(s) cut off at the end of " + name;
    }
  }
  return total;
}

}  // namespace vorl::store
