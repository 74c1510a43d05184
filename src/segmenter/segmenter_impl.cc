/*
 * Builds dictionary tokens from raw word text and forwards lookups to the shared dictionary.
 * AddToken creates that dictionary on first use.
 */
#include "segmenter/segmenter_impl.h"

#include <memory>
#include <string>

#include "segmenter/seg_internal.h"

namespace vorl::segmenter {

void SegmenterImpl::AddToken(std::string_view text, int64_t frequency,
                         std::initializer_list<std::string_view> pos) {
  if (!dict) dict = std::make_shared<segmenter::Dictionary>();
  std::string lowered;
  std::vector<Text> pieces;
  splitTextToWords(text, &lowered, &pieces);
  std::vector<uint32_t> ends;
  // Records where each piece but the last ends, counted from the start of lowered. For example,
  // pieces "ab", "-", "c" over "ab-c" give ends 2 and 3; the last piece ends at lowered.size().
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    ends.push_back(static_cast<uint32_t>(pieces[i].data() + pieces[i].size() - lowered.data()));
  }
  Token token;
  token.text = Pieces(lowered.data(), static_cast<uint32_t>(lowered.size()), ends.data(),
                      static_cast<uint32_t>(pieces.size()));
  token.frequency = frequency;
  // Only the first tag of the list is kept; an empty list gives an empty tag.
  token.pos = pos.size() > 0 ? *pos.begin() : std::string_view();
  dict->addToken(token);
}

void SegmenterImpl::AddTokenForce(std::string_view text, int64_t frequency,
                              std::initializer_list<std::string_view> pos) {
  AddToken(text, frequency, pos);
  CalcToken();
}

std::pair<int64_t, bool> SegmenterImpl::Find(std::string_view word) const {
  // Without a loaded dictionary nothing can match.
  if (!dict) return {0, false};
  return dict->Find(word);
}

}  // namespace vorl::segmenter
