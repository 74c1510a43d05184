/*
 * Maps token text to postings through records appended to one byte arena: a varint text length,
 * the text, then a varint tag whose low bit tells a long list (the rest numbers a PostingList in
 * big_) from a short one (the rest is the count, followed by a varint byte length and the inline
 * list bytes). Slots hold record offsets and tags_ the hash's top byte; Probe walks them linearly
 * from the hash's low bits. Rehash rebuilds them before size_ passes three quarters of the slots.
 * Replaced records stay behind as deadBytes_, which Tidy reclaims through Rewrite.
 */
#include "engine/core/token_table.h"

#include <cstring>
#include <limits>

#include "base/log.h"
#include "base/short_key.h"

namespace vorl::core {

namespace {

// The text of the record at `p`.
std::string_view TextAt(const char* p) {
  // GetVarint moves p past the length, so the view starts on the text itself.
  const size_t size = GetVarint(p);
  return std::string_view(p, size);
}

}  // namespace

size_t TokenTable::Hash(std::string_view text) {
  // Tokens are a few bytes. The short-key hash is spread over 64 bits by an
  // odd multiplier: the slot comes from the low bits, the tag from the top.
  return static_cast<size_t>(base::ShortKeyHash(text)) * 0x9e3779b97f4a7c15ULL;
}

// For a long list the view comes from big_, so r.size covers only the text and tag, which is
// exactly what CopyRecord must copy.
TokenTable::Record TokenTable::Read(const std::string& arena, uint32_t offset) const {
  Record r;
  const char* start = arena.data() + offset;
  const char* p = start;
  const size_t textSize = GetVarint(p);
  r.text = std::string_view(p, textSize);
  p += textSize;
  const uint64_t tag = GetVarint(p);
  if (tag & 1) {
    r.big = true;
    r.bigIndex = static_cast<uint32_t>(tag >> 1);
    r.list = big_[r.bigIndex].view();
  } else {
    r.list.count = static_cast<uint32_t>(tag >> 1);
    r.list.bytes = static_cast<uint32_t>(GetVarint(p));
    r.list.data = p;
    r.list.indexType = indexType_;
    p += r.list.bytes;
  }
  r.start = start;
  r.size = static_cast<size_t>(p - start);
  return r;
}

// Stops only because Rehash keeps at least a quarter of the slots empty; callers must not call it
// with no slot array. The one-byte tag skips most text comparisons.
size_t TokenTable::Probe(std::string_view text, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint8_t tag = Tag(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t off = slots_[i];
    if (off == kEmpty) return i;
    if (tags_[i] == tag && base::SameShortKey(TextAt(arena_.data() + off), text)) return i;
  }
}

bool TokenTable::Find(std::string_view text, PostingView* out) const {
  // An empty table may have no slot array yet, where Probe would index nothing.
  if (size_ == 0) return false;
  const uint32_t off = slots_[Probe(text, Hash(text))];
  if (off == kEmpty) return false;
  *out = Read(arena_, off).list;
  return true;
}

void TokenTable::FreeBig(uint32_t index) {
  big_[index] = PostingList();
  freeBig_.push_back(index);
}

uint32_t TokenTable::WriteText(std::string* arena, std::string_view text, size_t inlineBytes) {
  const size_t offset = arena->size();
  // Offsets are 32-bit: 4 GiB of one shard's tokens and short lists.
  if (offset + text.size() + inlineBytes + 3 * 10 > std::numeric_limits<uint32_t>::max()) {
    base::FatalLine("The token table of a shard exceeds 4 GiB.");
  }
  PutVarint(arena, text.size());
  arena->append(text);
  return static_cast<uint32_t>(offset);
}

uint32_t TokenTable::Write(std::string* arena, std::string_view text, const PostingView& list,
                           DocHandle last) {
  // A view longer than one block becomes an owned PostingList, so it lands in big_ like any long
  // list.
  if (list.count > PostingList::kBlock) return Write(arena, text, PostingList(list, last));
  // Most records are a few dozen bytes: put together on the stack and
  // appended at once.
  char buf[128];
  // A record too big for the buffer is appended piece by piece instead.
  if (text.size() + list.bytes + 3 * kMaxVarintBytes > sizeof buf) {
    const uint32_t offset = WriteText(arena, text, list.bytes);
    PutVarint(arena, uint64_t{list.count} << 1);
    PutVarint(arena, list.bytes);
    arena->append(list.data, list.bytes);
    return offset;
  }
  const size_t offset = arena->size();
  // The same 32-bit offset limit as WriteText, checked here because this path skips it.
  if (offset + text.size() + list.bytes + 3 * 10 > std::numeric_limits<uint32_t>::max()) {
    base::FatalLine("The token table of a shard exceeds 4 GiB.");
  }
  char* p = EncodeVarint(buf, text.size());
  std::memcpy(p, text.data(), text.size());
  p = EncodeVarint(p + text.size(), uint64_t{list.count} << 1);
  p = EncodeVarint(p, list.bytes);
  std::memcpy(p, list.data, list.bytes);
  arena->append(buf, static_cast<size_t>(p + list.bytes - buf));
  return static_cast<uint32_t>(offset);
}

uint32_t TokenTable::Write(std::string* arena, std::string_view text, PostingList list) {
  const size_t offset =
      WriteText(arena, text, list.size() > PostingList::kBlock ? 0 : list.bytes().size());
  if (list.size() > PostingList::kBlock) {
    // Long lists keep their own bytes and skip table.
    uint32_t index;
    // Freed numbers are reused so big_ does not grow as long lists come and go.
    if (!freeBig_.empty()) {
      index = freeBig_.back();
      freeBig_.pop_back();
    } else {
      index = static_cast<uint32_t>(big_.size());
      big_.emplace_back();
    }
    list.ShrinkToFit();
    big_[index] = std::move(list);
    PutVarint(arena, (uint64_t{index} << 1) | 1);
  } else {
    PutVarint(arena, uint64_t{list.size()} << 1);
    PutVarint(arena, list.bytes().size());
    arena->append(list.bytes());
  }
  return static_cast<uint32_t>(offset);
}

uint32_t TokenTable::CopyRecord(std::string* arena, const Record& r) {
  const size_t offset = arena->size();
  arena->append(r.start, r.size);
  return static_cast<uint32_t>(offset);
}

void TokenTable::Put(std::string_view text, PostingList list) {
  // Text inside the arena is copied first: an append may reallocate arena_ and leave the view
  // dangling.
  if (!arena_.empty() && text.data() >= arena_.data() &&
      text.data() < arena_.data() + arena_.size()) {
    // The text would move with the arena.
    Put(std::string(text), std::move(list));
    return;
  }
  const size_t hash = Hash(text);
  if (!slots_.empty()) {
    const size_t i = Probe(text, hash);
    if (slots_[i] != kEmpty) {
      const Record old = Read(arena_, slots_[i]);
      // A long list replacing a long list takes over the old number in big_: the record only names
      // that number, so it stays valid and no arena bytes die.
      if (old.big && list.size() > PostingList::kBlock) {
        list.ShrinkToFit();
        big_[old.bigIndex] = std::move(list);
        return;
      }
      // Otherwise the old record's bytes become dead and a new one is appended; the tag stays, as
      // the text and hash are unchanged.
      deadBytes_ += old.size;
      if (old.big) FreeBig(old.bigIndex);
      slots_[i] = Write(&arena_, text, std::move(list));
      return;
    }
  }
  ++size_;
  // size_ is raised first so Rehash sizes the array for the new token; the slot is probed again
  // because rehashing moves records.
  if (4 * size_ > 3 * slots_.size()) Rehash(Offsets());
  const size_t i = Probe(text, hash);
  slots_[i] = Write(&arena_, text, std::move(list));
  tags_[i] = Tag(hash);
}

bool TokenTable::AddIfAbsent(std::string_view text, const PostingView& list, DocHandle last,
                             PostingView* old) {
  if (!arena_.empty() && text.data() >= arena_.data() &&
      text.data() < arena_.data() + arena_.size()) {
    // The text would move with the arena.
    return AddIfAbsent(std::string(text), list, last, old);
  }
  const size_t hash = Hash(text);
  size_t i = 0;
  if (!slots_.empty()) {
    i = Probe(text, hash);
    if (slots_[i] != kEmpty) {
      *old = Read(arena_, slots_[i]).list;
      return false;
    }
  }
  ++size_;
  // Without a rehash the slot found above is still the empty one where the token belongs.
  if (4 * size_ > 3 * slots_.size()) {
    Rehash(Offsets());
    i = Probe(text, hash);
  }
  slots_[i] = Write(&arena_, text, list, last);
  tags_[i] = Tag(hash);
  return true;
}

void TokenTable::Reserve(size_t tokens, size_t bytes) {
  if (4 * tokens > 3 * slots_.size()) {
    const size_t size = size_;
    // Rehash sizes from size_; e.g. tokens 100 needs 4*100 <= 3*n, so n doubles from 16 to 256.
    size_ = tokens;  // sizes the slot array
    Rehash(Offsets());
    size_ = size;
  }
  arena_.reserve(arena_.size() + bytes);
}

std::vector<uint32_t> TokenTable::Offsets() const {
  std::vector<uint32_t> out;
  out.reserve(size_);
  for (uint32_t off : slots_) {
    if (off != kEmpty) out.push_back(off);
  }
  return out;
}

void TokenTable::Rehash(const std::vector<uint32_t>& offsets) {
  // At most three quarters full, so probes stay short.
  size_t n = 16;
  while (4 * size_ > 3 * n) n *= 2;
  slots_.assign(n, kEmpty);
  tags_.assign(n, 0);
  const size_t mask = n - 1;
  // The offsets name distinct tokens, so each goes in the first free slot with no text comparison.
  for (uint32_t off : offsets) {
    const size_t hash = Hash(TextAt(arena_.data() + off));
    size_t i = hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = off;
    tags_[i] = Tag(hash);
  }
}

void TokenTable::Tidy() {
  // Rewrites when dead bytes exceed a quarter of the live ones: an arena of 1000 bytes with 250
  // dead gives 250 > 750/4 = 187.
  if (deadBytes_ > (arena_.size() - deadBytes_) / 4) {
    Rewrite([](std::string_view, const PostingView&, PostingList*) { return Action::kKeep; });
  } else if (arena_.capacity() > arena_.size() + arena_.size() / 8) {
    arena_.shrink_to_fit();
  }
  if (big_.capacity() > big_.size() + big_.size() / 4) big_.shrink_to_fit();
}

size_t TokenTable::MemoryUsage() const {
  // A string capacity of 15 or less is counted as no heap bytes; above that, one byte is added for
  // the terminator.
  size_t bytes = (arena_.capacity() > 15 ? arena_.capacity() + 1 : 0) + slots_.capacity() * sizeof(uint32_t) + tags_.capacity() +
                 big_.capacity() * sizeof(PostingList) + freeBig_.capacity() * sizeof(uint32_t);
  for (const auto& list : big_) bytes += list.MemoryUsage();
  return bytes;
}

}  // namespace vorl::core
