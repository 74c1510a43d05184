#include "engine/core/trigram_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/log.h"

namespace vorl::core {

namespace {

uint32_t KeyOf(uint64_t pair) { return static_cast<uint32_t>(pair >> 32); }
DocHandle HandleOf(uint64_t pair) { return static_cast<DocHandle>(pair); }

}  // namespace

bool TrigramIndex::Find(uint32_t key, List* out) const {
  if (dir_.empty()) return false;
  const uint32_t top = key >> kLowBits;
  if (top + 1 >= dir_.size()) return false;
  const uint16_t low = static_cast<uint16_t>(key & kLowMask);
  // A bucket holds a few dozen keys: a lower bound over its entries.
  const Entry* first = entries_.data() + dir_[top].first;
  const Entry* last = entries_.data() + dir_[top + 1].first;
  const Entry* it = std::lower_bound(first, last, low, [](const Entry& e, uint16_t l) { return e.low < l; });
  if (it == last || it->low != low) return false;
  *out = ListAt(static_cast<size_t>(it - entries_.data()), top);
  return true;
}

uint32_t TrigramIndex::EndOf(size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    base::FatalLine("The trigram index of a shard exceeds 4 GiB.");
  }
  return static_cast<uint32_t>(bytes);
}

void TrigramIndex::Decode(const List& list, std::vector<DocHandle>* out) {
  for (Cursor c(list); c.Valid(); c.Next()) out->push_back(c.handle());
}

std::vector<DocHandle> TrigramIndex::Handles(size_t i) const {
  std::vector<DocHandle> out;
  Decode(ListAt(i, TopOf(i)), &out);
  return out;
}

namespace {

// Where MergeInto puts the merged arrays: Measure only counts them, Write
// writes them into arrays of the counted size.
struct Measure {
  size_t keys = 0;
  size_t bytes = 0;
  void Copy(const char*, size_t n) { bytes += n; }
  void Handle(uint32_t delta) { bytes += VarintSize(delta); }
  void Close(uint32_t) { ++keys; }
};

struct Write {
  uint32_t* keys;
  uint32_t* ends;
  char* base;
  char* out = base;
  size_t n = 0;
  void Copy(const char* p, size_t bytes) {
    std::memcpy(out, p, bytes);
    out += bytes;
  }
  void Handle(uint32_t delta) { out = EncodeVarint(out, delta); }
  void Close(uint32_t key) {
    keys[n] = key;
    ends[n] = static_cast<uint32_t>(out - base);  // the measure checked the size
    ++n;
  }
};

}  // namespace

DocHandle TrigramIndex::LastHandle(const List& list) {
  DocHandle last = 0;
  for (Cursor c(list); c.Valid(); c.Next()) last = c.handle();
  return last;
}

uint32_t TrigramIndex::TopOf(size_t i) const {
  const auto after = std::upper_bound(dir_.begin(), dir_.end(), static_cast<uint32_t>(i),
                                      [](uint32_t at, const Bucket& b) { return at < b.first; });
  return static_cast<uint32_t>(after - dir_.begin() - 1);
}

uint32_t TrigramIndex::KeyAt(size_t i) const { return (TopOf(i) << kLowBits) | entries_[i].low; }

template <typename Out>
void TrigramIndex::MergeInto(const TrigramPairs& pairs, Out* out) const {
  std::vector<DocHandle> old, merged;
  size_t i = 0, p = 0;
  const size_t n = entries_.size();
  // The whole key of list i, its top bits followed through the directory.
  uint32_t top = 0;
  const auto keyAt = [&](size_t at) {
    while (dir_[top + 1].first <= at) ++top;
    return (top << kLowBits) | entries_[at].low;
  };
  while (i < n || p < pairs.size()) {
    const uint32_t key = p < pairs.size() ? KeyOf(pairs[p]) : std::numeric_limits<uint32_t>::max();
    if (i < n && keyAt(i) < key) {
      // An old list the merge does not touch: its bytes as they are.
      const List l = ListAt(i, top);
      out->Copy(l.begin, l.bytes());
      out->Close(keyAt(i));
      ++i;
      continue;
    }
    size_t q = p;
    while (q < pairs.size() && KeyOf(pairs[q]) == key) ++q;
    DocHandle last = 0;
    bool appended = true;
    if (i < n && keyAt(i) == key) {
      const List l = ListAt(i, top);
      last = LastHandle(l);
      if (HandleOf(pairs[p]) > last) {
        // The usual case: new handles come after the old ones.
        out->Copy(l.begin, l.bytes());
      } else {
        appended = false;
        old.clear();
        Decode(l, &old);
        merged.clear();
        for (size_t k = p; k < q; ++k) merged.push_back(HandleOf(pairs[k]));
        const size_t mid = merged.size();
        merged.insert(merged.end(), old.begin(), old.end());
        std::inplace_merge(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(mid), merged.end());
        last = 0;
        for (DocHandle h : merged) {
          out->Handle(h - last);
          last = h;
        }
      }
      ++i;
    }
    if (appended) {
      for (size_t k = p; k < q; ++k) {
        out->Handle(HandleOf(pairs[k]) - last);
        last = HandleOf(pairs[k]);
      }
    }
    out->Close(key);
    p = q;
  }
}

void TrigramIndex::Merge(const TrigramPairs& pairs) {
  if (pairs.empty()) return;
  // Measured first, then written at the size: the arrays are new pages,
  // and pages are costlier to touch than the walk is to repeat.
  Measure size;
  MergeInto(pairs, &size);
  EndOf(size.bytes);
  std::vector<uint32_t> keys(size.keys), ends(size.keys);
  std::string bytes(size.bytes, '\0');
  Write write{keys.data(), ends.data(), bytes.data()};
  MergeInto(pairs, &write);
  Adopt(keys, std::move(ends), std::move(bytes));
}

void TrigramIndex::Renumber(const std::vector<DocHandle>& remap) {
  Rewrite([&](std::vector<DocHandle>* handles) {
    for (DocHandle& h : *handles) h = remap[h];
  });
}

void TrigramIndex::Adopt(const std::vector<uint32_t>& keys, std::vector<uint32_t> ends, std::string bytes) {
  bytes_.swap(bytes);
  entries_.clear();
  entries_.shrink_to_fit();
  std::vector<uint32_t>().swap(wideEnds_);
  if (keys.empty()) {
    std::vector<Bucket>().swap(dir_);
    return;
  }
  dir_.assign((size_t{1} << kDirBits) + 1, Bucket{0, 0});
  size_t k = 0;
  for (uint32_t t = 0; t < dir_.size(); ++t) {
    while (k < keys.size() && (keys[k] >> kLowBits) < t) ++k;
    dir_[t] = Bucket{static_cast<uint32_t>(k), k == 0 ? 0 : ends[k - 1]};
  }
  entries_.resize(keys.size());
  bool wide = false;
  uint32_t top = 0;
  for (k = 0; k < keys.size(); ++k) {
    while (dir_[top + 1].first <= k) ++top;
    const uint32_t end = ends[k] - dir_[top].base;
    wide = wide || end > UINT16_MAX;
    entries_[k] = Entry{static_cast<uint16_t>(keys[k] & kLowMask), static_cast<uint16_t>(end)};
  }
  if (wide) wideEnds_.swap(ends);
}

size_t TrigramIndex::MemoryUsage() const {
  return entries_.capacity() * sizeof(Entry) + dir_.capacity() * sizeof(Bucket) +
         wideEnds_.capacity() * sizeof(uint32_t) + bytes_.capacity();
}

}  // namespace vorl::core
