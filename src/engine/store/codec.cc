/*
 * Converts a DocData to and from one CBOR map. Encoding first measures the nesting of Attri and
 * Fields without recursion, then builds a JSON tree and serializes it. Decoding streams the bytes
 * through BoundedBuilder, which refuses deep nesting and impossible container lengths before the
 * library's tree builder acts on them. It then checks each field's presence and type and copies it
 * into the DocData. Fields are filled in a fixed order, so a failure leaves the earlier ones
 * already replaced.
 */
#include "engine/store/codec.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace vorl::store {
namespace {

using Json = nlohmann::json;

Status FieldError(const char* field) {
  return Status::Corruption(std::string("decode DocData: field ") + field + " missing or of the wrong type");
}

const Json* Field(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// Unsigned numbers are taken only up to the int64 maximum (2^63 is refused), negative integers as
// they are, and anything else, floats included, fails. The list is cleared first, so a failure
// leaves a partial list behind.
bool ReadLocations(const Json& j, types::Locations* out) {
  if (!j.is_array()) return false;
  out->clear();
  out->reserve(j.size());
  for (const Json& n : j) {
    if (n.is_number_unsigned()) {
      const uint64_t u = n.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      out->push_back(static_cast<int64_t>(u));
    } else if (n.is_number_integer()) {
      out->push_back(n.get<int64_t>());
    } else {
      return false;
    }
  }
  return true;
}

// The vector is cleared first; a non-string element stops the copy and leaves the strings read
// before it.
bool ReadStrings(const Json& j, std::vector<std::string>* out) {
  if (!j.is_array()) return false;
  out->clear();
  for (const Json& s : j) {
    if (!s.is_string()) return false;
    out->push_back(s.get<std::string>());
  }
  return true;
}

// CBOR keeps no sign for non-negative integers; give them back the signed
// type they were most likely built with, as long as they fit.
void NormalizeIntegers(Json* j) {
  // Example: unsigned 5 becomes signed 5, while 2^64-1 stays unsigned. The recursion is bounded
  // because it only sees decoded values, which BoundedBuilder kept within kMaxValueDepth levels.
  if (j->is_number_unsigned()) {
    const uint64_t u = j->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *j = static_cast<int64_t>(u);
    }
  } else if (j->is_structured()) {
    for (Json& child : *j) NormalizeIntegers(&child);
  }
}

// Builds the value through the library's own tree builder, but refuses
// nesting deeper than kMaxValueDepth and container lengths that the input
// cannot hold (every element takes at least one byte). The library's reader
// recurses once per level and its builder throws on absurd lengths; both
// are stopped here before they happen.
class BoundedBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  BoundedBuilder(Json* out, size_t input_size) : dom_(*out, /*allow_exceptions=*/false), limit_(input_size) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(size_t len) { return Open(len) && dom_.start_object(len); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    // Undoes the increment made in Open for the matching start_object, so depth_ counts only the
    // containers still open.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t len) { return Open(len) && dom_.start_array(len); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(size_t pos, const std::string& token, const Exception& ex) {
    return dom_.parse_error(pos, token, ex);
  }

  const char* refusal() const { return refusal_; }

 private:
  bool Open(size_t len) {
    // The outermost container counts as level 1, so the record plus up to 511 nested levels pass
    // and a 513th is refused.
    if (++depth_ > kMaxValueDepth) {
      refusal_ = "nested too deep";
      return false;
    }
    // A length of size_t(-1) marks a CBOR container of indefinite length, which cannot be checked
    // here. Otherwise, since every element takes at least one byte, a declared length above the
    // input size cannot be real: a 10-byte input declaring an array of 1000 is refused before
    // anything is reserved.
    if (len != static_cast<size_t>(-1) && len > limit_) {
      refusal_ = "length beyond the value's end";
      return false;
    }
    return true;
  }

  Dom dom_;
  const size_t limit_;
  int depth_ = 0;
  const char* refusal_ = nullptr;
};

// Levels of arrays and maps in `j`, counted without recursion (a caller's
// value may be nested deeper than the stack allows).
int Depth(const Json& j) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> todo{{&j, 0}};
  while (!todo.empty()) {
    auto [node, level] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    ++level;
    if (level > deepest) deepest = level;
    // Stopping here can return less than the true depth, but always more than the limit, which is
    // all the caller tests.
    if (deepest > kMaxValueDepth) break;  // enough to refuse it
    for (const Json& child : *node) todo.emplace_back(&child, level);
  }
  return deepest;
}

}  // namespace

Status EncodeDocData(const types::DocData& doc, std::string* out) {
  out->clear();
  // The record itself is one level: what could not be read back is refused.
  if (Depth(doc.Attri) >= kMaxValueDepth || Depth(doc.Fields) >= kMaxValueDepth) {
    return Status::Corruption("encode DocData: Attri or Fields nested too deep");
  }
  // Building or serializing the tree may throw; the catch clears *out so no partial encoding is
  // left.
  try {
    Json tokens = Json::array();
    for (const types::TokenData& t : doc.Tokens) {
      tokens.push_back(Json{{"Text", t.Text}, {"Locations", t.Locations}});
    }
    const Json record = {
        {"Content", doc.Content}, {"Attri", doc.Attri},   {"Tokens", std::move(tokens)},
        {"Labels", doc.Labels},   {"Fields", doc.Fields},
    };
    Json::to_cbor(record, *out);
  } catch (const std::exception& e) {
    out->clear();
    return Status::Corruption(std::string("encode DocData: ") + e.what());
  }
  return Status::OK();
}

Status DecodeDocData(std::string_view bytes, types::DocData* doc) {
  Json record;
  try {
    BoundedBuilder builder(&record, bytes.size());
    // With strict set, bytes left after the first complete value also fail. The call returns false
    // both when the library rejects the input and when the builder refuses a container.
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::cbor,
                         /*strict=*/true)) {
      // A null refusal means the library itself rejected the bytes rather than the bounds.
      return Status::Corruption(std::string("decode DocData: ") +
                           (builder.refusal() != nullptr ? builder.refusal() : "not a CBOR value"));
    }
  } catch (const std::exception& e) {
    return Status::Corruption(std::string("decode DocData: ") + e.what());
  }
  if (!record.is_object()) return Status::Corruption("decode DocData: not a record");

  const Json* content = Field(record, "Content");
  if (content == nullptr || !content->is_string()) return FieldError("Content");
  doc->Content = content->get<std::string>();

  const Json* attri = Field(record, "Attri");
  if (attri == nullptr) return FieldError("Attri");
  // Attri may be of any JSON type; only its presence is checked.
  doc->Attri = *attri;
  NormalizeIntegers(&doc->Attri);

  const Json* tokens = Field(record, "Tokens");
  if (tokens == nullptr || !tokens->is_array()) return FieldError("Tokens");
  doc->Tokens.clear();
  // Tokens are rebuilt from scratch; a malformed token stops the loop with the tokens before it
  // already stored.
  for (const Json& t : *tokens) {
    if (!t.is_object()) return FieldError("Tokens");
    const Json* text = Field(t, "Text");
    const Json* locations = Field(t, "Locations");
    if (text == nullptr || !text->is_string()) return FieldError("Tokens.Text");
    types::TokenData token;
    token.Text = text->get<std::string>();
    if (locations == nullptr || !ReadLocations(*locations, &token.Locations)) {
      return FieldError("Tokens.Locations");
    }
    doc->Tokens.push_back(std::move(token));
  }

  const Json* labels = Field(record, "Labels");
  if (labels == nullptr || !ReadStrings(*labels, &doc->Labels)) return FieldError("Labels");

  const Json* fields = Field(record, "Fields");
  if (fields == nullptr) return FieldError("Fields");
  doc->Fields = *fields;
  NormalizeIntegers(&doc->Fields);
  return Status::OK();
}

}  // namespace vorl::store
