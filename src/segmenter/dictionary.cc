/*
 * Keeps the words either in a compiled image read in place or in growable storage, and points one
 * set of reader fields (trie view, distances, token source, count) at whichever holds them.
 * ViewCompiled adopts an image and drops the growable storage. MakeEditable copies every compiled
 * word into growable storage and rebuilds the trie, and addToken calls it before appending. Trie
 * values are token indices in adding order, which lookups map back to tokens or frequencies.
 */
#include "segmenter/dictionary.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/log.h"

#include "segmenter/dict_image.h"

namespace vorl::segmenter {

Dictionary::Dictionary() {
  edit_ = std::make_unique<Editable>();
  // Readers need a view even of an empty dictionary; it also leaves compiled_ null, so IsCompiled
  // is false from the start.
  ViewEditable();
}

Dictionary::~Dictionary() = default;

// image_ outlives MakeEditable, so compiled_ must be checked as well.
bool Dictionary::IsMapped() const { return compiled_ != nullptr && image_->IsMapped(); }

void Dictionary::ViewEditable() {
  trie_ = edit_->trie.View();
  dist_ = edit_->dist.data();
  compiled_ = nullptr;
  // maxTokenLen and totalFrequency are not touched here; addToken keeps them up to date.
  num_tokens_ = edit_->tokens.size();
}

void Dictionary::ViewCompiled(std::shared_ptr<const DictImage> image) {
  image_ = std::move(image);
  tokens_ = std::make_unique<DictTokens>(image_);
  // Any growable words are discarded, and the counts below replace the ones addToken built up.
  edit_.reset();
  trie_ = image_->Trie();
  dist_ = image_->Distances();
  compiled_ = tokens_.get();
  num_tokens_ = image_->NumTokens();
  maxTokenLen = image_->MaxTokenLen();
  totalFrequency = image_->TotalFrequency();
}

void Dictionary::MakeEditable() {
  // A no-op once editable, so addToken can call it every time.
  if (compiled_ == nullptr) return;
  auto edit = std::make_unique<Editable>();
  const size_t n = num_tokens_;
  // Keys go in in sorted order, so the trie is built in one pass.
  std::vector<std::string_view> keys(n);
  std::vector<int32_t> order(n);
  for (size_t i = 0; i < n; ++i) {
    const Token& from = compiled_->At(i);
    const std::string_view key = from.text.Bytes();
    // One block per word holds the key bytes followed by the tag, so pos views its tail.
    char* bytes = edit->bytes.Allocate(key.size() + from.pos.size());
    if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
    if (!from.pos.empty()) std::memcpy(bytes + key.size(), from.pos.view().data(), from.pos.size());
    uint32_t* ends = nullptr;
    // A word of n pieces stores n - 1 inner ends, for example 2 for 3 pieces; a single piece
    // stores none.
    if (from.text.size() > 1) {
      ends = edit->ends.Allocate(from.text.size() - 1);
      std::memcpy(ends, from.text.InnerEnds(), (from.text.size() - 1) * sizeof(uint32_t));
    }
    Token& to = edit->tokens.emplace_back();
    to.text = Pieces(bytes, static_cast<uint32_t>(key.size()), ends,
                     static_cast<uint32_t>(from.text.size()));
    to.frequency = from.frequency;
    to.distance = from.distance;
    to.pos = std::string_view(bytes + key.size(), from.pos.size());
    edit->dist.push_back(dist_[i]);
    keys[i] = to.text.Bytes();
    order[i] = static_cast<int32_t>(i);
  }
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    // Ties go to the lower index, so for a repeated key the first word comes first and is the one
    // kept below.
    return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
  });
  // Keys are unique in any dictionary the loader builds; should a checked
  // image still hold a repeated key, the first word keeps it.
  std::vector<std::string_view> sorted;
  std::vector<int32_t> values;
  sorted.reserve(n);
  values.reserve(n);
  for (int32_t i : order) {
    if (!sorted.empty() && sorted.back() == keys[i]) continue;
    sorted.push_back(keys[i]);
    values.push_back(i);
  }
  // BuildSorted is given strictly ascending keys, each paired with its token index.
  edit->trie.BuildSorted(sorted, values);
  // Sub-words keep pointing at the same words, now the copies; piece tokens
  // stay in the compiled form, which the dictionary keeps.
  for (size_t i = 0; i < n; ++i) {
    const RelSpan<Segment>& from = compiled_->At(i).segments;
    if (from.empty()) continue;
    Segment* segs = edit->segments.Allocate(from.size());
    for (size_t k = 0; k < from.size(); ++k) {
      segs[k].start = from[k].start;
      segs[k].end = from[k].end;
      const Token* t = from[k].token;
      // A segment token that is one of the compiled words is redirected by index to its copy; any
      // other token keeps pointing into the compiled form, which is why image_ and tokens_ are
      // kept.
      segs[k].token = compiled_->Holds(t) ? &edit->tokens[compiled_->IndexOf(t)] : t;
    }
    edit->tokens[i].segments = RelSpan<Segment>(segs, from.size());
  }
  // edit_ is replaced only after every copy is built, and ViewEditable then switches the readers
  // over.
  edit_ = std::move(edit);
  ViewEditable();
}

void Dictionary::addToken(const Token& token) {
  MakeEditable();
  Editable& e = *edit_;
  const std::string_view key = token.text.Bytes();
  if (e.trie.Lookup(key) != Trie::kNoValue) return;  // first occurrence wins

  char* bytes = e.bytes.Allocate(key.size() + token.pos.size());
  if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
  if (!token.pos.empty()) std::memcpy(bytes + key.size(), token.pos.view().data(), token.pos.size());
  uint32_t* ends = nullptr;
  if (token.text.size() > 1) {
    ends = e.ends.Allocate(token.text.size() - 1);
    std::memcpy(ends, token.text.InnerEnds(), (token.text.size() - 1) * sizeof(uint32_t));
  }
  Token& stored = e.tokens.emplace_back();
  stored.text = Pieces(bytes, static_cast<uint32_t>(key.size()), ends,
                       static_cast<uint32_t>(token.text.size()));
  stored.frequency = token.frequency;
  stored.pos = std::string_view(bytes + key.size(), token.pos.size());
  try {
    // If the trie is full, pop_back removes the new token, so token indices still match the trie's
    // values.
    e.trie.Insert(stored.text.Bytes(), static_cast<int32_t>(e.tokens.size() - 1));
  } catch (const std::length_error& full) {
    e.tokens.pop_back();
    base::LogLine(std::string("Word \"") + std::string(key) + "\" not added: " + full.what());
    return;
  }
  // Pushed only after a successful insert, which keeps dist one-to-one with tokens; a new word
  // costs 0.
  e.dist.push_back(0);

  // Saturate instead of overflowing on absurd frequencies.
  if (__builtin_add_overflow(totalFrequency, token.frequency, &totalFrequency)) {
    totalFrequency = token.frequency > 0 ? std::numeric_limits<int64_t>::max()
                                         : std::numeric_limits<int64_t>::min();
  }
  if (static_cast<int>(token.text.size()) > maxTokenLen) {
    maxTokenLen = static_cast<int>(token.text.size());
  }
  // Needed because push_back may move dist's buffer and num_tokens_ has grown.
  ViewEditable();
}

int64_t Dictionary::FrequencyAt(size_t index) const {
  return compiled_ != nullptr ? image_->Frequency(index) : edit_->tokens[index].frequency;
}

int Dictionary::lookupTokens(std::span<const Text> words, const Token** out) const {
  int n = 0;
  int32_t node = TrieView::kRoot;
  for (Text piece : words) {
    // Each piece extends the path, so every node with a value is a word made of whole leading
    // pieces, shortest first.
    node = trie_.Walk(node, piece);
    if (node == TrieView::kNoPath) break;
    const int32_t value = trie_.ValueAt(node);
    if (value != TrieView::kNoValue) out[n++] = &TokenAt(static_cast<size_t>(value));
    if (trie_.MinBytesToValue(node) == TrieView::kNoneBelow) break;  // nothing longer
  }
  return n;
}

std::pair<int64_t, bool> Dictionary::Find(std::string_view word) const {
  const int32_t node = trie_.Walk(TrieView::kRoot, word);
  if (node == TrieView::kNoPath) return {0, false};
  const int32_t value = trie_.ValueAt(node);
  if (value != TrieView::kNoValue) return {FrequencyAt(static_cast<size_t>(value)), true};
  // A node without a value is a proper prefix, except the root, which is only reached by the empty
  // word.
  return {0, node != TrieView::kRoot};
}

}  // namespace vorl::segmenter
