// The reader: finding, mapping and holding a compiled dictionary image,
// and decoding its records. A file is judged by its header alone (a stale
// or foreign image costs a 200-byte read; a good one no more), then mapped
// read-only and shared, so that every process using it shares its pages
// and only the pages the cuts touch are ever read. Each decoder checks what
// it follows: a record's offset against the records, every number against
// the bytes left, piece ends, tags and sub-words against their sections.
#include "segmenter/dict_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Packs the text's size and XXH3-64 hash with the two load settings, MinTokenFreq and LoadNoFreq.
// An image stamped from other text, or from the same text under other settings, then compares
// unequal to the stamp a load expects.
DictStamp StampOf(std::string_view content) {
  DictStamp s;
  s.text_size = content.size();
  s.text_hash = XXH3_64bits(content.data(), content.size());
  s.min_token_freq = MinTokenFreq;
  s.load_no_freq = LoadNoFreq ? 1 : 0;
  return s;
}

// Gives the same stamp as StampOf over the bytes read from `fd`'s current position to its end, but
// streamed in 256 KB chunks, so the whole text never has to be in memory. XXH3's streaming digest
// equals its one-shot hash over the same bytes. On a read error it stores errno in *err, leaves
// *stamp untouched and gives false. The hash state is freed on both paths.
bool StampOfFile(int fd, DictStamp* stamp, int* err) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  constexpr size_t kChunk = 256 << 10;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  uint64_t size = 0;
  bool ok = true;
  while (true) {
    const ssize_t got = ::read(fd, buf.get(), kChunk);
    if (got < 0) {
      // A signal that interrupts the read is not a failure; retrying keeps the hash covering every
      // byte.
      if (errno == EINTR) continue;
      *err = errno;
      ok = false;
      break;
    }
    if (got == 0) break;
    XXH3_64bits_update(state, buf.get(), static_cast<size_t>(got));
    size += static_cast<uint64_t>(got);
  }
  if (ok) {
    stamp->text_size = size;
    stamp->text_hash = XXH3_64bits_digest(state);
    stamp->min_token_freq = MinTokenFreq;
    stamp->load_no_freq = LoadNoFreq ? 1 : 0;
  }
  XXH3_freeState(state);
  return ok;
}

// For example, "zh.txt" gives "zh.img" and "words" gives "words.img". A bare ".txt" is not longer
// than the suffix, so it gives ".txt.img" rather than ".img".
std::string ImagePathFor(const std::string& text_path) {
  constexpr std::string_view kTxt = ".txt";
  if (text_path.size() > kTxt.size() && text_path.ends_with(kTxt)) {
    return text_path.substr(0, text_path.size() - kTxt.size()) + ".img";
  }
  return text_path + ".img";
}

// Each way of making an image shown here sets one of the three: Open sets map_, Copy sets heap_,
// and the compiler sets anon_. The others stay null, and free(nullptr) does nothing.
DictImage::~DictImage() {
  if (map_ != nullptr) ::munmap(map_, size_);
  if (anon_ != nullptr) ::munmap(anon_, size_);
  std::free(heap_);
}

namespace {

// Reads the header of the image file open at `fd`.
bool ReadHeader(int fd, DictImageHeader* h) {
  // pread at offset 0 leaves the file position alone, and a short read fails. This checks only
  // magic, version, header size and header hash. Byte order and counts wait for CheckDictImage on
  // the mapped bytes.
  return ::pread(fd, h, sizeof(*h), 0) == static_cast<ssize_t>(sizeof(*h)) &&
         std::memcmp(h->magic, kMagic, sizeof(kMagic)) == 0 && h->version == kVersion &&
         h->header_size == sizeof(DictImageHeader) && DictHeaderHash(h) == h->header_hash;
}

DictStamp StampIn(const DictImageHeader& h) {
  return DictStamp{h.text_size, h.text_hash, h.min_token_freq, h.load_no_freq};
}

}  // namespace

// Reads an image's stamp without mapping it. Gives false, with *stamp untouched, when the file
// cannot be opened or its header fails ReadHeader.
bool DictImage::ReadStamp(const std::string& path, DictStamp* stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  DictImageHeader h;
  const bool ok = ReadHeader(fd, &h);
  ::close(fd);
  if (ok) *stamp = StampIn(h);
  return ok;
}

std::shared_ptr<const DictImage> DictImage::Open(const std::string& path, const DictStamp& expect,
                                                 std::string* why) {
  // Each test is cheaper than the next: open, a regular file of at least a header, the header, its
  // stamp, then the mapping, and the same header and stamp tests again on the mapped bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(why, "cannot open");
    return nullptr;
  }
  struct stat st = {};
  // S_ISREG rejects folders and devices, whose st_size says nothing about what could be mapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(sizeof(DictImageHeader))) {
    ::close(fd);
    Fail(why, "too small");
    return nullptr;
  }
  const auto size = static_cast<size_t>(st.st_size);
  // The header first: a stale or foreign file costs no more than that.
  DictImageHeader h;
  if (!ReadHeader(fd, &h)) {
    ::close(fd);
    Fail(why, "no dictionary image of this version");
    return nullptr;
  }
  if (!(StampIn(h) == expect)) {
    ::close(fd);
    Fail(why, "made from other text or settings");
    return nullptr;
  }
  // Read-only and shared: every process that maps the file shares its
  // pages, and only the pages the cuts touch are ever read.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    Fail(why, "cannot map");
    return nullptr;
  }
  // The shared pointer owns the mapping from here, so each early return below unmaps it through
  // the destructor.
  std::shared_ptr<DictImage> image(new DictImage);
  image->map_ = map;
  image->data_ = static_cast<const char*>(map);
  image->size_ = size;
  // The file may have changed since the header was read.
  if (!CheckDictImage(map, size, DictCheck::kHeader, why)) return nullptr;
  // The result is not tested because CheckDictImage has just computed the same layout and required
  // it to end at `size`.
  ComputeLayout(image->header(), &image->layout_);
  // The stamp is compared again on the mapped header, since the file may have been replaced after
  // the pread.
  if (!(image->Stamp() == expect)) {
    Fail(why, "made from other text or settings");
    return nullptr;
  }
  return image;
}

// Takes a private copy of `bytes`. malloc gets at least one byte so that empty input still gives a
// non-null buffer; CheckDictImage then rejects it as too small. Without full_check, only the
// header's fields are checked (kStructure), and the decoders' own bounds checks keep reads inside
// the copy. With it, both hashes are checked and every word is checked against the trie.
std::shared_ptr<const DictImage> DictImage::Copy(std::string_view bytes, bool full_check,
                                                 std::string* why) {
  std::shared_ptr<DictImage> image(new DictImage);
  image->heap_ = std::malloc(std::max<size_t>(bytes.size(), 1));
  if (image->heap_ == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(image->heap_, bytes.data(), bytes.size());
  image->data_ = static_cast<const char*>(image->heap_);
  image->size_ = bytes.size();
  if (!CheckDictImage(image->data_, image->size_, full_check ? DictCheck::kAll : DictCheck::kStructure,
                      why)) {
    return nullptr;
  }
  ComputeLayout(image->header(), &image->layout_);
  if (full_check && !image->CheckWords(why)) return nullptr;
  return image;
}

// Decodes every record and walks its key one byte at a time from the root. The cell it ends on
// must hold that word's number: key "ab" of word 5 must end on a cell whose value is 5. Then the
// cells holding any value are counted, and the count must equal the number of words.
bool DictImage::CheckWords(std::string* why) const {
  const TrieView trie = Trie();
  const size_t n = NumTokens();
  Word w;
  for (size_t i = 0; i < n; ++i) {
    if (!GetWord(i, &w)) return Fail(why, "damaged word record");
    int32_t node = TrieView::kRoot;
    for (size_t d = 0; d < w.key.size(); ++d) {
      // A walk stops once the text left is shorter than this promise.
      if (trie.MinBytesToValue(node) > static_cast<int64_t>(w.key.size() - d)) {
        return Fail(why, "trie stops short of a word");
      }
      node = trie.Walk(node, w.key.substr(d, 1));
      if (node == TrieView::kNoPath) return Fail(why, "word missing from the trie");
    }
    if (trie.ValueAt(node) != static_cast<int32_t>(i)) return Fail(why, "word leads to another");
  }
  // Keys are distinct, so the n words sit on n cells; a value elsewhere
  // would be a word no key names.
  size_t values = 0;
  for (size_t t = 0; t < trie.size(); ++t) values += trie.ValueAt(static_cast<int32_t>(t)) != TrieView::kNoValue;
  if (values != n) return Fail(why, "trie holds values of no word");
  return true;
}

// The body hash is computed first and the header hash last, because the header hash covers the
// body_hash field. The image is written to a name carrying the process id and then renamed, so a
// reader opening `path` never sees a half-written file, and two writers do not share a temporary
// file.
Status DictImage::WriteFile(const std::string& path) const {
  DictImageHeader h = header();
  h.body_hash = XXH3_64bits(data_ + sizeof(DictImageHeader), size_ - sizeof(DictImageHeader));
  h.header_hash = DictHeaderHash(&h);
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
  // Saved before close, which may overwrite errno.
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

DictStamp DictImage::Stamp() const { return StampIn(header()); }
bool DictImage::HasCosts() const { return (header().flags & kHasCosts) != 0; }

TrieView DictImage::Trie() const {
  const DictImageHeader& h = header();
  const Layout& l = layout_;
  // The word count bounds the values the view accepts from the trie's cells.
  return TrieView(At<TrieCell>(l.cells), h.num_cells, At<TrieFar>(l.far), h.num_far,
                  static_cast<uint32_t>(h.num_words));
}
const float* DictImage::Distances() const { return At<float>(layout_.dist); }
size_t DictImage::NumTokens() const { return header().num_words; }
int DictImage::MaxTokenLen() const { return header().max_token_len; }
int64_t DictImage::TotalFrequency() const { return header().total_frequency; }
std::span<const DictLogRecord> DictImage::LogRecords() const {
  return {At<DictLogRecord>(layout_.log), header().num_log};
}

// The record reads: zigzag frequency, key length, piece count, an offset into the piece ends (only
// with two or more pieces), the tag, the sub-word count, three numbers per sub-word, then the key
// bytes. Any number or offset outside its section gives false.
bool DictImage::GetWord(size_t i, Word* w) const {
  const DictImageHeader& h = header();
  if (i >= h.num_words) return false;
  const Layout& l = layout_;
  const uint32_t at = At<uint32_t>(l.index)[i];
  // The index entry comes from the image itself, so it is bounded before it is used as an offset.
  if (at >= h.num_record_bytes) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data_ + l.records + at);
  const auto* end = reinterpret_cast<const unsigned char*>(data_ + l.records + h.num_record_bytes);
  uint64_t freq, keyLen, pieces, endsAt = 0, tag, subs;
  if (!GetVarint(&p, end, &freq) || !GetVarint(&p, end, &keyLen) || !GetVarint(&p, end, &pieces)) {
    return false;
  }
  // Every piece has a byte; a word with bytes has a piece.
  if (pieces > keyLen || (keyLen > 0 && pieces == 0)) return false;
  // The test is written as a subtraction so that a huge endsAt cannot wrap the sum of the two.
  if (pieces >= 2 && (!GetVarint(&p, end, &endsAt) || endsAt > h.num_ends || pieces - 1 > h.num_ends - endsAt)) {
    return false;
  }
  if (!GetVarint(&p, end, &tag) || tag > h.num_tags || !GetVarint(&p, end, &subs) || subs > keyLen) {
    return false;
  }
  w->frequency = UnZigZag(freq);
  w->num_pieces = static_cast<uint32_t>(pieces);
  w->num_subs = static_cast<uint32_t>(subs);
  w->subs = p;
  // The sub-words lie between here and the key, at the record's end.
  for (uint64_t k = 0; k < 3 * subs; ++k) {
    uint64_t skip;
    if (!GetVarint(&p, end, &skip)) return false;
  }
  w->subs_end = p;
  if (keyLen > static_cast<uint64_t>(end - p)) return false;
  w->key = std::string_view(reinterpret_cast<const char*>(p), keyLen);
  w->inner_ends = nullptr;
  if (pieces >= 2) {
    const uint32_t* e = At<uint32_t>(l.ends) + endsAt;
    uint32_t prev = 0;
    for (uint64_t k = 0; k + 1 < pieces; ++k) {
      // Inner ends must rise strictly and stay inside the key. For a nine-byte key of three
      // pieces, 3 and 6 pass; 3 and 9 fail, because 9 is the key's end.
      if (e[k] <= prev || e[k] >= keyLen) return false;
      prev = e[k];
    }
    w->inner_ends = e;
  }
  w->tag = std::string_view();
  if (tag > 0) {
    // Tag numbers start at 1, and 0 means no tag, matching the compiler's tags.size() + 1.
    const TagRef t = At<TagRef>(l.tags)[tag - 1];
    if (t.offset > h.num_string_bytes || t.size > h.num_string_bytes - t.offset) return false;
    w->tag = std::string_view(data_ + l.strings + t.offset, t.size);
  }
  return true;
}

// Reads one triple at *p and advances *p, never past w.subs_end. ref 0 is a single piece, and any
// other ref is word ref - 1, which must exist and not be the word itself. The pieces first to
// first + count - 1 must lie within the word.
bool DictImage::NextSubWord(const Word& w, size_t self, const unsigned char** p, SubWordRef* s) const {
  uint64_t ref, first, count;
  if (!GetVarint(p, w.subs_end, &ref) || !GetVarint(p, w.subs_end, &first) ||
      !GetVarint(p, w.subs_end, &count)) {
    return false;
  }
  // With four pieces, first 2 and count 2 pass (pieces 2 and 3), but count 3 does not.
  if (count == 0 || first >= w.num_pieces || count > w.num_pieces - first) return false;
  if (ref > 0 && (ref - 1 >= header().num_words || ref - 1 == self)) return false;
  if (ref == 0 && count != 1) return false;
  *s = SubWordRef{static_cast<uint32_t>(ref), static_cast<uint32_t>(first), static_cast<uint32_t>(count)};
  return true;
}

// Decodes only the record's first number. An index out of range or a damaged record gives 0, the
// same as a stored frequency of 0.
int64_t DictImage::Frequency(size_t i) const {
  const DictImageHeader& h = header();
  if (i >= h.num_words) return 0;
  const Layout& l = layout_;
  const uint32_t at = At<uint32_t>(l.index)[i];
  if (at >= h.num_record_bytes) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data_ + l.records + at);
  const auto* end = reinterpret_cast<const unsigned char*>(data_ + l.records + h.num_record_bytes);
  uint64_t freq;
  return GetVarint(&p, end, &freq) ? UnZigZag(freq) : 0;
}

}  // namespace vorl::segmenter
