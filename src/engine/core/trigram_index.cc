#include "engine/core/trigram_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"

namespace vorl::core {

namespace {

uint32_t KeyOf(uint64_t pair) { return static_cast<uint32_t>(pair >> 32); }
DocHandle HandleOf(uint64_t pair) { return static_cast<DocHandle>(pair); }

// Sets bit `bit` of `bits` (bit i is bit i % 8 of byte i / 8).
void SetBit(char* bits, uint64_t bit) { bits[bit >> 3] = static_cast<char>(bits[bit >> 3] | (1 << (bit & 7))); }

uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Appends bits to a string, low bits first.
class BitWriter {
 public:
  explicit BitWriter(std::string* out) : out_(out) {}
  // The low `n` bits of v (n <= 56).
  void Put(uint64_t v, unsigned n) {
    acc_ |= v << used_;
    used_ += n;
    while (used_ >= 8) {
      out_->push_back(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void Zeros(uint64_t n) {
    for (; n > 32; n -= 32) Put(0, 32);
    Put(0, static_cast<unsigned>(n));
  }
  void Finish() {
    if (used_ > 0) out_->push_back(static_cast<char>(acc_ & 0xff));
    acc_ = 0;
    used_ = 0;
  }

 private:
  std::string* out_;
  uint64_t acc_ = 0;
  unsigned used_ = 0;
};

// The Rice parameter for distances summing to `sum` over `n` codes: 2^k
// about 0.69 times their mean is best for distances near geometric;
// `bits(k)` counts the bits of a choice, and the neighbours are tried too.
template <typename Bits>
unsigned RiceParameter(uint64_t sum, size_t n, Bits&& bits, uint64_t* best) {
  if (n == 0) {
    *best = 0;
    return 0;
  }
  const double mean = static_cast<double>(sum) / static_cast<double>(n);
  const unsigned guess = mean * 0.69 >= 2 ? static_cast<unsigned>(std::log2(mean * 0.69)) : 0;
  unsigned k = guess;
  *best = bits(k);
  for (unsigned c : {guess - 1, guess + 1}) {
    if (c > 40) continue;  // guess - 1 wrapped
    const uint64_t b = bits(c);
    if (b < *best) {
      *best = b;
      k = c;
    }
  }
  return k;
}

}  // namespace

size_t TrigramIndex::List::Weight() const {
  if (begin == end) return 0;
  const uint8_t header = static_cast<uint8_t>(begin[0]) & ~kSpilled;
  if (header >= kEliasFano) {
    const char* p = begin + 1;
    return static_cast<size_t>(GetVarint(p));
  }
  // A bitmap is taken for lists holding a good share of the documents: a
  // quarter of its bits, say (it is seldom the shortest list anyway).
  if (header == kBitmap) return 1 + bytes() * 2;
  if (header == kVarint) return bytes();
  // A code takes k + 1 bits and a little more.
  const unsigned k = header & (kBitmap - 1);
  return 1 + bytes() * 8 / (k + 2);
}

TrigramIndex::Cursor::Cursor(const List& list) {
  if (list.begin == list.end) {
    data_ = list.begin;
    valid_ = false;
    return;
  }
  const uint8_t header = static_cast<uint8_t>(list.begin[0]) & ~kSpilled;
  if (header >= kEliasFano) {
    ef_ = true;
    k_ = header - kEliasFano;
    const char* p = list.begin + 1;
    count_ = static_cast<uint32_t>(GetVarint(p));
    data_ = p;
    high_ = p + (uint64_t{count_} * k_ + 7) / 8;
    std::memcpy(&word_, high_, sizeof word_);
    NextHigh</*skip=*/false>(0);
    return;
  }
  if (header == kBitmap) {
    bitmap_ = true;
    data_ = list.begin + 1;
    endBit_ = static_cast<uint64_t>(list.end - data_) * 8;
    NextBit(0);
    return;
  }
  if (header == kVarint) {
    varint_ = true;
    const char* p = list.begin + 1;
    handle_ = static_cast<DocHandle>(GetVarint(p));
    data_ = p;
    end_ = list.end;
    return;
  }
  k_ = header & (kBitmap - 1);
  const char* p = list.begin + 1;
  handle_ = static_cast<DocHandle>(GetVarint(p));
  data_ = p;
  endBit_ = static_cast<uint64_t>(list.end - p) * 8;
}

void TrigramIndex::Cursor::SlowCode() {
  const auto bit = [&](uint64_t at) -> uint64_t { return (static_cast<uint8_t>(data_[at >> 3]) >> (at & 7)) & 1u; };
  uint64_t q = 0;
  for (;; ++q, ++bit_) {
    // Only the zeros padding the last byte are left: the list ends.
    if (bit_ >= endBit_) {
      valid_ = false;
      return;
    }
    if (bit(bit_)) break;
  }
  ++bit_;
  if (bit_ + k_ > endBit_) {
    valid_ = false;
    return;
  }
  uint64_t low = 0;
  for (unsigned j = 0; j < k_; ++j) low |= bit(bit_ + j) << j;
  bit_ += k_;
  handle_ += static_cast<DocHandle>(((q << k_) | low) + 1);
}

void TrigramIndex::Cursor::NextBit(uint64_t from) {
  while (from < endBit_) {
    uint64_t w = Load64(data_ + (from >> 3)) >> (from & 7);
    const uint64_t avail = std::min<uint64_t>(64 - (from & 7), endBit_ - from);
    if (avail < 64) w &= (uint64_t{1} << avail) - 1;
    if (w != 0) {
      handle_ = static_cast<DocHandle>(from + static_cast<uint64_t>(__builtin_ctzll(w)));
      return;
    }
    from += avail;
  }
  valid_ = false;
}

void TrigramIndex::Encode(const std::vector<DocHandle>& handles, uint8_t flags, Form form, std::string* out) {
  const size_t n = handles.size();
  if (form == Form::kRice) {
    uint64_t sum = 0;
    for (size_t i = 1; i < n; ++i) sum += handles[i] - handles[i - 1] - 1;
    const auto riceBits = [&](unsigned k) {
      uint64_t bits = static_cast<uint64_t>(n - 1) * (k + 1);
      for (size_t i = 1; i < n; ++i) bits += uint64_t{handles[i] - handles[i - 1] - 1} >> k;
      return bits;
    };
    uint64_t bits = 0;
    const unsigned k = RiceParameter(sum, n - 1, riceBits, &bits);
    out->push_back(static_cast<char>(k | flags));
    PutVarint(out, handles[0]);
    BitWriter w(out);
    for (size_t i = 1; i < n; ++i) {
      const uint64_t gap = handles[i] - handles[i - 1] - 1;
      w.Zeros(gap >> k);
      w.Put(1, 1);
      w.Put(gap & ((uint64_t{1} << k) - 1), k);
    }
    w.Finish();
    return;
  }
  size_t varintBytes = 0;
  DocHandle last = 0;
  for (DocHandle h : handles) {
    varintBytes += VarintSize(h - last);
    last = h;
  }
  const uint64_t top = handles[n - 1];
  const size_t bitmapBytes = static_cast<size_t>(top / 8 + 1);
  // Elias-Fano's size depends on n and the last handle alone; about
  // log2(top / n) low bits is best, the neighbours are tried too.
  const auto efBytes = [&](unsigned l) {
    return VarintSize(n) + (uint64_t{n} * l + 7) / 8 + ((top >> l) + n + 7) / 8;
  };
  unsigned l = 0;
  while (l < 32 && (top >> (l + 1)) >= n) ++l;
  for (unsigned c : {l - 1, l + 1}) {
    if (c <= 32 && efBytes(c) < efBytes(l)) l = c;
  }
  const size_t eliasFanoBytes = efBytes(l);
  // A bitmap is read fastest (a seek is one step), then varints (a handle
  // of Elias-Fano takes more instructions, and more mispredicted branches,
  // than one varint): a bitmap is taken while it costs at most half as
  // much again as the smaller of the others, varints while they cost at
  // most a fifth more than Elias-Fano.
  if (2 * bitmapBytes <= 3 * std::min(eliasFanoBytes, varintBytes)) {
    out->push_back(static_cast<char>(kBitmap | flags));
    const size_t start = out->size();
    out->append(bitmapBytes, '\0');
    char* bitmap = out->data() + start;
    for (DocHandle h : handles) SetBit(bitmap, h);
    return;
  }
  if (6 * eliasFanoBytes < 5 * varintBytes) {
    out->push_back(static_cast<char>((kEliasFano + l) | flags));
    PutVarint(out, n);
    BitWriter lows(out);
    const uint64_t lowMask = (uint64_t{1} << l) - 1;
    for (DocHandle h : handles) lows.Put(h & lowMask, l);
    lows.Finish();
    const size_t start = out->size();
    out->append(((top >> l) + n + 7) / 8, '\0');
    char* high = out->data() + start;
    for (size_t i = 0; i < n; ++i) SetBit(high, (handles[i] >> l) + i);
    return;
  }
  out->push_back(static_cast<char>(kVarint | flags));
  last = 0;
  for (DocHandle h : handles) {
    PutVarint(out, h - last);
    last = h;
  }
}

void TrigramIndex::Decode(const List& list, std::vector<DocHandle>* out) {
  for (Cursor c(list); c.Valid(); c.Next()) out->push_back(c.handle());
}

void TrigramIndex::EncodeUnion(const List& list, const std::vector<DocHandle>& fresh, uint8_t flags, Form form,
                               std::vector<DocHandle>* old, std::vector<DocHandle>* both, std::string* out) {
  old->clear();
  Decode(list, old);
  both->clear();
  std::set_union(old->begin(), old->end(), fresh.begin(), fresh.end(), std::back_inserter(*both));
  if (!both->empty()) Encode(*both, flags, form, out);
}

void TrigramIndex::Union(const List& a, const List& b, std::string* scratch, List* out) {
  std::vector<DocHandle> x, y, both;
  Decode(b, &y);
  scratch->clear();
  EncodeUnion(a, y, 0, Form::kFast, &x, &both, scratch);
  const size_t size = scratch->size();
  scratch->append(kPadBytes, '\0');
  *out = List{scratch->data(), scratch->data() + size};
}

bool TrigramIndex::Find(uint32_t key, Hit* out) const {
  out->spill = List{};
  out->exact = true;
  const uint32_t top = key >> kLowBits;
  if (top + 1 < dir_.size()) {
    const uint16_t low = static_cast<uint16_t>(key & kLowMask);
    // A part holds a few dozen keys: a lower bound over its entries.
    const Entry* first = entries_.data() + dir_[top].first;
    const Entry* last = entries_.data() + dir_[top + 1].first;
    const Entry* it = std::lower_bound(first, last, low, [](const Entry& e, uint16_t l) { return e.low < l; });
    if (it != last && it->low == low) {
      out->list = ListAt(static_cast<size_t>(it - entries_.data()), top);
      if ((static_cast<uint8_t>(out->list.begin[0]) & kSpilled) && buckets_.size() > 0 && MayBeRare(key)) {
        out->spill = BucketList(BucketOf(key, buckets_.size()));
        out->exact = out->spill.begin == out->spill.end;
      }
      return true;
    }
  }
  if (buckets_.size() == 0 || !MayBeRare(key)) return false;
  out->list = BucketList(BucketOf(key, buckets_.size()));
  out->exact = false;
  return out->list.begin != out->list.end;
}

uint32_t TrigramIndex::EndOf(size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    base::FatalLine("The trigram index of a shard exceeds 4 GiB.");
  }
  return static_cast<uint32_t>(bytes);
}

std::vector<DocHandle> TrigramIndex::Handles(size_t i) const {
  std::vector<DocHandle> out;
  Decode(ListAt(i, TopOf(i)), &out);
  return out;
}

bool TrigramIndex::SpilledAt(size_t i) const {
  return (static_cast<uint8_t>(ListAt(i, TopOf(i)).begin[0]) & kSpilled) != 0;
}

uint32_t TrigramIndex::TopOf(size_t i) const {
  const auto after = std::upper_bound(dir_.begin(), dir_.end(), static_cast<uint32_t>(i),
                                      [](uint32_t at, const Part& b) { return at < b.first; });
  return static_cast<uint32_t>(after - dir_.begin() - 1);
}

uint32_t TrigramIndex::KeyAt(size_t i) const { return (TopOf(i) << kLowBits) | entries_[i].low; }

void TrigramIndex::Merge(const TrigramPairs& pairs) {
  if (pairs.empty()) return;
  const size_t np = pairs.size();
  const auto groupEnd = [&](size_t p) {
    size_t q = p + 1;
    while (q < np && KeyOf(pairs[q]) == KeyOf(pairs[p])) ++q;
    return q;
  };
  // The buckets are sized once, by the first merge with rare keys: a key
  // cannot move from one to another later.
  size_t numBuckets = buckets_.size();
  if (numBuckets == 0) {
    size_t rare = 0;
    for (size_t p = 0; p < np;) {
      const size_t q = groupEnd(p);
      rare += q - p <= rareMax_;
      p = q;
    }
    if (rare > 0) {
      numBuckets = std::max(kMinBuckets, rare / kKeysPerBucket);
      filter_.assign((rare * kFilterBitsPerKey + 63) / 64, 0);
    }
  }
  // The postings already in a bucket, counted when first asked.
  constexpr uint32_t kUncounted = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> counts(buckets_.size(), kUncounted);
  const auto oldCount = [&](size_t b) -> size_t {
    if (counts.empty()) return 0;
    if (counts[b] == kUncounted) {
      uint32_t n = 0;
      for (Cursor c(BucketList(b)); c.Valid(); c.Next()) ++n;
      counts[b] = n;
    }
    return counts[b];
  };

  std::vector<uint32_t> keys, ends;
  keys.reserve(entries_.size() + np / 8);
  ends.reserve(entries_.size() + np / 8);
  std::string bytes;
  bytes.reserve(bytes_.size() + np);
  // bucket << 32 | handle. Mapped, as the pairs are: from a thread's arena
  // its pages would stay with the process. At most one a pair; pages not
  // written cost nothing.
  std::vector<uint64_t, MappedAllocator<uint64_t>> rareAdds;
  rareAdds.reserve(np);
  std::vector<DocHandle> fresh, old, merged;
  const size_t n = entries_.size();
  size_t i = 0, p = 0;
  // The whole key of list i, its top bits followed through the directory.
  uint32_t top = 0;
  const auto keyAt = [&](size_t at) {
    while (dir_[top + 1].first <= at) ++top;
    return (top << kLowBits) | entries_[at].low;
  };
  const auto close = [&](uint32_t key) {
    keys.push_back(key);
    ends.push_back(EndOf(bytes.size()));
  };
  while (i < n || p < np) {
    const uint32_t key = p < np ? KeyOf(pairs[p]) : std::numeric_limits<uint32_t>::max();
    if (i < n && keyAt(i) < key) {
      // A list the merge does not touch: its bytes as they are.
      const List l = ListAt(i, top);
      bytes.append(l.begin, l.bytes());
      close(keyAt(i));
      ++i;
      continue;
    }
    const size_t q = groupEnd(p);
    fresh.clear();
    for (size_t j = p; j < q; ++j) {
      if (fresh.empty() || fresh.back() != HandleOf(pairs[j])) fresh.push_back(HandleOf(pairs[j]));
    }
    p = q;
    if (i < n && keyAt(i) == key) {
      const List l = ListAt(i, top);
      EncodeUnion(l, fresh, static_cast<uint8_t>(l.begin[0]) & kSpilled, Form::kFast, &old, &merged, &bytes);
      close(key);
      ++i;
      continue;
    }
    const size_t b = numBuckets == 0 ? 0 : BucketOf(key, numBuckets);
    if (numBuckets > 0 && fresh.size() <= rareMax_ && oldCount(b) <= kBucketFull) {
      for (DocHandle h : fresh) rareAdds.push_back((uint64_t{b} << 32) | h);
      size_t word;
      const uint64_t set = FilterBits(key, &word, filter_.size());
      filter_[word] |= set;
      continue;
    }
    // Frequent from now on; a bucket that holds postings may hold some of
    // this key's older ones.
    Encode(fresh, numBuckets > 0 && oldCount(b) > 0 ? kSpilled : 0, Form::kFast, &bytes);
    close(key);
  }

  std::vector<uint32_t> rareEnds;
  std::string rare;
  if (numBuckets > 0) {
    std::sort(rareAdds.begin(), rareAdds.end());
    rareEnds.reserve(numBuckets);
    rare.reserve(rare_.size() + rareAdds.size());
    size_t a = 0;
    for (size_t b = 0; b < numBuckets; ++b) {
      const List l = buckets_.size() == 0 ? List{} : BucketList(b);
      size_t e = a;
      while (e < rareAdds.size() && (rareAdds[e] >> 32) == b) ++e;
      if (e == a) {
        rare.append(l.begin, l.bytes());
      } else {
        fresh.clear();
        for (size_t j = a; j < e; ++j) fresh.push_back(HandleOf(rareAdds[j]));
        fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
        EncodeUnion(l, fresh, 0, Form::kRice, &old, &merged, &rare);
      }
      rareEnds.push_back(EndOf(rare.size()));
      a = e;
    }
    if (rare.empty()) {
      rareEnds.clear();
      std::vector<uint64_t>().swap(filter_);
    }
  }
  Adopt(keys, std::move(ends), std::move(bytes), std::move(rareEnds), std::move(rare));
}

void TrigramIndex::Ends::Assign(std::vector<uint32_t> ends) {
  n_ = ends.size();
  std::vector<uint32_t>().swap(wide_);
  bases_.assign((n_ + 63) / 64, 0);
  narrow_.resize(n_);
  narrow_.shrink_to_fit();
  bool wide = false;
  for (size_t i = 0; i < n_; ++i) {
    if ((i & 63) == 0) bases_[i >> 6] = i == 0 ? 0 : ends[i - 1];
    const uint32_t end = ends[i] - bases_[i >> 6];
    wide = wide || end > UINT16_MAX;
    narrow_[i] = static_cast<uint16_t>(end);
  }
  if (wide) {
    std::vector<uint32_t>().swap(bases_);
    std::vector<uint16_t>().swap(narrow_);
    ends.shrink_to_fit();
    wide_.swap(ends);
  }
}

void TrigramIndex::Renumber(const std::vector<DocHandle>& remap) {
  Rewrite([&](std::vector<DocHandle>* handles) {
    for (DocHandle& h : *handles) h = remap[h];
  });
}

void TrigramIndex::Adopt(const std::vector<uint32_t>& keys, std::vector<uint32_t> ends, std::string bytes,
                         std::vector<uint32_t> rareEnds, std::string rare) {
  bytes.append(kPadBytes, '\0');
  bytes.shrink_to_fit();
  bytes_.swap(bytes);
  rare.append(kPadBytes, '\0');
  rare.shrink_to_fit();
  rare_.swap(rare);
  buckets_.Assign(std::move(rareEnds));
  entries_.clear();
  entries_.shrink_to_fit();
  std::vector<uint32_t>().swap(wideEnds_);
  if (keys.empty()) {
    std::vector<Part>().swap(dir_);
    return;
  }
  dir_.assign((size_t{1} << kDirBits) + 1, Part{0, 0});
  size_t k = 0;
  for (uint32_t t = 0; t < dir_.size(); ++t) {
    while (k < keys.size() && (keys[k] >> kLowBits) < t) ++k;
    dir_[t] = Part{static_cast<uint32_t>(k), k == 0 ? 0 : ends[k - 1]};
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
  if (wide) {
    ends.shrink_to_fit();
    wideEnds_.swap(ends);
  }
}

size_t TrigramIndex::MemoryUsage() const {
  return entries_.capacity() * sizeof(Entry) + dir_.capacity() * sizeof(Part) +
         wideEnds_.capacity() * sizeof(uint32_t) + bytes_.capacity() + buckets_.MemoryUsage() +
         rare_.capacity() + filter_.capacity() * sizeof(uint64_t);
}

}  // namespace vorl::core
