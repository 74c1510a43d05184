// The stored form of a document: one self-describing CBOR map per value,
// holding every field of DocData under its name ("Content", "Attri",
// "Tokens" with "Text" and "Locations" per token, "Labels", "Fields"). Each
// value is encoded on its own, so it can be read without any other value.
#ifndef VORL_ENGINE_STORE_CODEC_H_
#define VORL_ENGINE_STORE_CODEC_H_

#include <string>
#include <string_view>

#include "vorl/status.h"
#include "vorl/index.h"

namespace vorl::store {

// Deepest nesting of arrays and maps a stored value may have, the record
// itself counted as one level; so Attri and Fields may hold
// kMaxValueDepth - 1 levels.
inline constexpr int kMaxValueDepth = 512;

// Replaces *out with the encoding of `doc`. An error, and nothing written to
// *out, when Attri or Fields are nested deeper than a value may be.
Status EncodeDocData(const types::DocData& doc, std::string* out);

// Fills *doc from `bytes`. Integers in Attri and Fields read back signed
// when they fit in 64 signed bits, unsigned otherwise. An error when `bytes`
// is not a whole encoding of a DocData (bad CBOR, nesting deeper than
// kMaxValueDepth, a missing field, a field of the wrong type); *doc then
// holds whatever fields were read before the fault. Never throws, and uses
// stack in proportion to kMaxValueDepth, not to the input.
Status DecodeDocData(std::string_view bytes, types::DocData* doc);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_CODEC_H_
