#include "engine/store/codec.h"

#include <cstdint>
#include <exception>
#include <limits>

namespace vorl::store {
namespace {

using Json = nlohmann::json;

Status FieldError(const char* field) {
  return Status::Error(std::string("decode DocData: field ") + field + " missing or of the wrong type");
}

const Json* Field(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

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
  if (j->is_number_unsigned()) {
    const uint64_t u = j->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *j = static_cast<int64_t>(u);
    }
  } else if (j->is_structured()) {
    for (Json& child : *j) NormalizeIntegers(&child);
  }
}

}  // namespace

Status EncodeDocData(const types::DocData& doc, std::string* out) {
  out->clear();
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
    return Status::Error(std::string("encode DocData: ") + e.what());
  }
  return Status::OK();
}

Status DecodeDocData(std::string_view bytes, types::DocData* doc) {
  const Json record = Json::from_cbor(bytes.begin(), bytes.end(), /*strict=*/true,
                                      /*allow_exceptions=*/false);
  if (record.is_discarded()) return Status::Error("decode DocData: not a CBOR value");
  if (!record.is_object()) return Status::Error("decode DocData: not a record");

  const Json* content = Field(record, "Content");
  if (content == nullptr || !content->is_string()) return FieldError("Content");
  doc->Content = content->get<std::string>();

  const Json* attri = Field(record, "Attri");
  if (attri == nullptr) return FieldError("Attri");
  doc->Attri = *attri;
  NormalizeIntegers(&doc->Attri);

  const Json* tokens = Field(record, "Tokens");
  if (tokens == nullptr || !tokens->is_array()) return FieldError("Tokens");
  doc->Tokens.clear();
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
