#include "segmenter/dictionary.h"

#include <cstring>
#include <limits>
#include <string>

namespace vorl::segmenter {

void Dictionary::addToken(const Token& token) {
  const size_t len = token.ByteLen();
  // Build the key in place: it becomes the stored word's bytes when new.
  char* bytes = bytes_.Allocate(len + token.pos.size());
  size_t at = 0;
  for (Text piece : token.text) {
    if (!piece.empty()) std::memcpy(bytes + at, piece.data(), piece.size());
    at += piece.size();
  }
  const std::string_view key(bytes, len);
  if (trie.Lookup(key) != Trie::kNoValue) return;  // first occurrence wins

  if (!token.pos.empty()) std::memcpy(bytes + len, token.pos.data(), token.pos.size());
  Text* pieces = texts_.Allocate(token.text.size());
  at = 0;
  for (size_t i = 0; i < token.text.size(); ++i) {
    pieces[i] = Text(bytes + at, token.text[i].size());
    at += token.text[i].size();
  }
  Token& stored = tokens.emplace_back();
  stored.text = std::span<const Text>(pieces, token.text.size());
  stored.frequency = token.frequency;
  stored.pos = std::string_view(bytes + len, token.pos.size());
  trie.Insert(key, static_cast<int32_t>(tokens.size() - 1));
  refs_.push_back(TokenRef{&stored, 0, static_cast<int32_t>(token.text.size())});

  // Saturate instead of overflowing on absurd frequencies.
  if (__builtin_add_overflow(totalFrequency, token.frequency, &totalFrequency)) {
    totalFrequency = token.frequency > 0 ? std::numeric_limits<int64_t>::max()
                                         : std::numeric_limits<int64_t>::min();
  }
  if (static_cast<int>(token.text.size()) > maxTokenLen) {
    maxTokenLen = static_cast<int>(token.text.size());
  }
}

int Dictionary::lookupTokens(std::span<const Text> words, const Token** out) const {
  int n = 0;
  int32_t node = Trie::kRoot;
  for (Text piece : words) {
    node = trie.Walk(node, piece);
    if (node == Trie::kNoPath) break;
    const int32_t value = trie.ValueAt(node);
    if (value != Trie::kNoValue) out[n++] = refs_[static_cast<size_t>(value)].token;
    if (trie.MinBytesToValue(node) == Trie::kNoneBelow) break;  // nothing longer
  }
  return n;
}

std::pair<int64_t, bool> Dictionary::Find(std::string_view word) const {
  const int32_t node = trie.Walk(Trie::kRoot, word);
  if (node == Trie::kNoPath) return {0, false};
  const int32_t value = trie.ValueAt(node);
  if (value != Trie::kNoValue) return {tokens[static_cast<size_t>(value)].frequency, true};
  return {0, node != Trie::kRoot};
}

}  // namespace vorl::segmenter
