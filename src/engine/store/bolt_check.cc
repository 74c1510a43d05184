#include "engine/store/bolt_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace vorl::store {
namespace {

// The file format of the B+tree library (version 1 files, 64-bit build).
constexpr uint32_t kMagic = 0xBEEFC0DE;
constexpr uint32_t kVersion = 1;
constexpr size_t kPageHeader = 16;  // pgno (8), pad (2), flags (2), lower (2), upper (2)
constexpr size_t kNodeHeader = 8;   // lo (2), hi (2), flags (2), key size (2)
constexpr size_t kDbRecord = 48;    // pad (4), flags (2), depth (2), 4 counts and root (8 each)
constexpr size_t kMetaSize = 24 + 2 * kDbRecord + 16;  // magic, version, address, map size,
                                                       // two trees, last page, txn id
constexpr uint16_t kBranch = 0x01;
constexpr uint16_t kLeaf = 0x02;
constexpr uint16_t kOverflow = 0x04;
constexpr uint16_t kMeta = 0x08;
constexpr uint16_t kBigData = 0x01;  // node flags
constexpr uint16_t kSubData = 0x02;
constexpr uint64_t kNoPage = ~uint64_t{0};
constexpr int kMaxDepth = 64;
constexpr size_t kMaxKey = 511;

uint16_t U16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t U32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t U64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Status Fault(const char* what, uint64_t page) {
  return Status::Corruption(base::StrFormat("damaged: %s (page %llu)", what, static_cast<unsigned long long>(page)));
}

class Checker {
 public:
  explicit Checker(int fd) : fd_(fd) {}

  Status Run() {
    struct stat st;
    if (fstat(fd_, &st) != 0) return Status::Corruption(std::string("stat: ") + std::strerror(errno));
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ == 0) return Status::OK();  // a new file

    char meta[2][kMetaSize];
    std::string first(kPageHeader + kMetaSize, '\0');
    if (!ReadAt(0, first.data(), first.size())) return Status::Corruption("damaged: file too short for its header");
    psize_ = U32(first.data() + kPageHeader + 24);  // pad of the free-page tree: the page size
    if (psize_ < 512 || psize_ > 65536 || (psize_ & (psize_ - 1)) != 0) {
      return Status::Corruption("damaged: page size in the header");
    }
    for (int i = 0; i < 2; ++i) {
      std::string page(kPageHeader + kMetaSize, '\0');
      if (!ReadAt(i * psize_, page.data(), page.size())) return Status::Corruption("damaged: file too short for its header");
      if (U64(page.data()) != static_cast<uint64_t>(i) || !(U16(page.data() + 10) & kMeta)) {
        return Fault("header page", i);
      }
      std::memcpy(meta[i], page.data() + kPageHeader, kMetaSize);
      if (U32(meta[i]) != kMagic || U32(meta[i] + 4) != kVersion) return Fault("header page", i);
      // The library places pages by the page size of the header it picks.
      if (U32(meta[i] + 24) != psize_) return Fault("page size differs between the headers", i);
    }
    // The library reads with the header of the later transaction, but a
    // writer takes the header on page (transaction & 1), where the library
    // always writes it. A later header on the other page would have the
    // writer start from the earlier one, whose trees were never checked
    // (and may be empty, which the library asserts against and aborts).
    const uint64_t txn0 = U64(meta[0] + 24 + 2 * kDbRecord + 8);
    const uint64_t txn1 = U64(meta[1] + 24 + 2 * kDbRecord + 8);
    const int picked = txn1 > txn0 ? 1 : 0;
    const uint64_t txn = picked == 1 ? txn1 : txn0;
    if ((txn & 1) != static_cast<uint64_t>(picked)) return Fault("later header on the wrong page", picked);
    const char* m = meta[picked];
    last_ = U64(m + 24 + 2 * kDbRecord);
    if (last_ < 1) return Fault("last page in the header", last_);
    if (last_ >= size_ / psize_) {  // not (last_ + 1) * psize_ > size_: that can wrap
      if (last_ > (uint64_t{1} << 48)) return Fault("last page in the header", last_);
      return Status::Corruption(base::StrFormat("file is cut short: %llu bytes, its header needs %llu; damaged",
                                           static_cast<unsigned long long>(size_),
                                           static_cast<unsigned long long>((last_ + 1) * psize_)));
    }
    used_.assign(last_ + 1, false);
    used_[0] = used_[1] = true;

    std::vector<std::string> free_lists;
    Status s = Walk(U64(m + 24 + kDbRecord - 8), /*main=*/false, &free_lists);
    if (s.ok()) s = Walk(U64(m + 24 + 2 * kDbRecord - 8), /*main=*/true, nullptr);
    if (!s.ok()) return s;
    // Pages listed as free must not be in use by a tree: the next write
    // would overwrite them.
    for (const std::string& ids : free_lists) {
      if (ids.size() < 8) return Status::Corruption("damaged: free-page list");
      const uint64_t n = U64(ids.data());
      if (n > (ids.size() - 8) / 8) return Status::Corruption("damaged: free-page list");
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t page = U64(ids.data() + 8 + 8 * i);
        if (page < 2 || page > last_ || used_[page]) return Fault("free page in use or out of range", page);
      }
    }
    return Status::OK();
  }

 private:
  bool ReadAt(uint64_t offset, char* out, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  // Marks `page` used; false when it is out of range or used already.
  bool Claim(uint64_t page) {
    if (page < 2 || page > last_ || used_[page]) return false;
    used_[page] = true;
    return true;
  }

  // Follows the tree rooted at `root`. In the main tree, named trees are
  // followed too. With `values`, the leaf values are collected (the free
  // page lists).
  Status Walk(uint64_t root, bool main, std::vector<std::string>* values) {
    if (root == kNoPage) return Status::OK();  // an empty tree
    std::vector<std::pair<uint64_t, int>> todo{{root, 0}};
    std::string page(psize_, '\0');
    while (!todo.empty()) {
      const auto [pgno, depth] = todo.back();
      todo.pop_back();
      if (depth > kMaxDepth) return Fault("tree too deep", pgno);
      if (!Claim(pgno)) return Fault("page out of range or reached twice", pgno);
      if (!ReadAt(pgno * psize_, page.data(), psize_)) return Fault("page beyond the end of the file", pgno);
      const char* p = page.data();
      const uint16_t flags = U16(p + 10);
      const uint16_t lower = U16(p + 12);
      const uint16_t upper = U16(p + 14);
      if (U64(p) != pgno) return Fault("page does not name itself", pgno);
      const bool branch = (flags & (kBranch | kLeaf)) == kBranch;
      const bool leaf = (flags & (kBranch | kLeaf)) == kLeaf;
      if (!branch && !leaf) return Fault("page is neither branch nor leaf", pgno);
      if (lower < kPageHeader || lower > upper || upper > psize_ || (lower - kPageHeader) % 2 != 0) {
        return Fault("page bounds", pgno);
      }
      const size_t keys = (lower - kPageHeader) / 2;
      if (branch && keys == 0) return Fault("empty branch page", pgno);
      for (size_t i = 0; i < keys; ++i) {
        const size_t at = U16(p + kPageHeader + 2 * i);
        if (at < upper || at % 2 != 0 || at + kNodeHeader > psize_) return Fault("node offset", pgno);
        const char* node = p + at;
        const uint16_t lo = U16(node), hi = U16(node + 2), nflags = U16(node + 4), ksize = U16(node + 6);
        if (ksize > kMaxKey || at + kNodeHeader + ksize > psize_) return Fault("key size", pgno);
        if (branch) {
          const uint64_t child = lo | (uint64_t{hi} << 16) | (uint64_t{nflags} << 32);
          todo.emplace_back(child, depth + 1);
          continue;
        }
        const uint64_t dsize = lo | (uint64_t{hi} << 16);
        const size_t data_at = at + kNodeHeader + ksize;
        std::string data;
        if (nflags & kBigData) {
          if (data_at + 8 > psize_) return Fault("large value reference", pgno);
          Status s = Overflow(U64(p + data_at), dsize, values != nullptr ? &data : nullptr);
          if (!s.ok()) return s;
        } else {
          if (data_at + dsize > psize_) return Fault("value size", pgno);
          if (values != nullptr || (main && (nflags & kSubData))) data.assign(p + data_at, dsize);
        }
        if (main && (nflags & kSubData)) {
          if (data.size() != kDbRecord) return Fault("named tree record", pgno);
          todo.emplace_back(U64(data.data() + kDbRecord - 8), 0);
          if (todo.back().first == kNoPage) todo.pop_back();
        } else if (nflags & ~(kBigData)) {
          return Fault("node flags", pgno);
        }
        if (values != nullptr) values->push_back(std::move(data));
      }
    }
    return Status::OK();
  }

  // Checks the run of pages holding one large value of `dsize` bytes.
  Status Overflow(uint64_t first, uint64_t dsize, std::string* out) {
    char head[kPageHeader];
    if (first < 2 || first > last_ || !ReadAt(first * psize_, head, sizeof head)) {
      return Fault("large value page out of range", first);
    }
    const uint32_t pages = U32(head + 12);
    if (U64(head) != first || !(U16(head + 10) & kOverflow) || pages == 0 || pages > last_ + 1 - first ||
        uint64_t{pages} * psize_ - kPageHeader < dsize) {
      return Fault("large value pages", first);
    }
    for (uint64_t i = 0; i < pages; ++i) {
      if (!Claim(first + i)) return Fault("large value page reached twice", first + i);
    }
    if (out != nullptr) {
      out->assign(dsize, '\0');
      if (!ReadAt(first * psize_ + kPageHeader, out->data(), dsize)) return Fault("large value pages", first);
    }
    return Status::OK();
  }

  const int fd_;
  uint64_t size_ = 0;
  uint64_t psize_ = 0;
  uint64_t last_ = 0;
  std::vector<bool> used_;
};

}  // namespace

Status CheckBoltFile(int fd) { return Checker(fd).Run(); }

}  // namespace vorl::store
