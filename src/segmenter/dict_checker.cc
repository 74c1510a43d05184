// The checker: what an image must pass before anything reads it, in
// constant time. Only the header is read: it must name this format, its
// hash must match (so a bit flipped in a count or in the stamp is caught),
// and its counts must lay out sections that end exactly at the file's end.
// The body is not read: each reader of it checks every offset it follows
// against its section (dict_image.cc, trie.h), so a damaged body can give
// wrong words but never a read outside the image. Reading every byte at
// each start would cost a page fault per 4 KB of the image and its whole
// size in resident memory; the body hash is there for the compile tool and
// the tests, which can afford it (kAll).
#include "segmenter/dict_checker.h"

#include <xxhash.h>

#include <cstdint>
#include <cstring>

#include "segmenter/dict_image_format.h"

namespace vorl::segmenter {

uint64_t DictHeaderHash(const void* data) {
  DictImageHeader h;
  std::memcpy(&h, data, sizeof(h));
  h.header_hash = 0;
  return XXH3_64bits(&h, sizeof(h));
}

bool CheckDictImage(const void* data, size_t size, DictCheck check, std::string* why) {
  if (size < sizeof(DictImageHeader)) return Fail(why, "too small");
  const auto* base = static_cast<const char*>(data);
  DictImageHeader h;
  std::memcpy(&h, base, sizeof(h));
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0) return Fail(why, "not a dictionary image");
  if (h.version != kVersion) return Fail(why, "other version");
  if (h.endian != kEndian || h.header_size != sizeof(DictImageHeader)) return Fail(why, "other record layout");
  if (check != DictCheck::kStructure && DictHeaderHash(base) != h.header_hash) {
    return Fail(why, "header checksum mismatch");
  }
  Layout l = {};
  if (!ComputeLayout(h, &l) || h.file_size != size || l.end != size) return Fail(why, "wrong size");
  // A root block to walk from; no more cells than a base can name; word
  // numbers the trie's values can hold, below its mark of no value; a
  // longest word no longer than the records (a cut sizes buffers by it).
  if (h.num_cells < 256 || h.num_cells % 256 != 0 || h.num_cells > TrieCell::kMaxCells ||
      h.num_words > TrieCell::kNoValue ||
      h.max_token_len < 0 || static_cast<uint64_t>(h.max_token_len) > h.num_record_bytes ||
      (h.flags & ~kHasCosts) != 0) {
    return Fail(why, "bad counts");
  }
  if (check == DictCheck::kAll &&
      XXH3_64bits(base + sizeof(DictImageHeader), size - sizeof(DictImageHeader)) != h.body_hash) {
    return Fail(why, "checksum mismatch");
  }
  return true;
}

}  // namespace vorl::segmenter
