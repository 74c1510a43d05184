// Stored values as a damaged disk or a hostile writer leaves them: decoding
// must fail cleanly or succeed, never crash, and whatever decodes must
// encode to a value that reads back to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/store/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorl::store::DecodeDocData;
  using vorl::store::EncodeDocData;
  vorl::types::DocData doc;
  if (!DecodeDocData(std::string_view(reinterpret_cast<const char*>(data), size), &doc).ok()) {
    return 0;
  }
  std::string first;
  if (!EncodeDocData(doc, &first).ok()) std::abort();
  vorl::types::DocData again;
  if (!DecodeDocData(first, &again).ok()) std::abort();
  std::string second;
  if (!EncodeDocData(again, &second).ok() || second != first) std::abort();
  return 0;
}
