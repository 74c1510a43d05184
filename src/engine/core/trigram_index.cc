#include "engine/core/trigram_index.h"

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace vorl::core {

namespace {

uint32_t KeyOf(uint64_t pair) { return static_cast<uint32_t>(pair >> 32); }
DocHandle HandleOf(uint64_t pair) { return static_cast<DocHandle>(pair); }

}  // namespace

bool TrigramIndex::Find(uint32_t key, List* out) const {
  if (keys_.empty()) return false;
  const uint32_t top = key >> (24 - kDirBits);
  if (top + 1 >= dir_.size()) return false;
  const auto first = keys_.begin() + dir_[top];
  const auto last = keys_.begin() + dir_[top + 1];
  const auto it = std::lower_bound(first, last, key);
  if (it == last || *it != key) return false;
  *out = ListAt(static_cast<size_t>(it - keys_.begin()));
  return true;
}

uint32_t TrigramIndex::EndOf(const std::string& bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    base::FatalLine("The trigram index of a shard exceeds 4 GiB.");
  }
  return static_cast<uint32_t>(bytes.size());
}

void TrigramIndex::Encode(const std::vector<DocHandle>& handles, std::string* out) {
  DocHandle last = 0;
  for (DocHandle h : handles) {
    PutVarint(out, h - last);
    last = h;
  }
}

void TrigramIndex::Decode(const List& list, std::vector<DocHandle>* out) {
  for (Cursor c(list); c.Valid(); c.Next()) out->push_back(c.handle());
}

std::vector<DocHandle> TrigramIndex::Handles(size_t i) const {
  std::vector<DocHandle> out;
  Decode(ListAt(i), &out);
  return out;
}

void TrigramIndex::Merge(const TrigramPairs& pairs) {
  if (pairs.empty()) return;
  std::vector<uint32_t> keys, ends;
  keys.reserve(keys_.size() + pairs.size() / 4);
  ends.reserve(keys.capacity());
  std::string bytes;
  bytes.reserve(bytes_.size() + pairs.size() + pairs.size() / 2);
  std::vector<DocHandle> old, merged;
  size_t i = 0, p = 0;
  while (i < keys_.size() || p < pairs.size()) {
    const uint32_t key = p < pairs.size() ? KeyOf(pairs[p]) : std::numeric_limits<uint32_t>::max();
    if (i < keys_.size() && keys_[i] < key) {
      // An old list the merge does not touch: its bytes as they are.
      const List l = ListAt(i);
      bytes.append(l.begin, l.bytes());
      keys.push_back(keys_[i]);
      ends.push_back(EndOf(bytes));
      ++i;
      continue;
    }
    size_t q = p;
    while (q < pairs.size() && KeyOf(pairs[q]) == key) ++q;
    if (i < keys_.size() && keys_[i] == key) {
      old.clear();
      Decode(ListAt(i), &old);
      if (HandleOf(pairs[p]) > old.back()) {
        // The usual case: new handles come after the old ones.
        const List l = ListAt(i);
        bytes.append(l.begin, l.bytes());
        DocHandle last = old.back();
        for (size_t k = p; k < q; ++k) {
          PutVarint(&bytes, HandleOf(pairs[k]) - last);
          last = HandleOf(pairs[k]);
        }
      } else {
        merged.clear();
        for (size_t k = p; k < q; ++k) merged.push_back(HandleOf(pairs[k]));
        const size_t mid = merged.size();
        merged.insert(merged.end(), old.begin(), old.end());
        std::inplace_merge(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(mid), merged.end());
        Encode(merged, &bytes);
      }
      ++i;
    } else {
      DocHandle last = 0;
      for (size_t k = p; k < q; ++k) {
        PutVarint(&bytes, HandleOf(pairs[k]) - last);
        last = HandleOf(pairs[k]);
      }
    }
    keys.push_back(key);
    ends.push_back(EndOf(bytes));
    p = q;
  }
  Adopt(std::move(keys), std::move(ends), std::move(bytes));
}

void TrigramIndex::Renumber(const std::vector<DocHandle>& remap) {
  Rewrite([&](std::vector<DocHandle>* handles) {
    for (DocHandle& h : *handles) h = remap[h];
  });
}

void TrigramIndex::Adopt(std::vector<uint32_t> keys, std::vector<uint32_t> ends, std::string bytes) {
  keys.shrink_to_fit();
  ends.shrink_to_fit();
  bytes.shrink_to_fit();
  keys_.swap(keys);
  ends_.swap(ends);
  bytes_.swap(bytes);
  dir_.assign((size_t{1} << kDirBits) + 1, 0);
  size_t k = 0;
  for (uint32_t t = 0; t < dir_.size(); ++t) {
    while (k < keys_.size() && (keys_[k] >> (24 - kDirBits)) < t) ++k;
    dir_[t] = static_cast<uint32_t>(k);
  }
  if (keys_.empty()) std::vector<uint32_t>().swap(dir_);
}

size_t TrigramIndex::MemoryUsage() const {
  return keys_.capacity() * sizeof(uint32_t) + ends_.capacity() * sizeof(uint32_t) + bytes_.capacity() +
         dir_.capacity() * sizeof(uint32_t);
}

}  // namespace vorl::core
