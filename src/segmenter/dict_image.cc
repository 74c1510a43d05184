// The reader: finding, mapping and holding a compiled dictionary image,
// and the accessors the Dictionary reads it through. A file is first judged
// by its header alone (a stale image costs a 200-byte read), then mapped
// read-only and shared, so that every process using it shares its pages;
// the checker reads all of it once, after which the pages are given back
// and only those the cuts touch come back.
#include "segmenter/dict_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "segmenter/dict_checker.h"
#include "segmenter/dict_image_format.h"
#include "segmenter/segmenter_impl.h"

namespace vorl::segmenter {

DictStamp StampOf(std::string_view content) {
  DictStamp s;
  s.text_size = content.size();
  s.text_hash = XXH3_64bits(content.data(), content.size());
  s.min_token_freq = MinTokenFreq;
  s.load_no_freq = LoadNoFreq ? 1 : 0;
  return s;
}

std::string ImagePathFor(const std::string& text_path) {
  constexpr std::string_view kTxt = ".txt";
  if (text_path.size() > kTxt.size() && text_path.ends_with(kTxt)) {
    return text_path.substr(0, text_path.size() - kTxt.size()) + ".img";
  }
  return text_path + ".img";
}

DictImage::~DictImage() {
  if (map_ != nullptr) ::munmap(map_, size_);
  if (anon_ != nullptr) ::munmap(anon_, size_);
  std::free(heap_);
}

std::shared_ptr<const DictImage> DictImage::Open(const std::string& path, const DictStamp& expect,
                                                 std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(why, "cannot open");
    return nullptr;
  }
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(DictImageHeader))) {
    ::close(fd);
    Fail(why, "too small");
    return nullptr;
  }
  const auto size = static_cast<size_t>(st.st_size);
  // The stamp first: a stale image costs no more than its header.
  DictImageHeader h;
  if (::pread(fd, &h, sizeof(h), 0) != static_cast<ssize_t>(sizeof(h))) {
    ::close(fd);
    Fail(why, "cannot read");
    return nullptr;
  }
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) == 0 && h.version == kVersion &&
      !(DictStamp{h.text_size, h.text_hash, h.min_token_freq, h.load_no_freq} == expect)) {
    ::close(fd);
    Fail(why, "made from other text or settings");
    return nullptr;
  }
  // Read-only and shared: every process that maps the file shares its
  // pages. The check reads them all, so they are entered in one go.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    Fail(why, "cannot map");
    return nullptr;
  }
  std::shared_ptr<DictImage> image(new DictImage);
  image->map_ = map;
  image->data_ = static_cast<const char*>(map);
  image->size_ = size;
  if (!CheckDictImage(map, size, /*verify_hash=*/true, why)) return nullptr;
  if (!(image->Stamp() == expect)) {
    Fail(why, "made from other text or settings");
    return nullptr;
  }
  // The check read every page; give them back, so that only the pages cuts
  // touch stay in this process (the page cache keeps them for the next).
  ::madvise(map, size, MADV_DONTNEED);
  return image;
}

std::shared_ptr<const DictImage> DictImage::Copy(std::string_view bytes, bool verify_hash,
                                                 std::string* why) {
  std::shared_ptr<DictImage> image(new DictImage);
  image->heap_ = std::malloc(std::max<size_t>(bytes.size(), 1));
  if (image->heap_ == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(image->heap_, bytes.data(), bytes.size());
  image->data_ = static_cast<const char*>(image->heap_);
  image->size_ = bytes.size();
  if (!CheckDictImage(image->data_, image->size_, verify_hash, why)) return nullptr;
  return image;
}

Status DictImage::WriteFile(const std::string& path) const {
  DictImageHeader h = header();
  h.hash = 0;
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  XXH3_64bits_update(&state, &h, sizeof(h));
  XXH3_64bits_update(&state, data_ + sizeof(DictImageHeader), size_ - sizeof(DictImageHeader));
  h.hash = XXH3_64bits_digest(&state);
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Status::IOError("open " + tmp + ": " + std::strerror(errno));
  auto writeAll = [fd](const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  const bool ok = writeAll(reinterpret_cast<const char*>(&h), sizeof(h)) &&
                  writeAll(data_ + sizeof(DictImageHeader), size_ - sizeof(DictImageHeader));
  const int err = errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(tmp.c_str());
    return Status::IOError("write " + tmp + ": " + std::strerror(ok ? errno : err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Status::IOError("rename " + tmp + ": " + std::strerror(e));
  }
  return Status::OK();
}

DictStamp DictImage::Stamp() const {
  const DictImageHeader& h = header();
  return DictStamp{h.text_size, h.text_hash, h.min_token_freq, h.load_no_freq};
}
bool DictImage::HasCosts() const { return (header().flags & kHasCosts) != 0; }
TrieView DictImage::Trie() const {
  Layout l = {};
  ComputeLayout(header(), &l);
  return TrieView(At<TrieCell>(l.cells), header().num_cells);
}
const float* DictImage::Distances() const {
  Layout l = {};
  ComputeLayout(header(), &l);
  return At<float>(l.dist);
}
const Token* DictImage::Tokens() const {
  Layout l = {};
  ComputeLayout(header(), &l);
  return At<Token>(l.tokens);
}
size_t DictImage::NumTokens() const { return header().num_tokens; }
int DictImage::MaxTokenLen() const { return header().max_token_len; }
int64_t DictImage::TotalFrequency() const { return header().total_frequency; }
std::span<const DictLogRecord> DictImage::LogRecords() const {
  Layout l = {};
  ComputeLayout(header(), &l);
  return {At<DictLogRecord>(l.log), header().num_log};
}

}  // namespace vorl::segmenter
