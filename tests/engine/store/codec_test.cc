/*
 * Tests EncodeDocData and DecodeDocData. They cover round trips of every DocData field and every
 * dynamic Value kind, and the field names appearing in the encoded bytes. Malformed, truncated or
 * hostile input must give a non-ok Status. kMaxValueDepth must hold the same way in both
 * directions, and both calls must overwrite their outputs rather than merge. RoundTrip and
 * ExpectSame serve every round-trip test.
 */
#include "engine/store/codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vorl::store {
namespace {

using types::DocData;
using types::Value;

// Failures are non-fatal EXPECTs, so the decoded value is still returned and the caller's
// comparison shows which field went wrong.
DocData RoundTrip(const DocData& in) {
  std::string bytes;
  Status s = EncodeDocData(in, &bytes);
  EXPECT_TRUE(s.ok()) << s.message();
  DocData out;
  s = DecodeDocData(bytes, &out);
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

void ExpectSame(const DocData& want, const DocData& got) {
  EXPECT_EQ(got.Content, want.Content);
  EXPECT_EQ(got.Attri, want.Attri);
  // ASSERT rather than EXPECT so the loop below never indexes past the end of got.Tokens.
  ASSERT_EQ(got.Tokens.size(), want.Tokens.size());
  for (size_t i = 0; i < want.Tokens.size(); ++i) {
    EXPECT_EQ(got.Tokens[i].Text, want.Tokens[i].Text);
    EXPECT_EQ(got.Tokens[i].Locations, want.Tokens[i].Locations);
  }
  EXPECT_EQ(got.Labels, want.Labels);
  EXPECT_EQ(got.Fields, want.Fields);
}

TEST(Codec, EveryFieldReadsBackUnchanged) {
  DocData doc;
  // The explicit length 24 keeps the embedded NUL and the bytes after it. That is 6 UTF-8 bytes, "
  // text " (6), \xff\x00 (2) and " bad bytes" (10). The invalid byte \xff shows that Content is
  // carried as raw bytes.
  doc.Content = std::string("\xe4\xb8\xad\xe6\x96\x87 text \xff\x00 bad bytes", 24);
  doc.Attri = Value{{"title", "t"}, {"n", -3}, {"ok", true}, {"list", {1, "two", 3.5}}};
  // Locations include a negative value and the int64 maximum. The second token has empty text and
  // no locations.
  doc.Tokens = {{"a", {0, 7, -1, std::numeric_limits<int64_t>::max()}}, {"", {}}};
  doc.Labels = {"l1", "", "\xe6\xa0\x87"};
  // "u" is the uint64 maximum, outside int64 range, so unsigned integers must come back as they
  // were.
  doc.Fields = Value{{"nested", {{"deep", {{"x", 1.25}}}}}, {"u", 18446744073709551615ull}};
  ExpectSame(doc, RoundTrip(doc));
}

TEST(Codec, DynamicValuesOfEveryKindReadBackUnchanged) {
  const Value values[] = {
      Value(),                 // absent
      Value("text"),           Value(""),
      Value(0),                Value(-42),
      Value(std::numeric_limits<int64_t>::min()),
      Value(std::numeric_limits<uint64_t>::max()),
      Value(0.1),              Value(1e300),
      Value(true),             Value(false),
      Value::array(),          Value::object(),
      Value{1, "a", nullptr, Value{{"k", Value::array({false})}}},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.dump());
    DocData doc;
    doc.Attri = v;
    doc.Fields = v;
    DocData got = RoundTrip(doc);
    EXPECT_EQ(got.Attri, v);
    EXPECT_EQ(got.Fields, v);
    // The type is compared on its own, so a number that comes back as a different numeric kind
    // fails here.
    EXPECT_EQ(got.Attri.type(), v.type());
  }
}

TEST(Codec, EachValueCarriesTheFieldNames) {
  std::string bytes;
  // Even an empty DocData carries all five field names in its bytes.
  ASSERT_TRUE(EncodeDocData(DocData{}, &bytes).ok());
  for (const char* name : {"Content", "Attri", "Tokens", "Labels", "Fields"}) {
    EXPECT_NE(bytes.find(name), std::string::npos) << name;
  }
  DocData with_token;
  with_token.Tokens = {{"t", {1}}};
  ASSERT_TRUE(EncodeDocData(with_token, &bytes).ok());
  EXPECT_NE(bytes.find("Text"), std::string::npos);
  EXPECT_NE(bytes.find("Locations"), std::string::npos);
}

TEST(Codec, BadValuesAreErrors) {
  DocData good;
  good.Content = "hello";
  std::string encoded;
  ASSERT_TRUE(EncodeDocData(good, &encoded).ok());

  // Builds raw CBOR straight from a Value, bypassing EncodeDocData, so records the encoder would
  // never write can be fed to the decoder.
  auto cbor = [](const Value& v) {
    std::string out;
    Value::to_cbor(v, out);
    return out;
  };
  // A minimal valid record. Each case below removes or replaces one key, so each failure comes
  // from one change; the control at the end shows whole itself decodes.
  const Value whole = {{"Content", "c"}, {"Attri", nullptr}, {"Tokens", Value::array()},
                       {"Labels", Value::array()}, {"Fields", nullptr}};
  auto without = [&](const char* key) {
    Value v = whole;
    v.erase(key);
    return cbor(v);
  };
  auto with = [&](const char* key, const Value& field) {
    Value v = whole;
    v[key] = field;
    return cbor(v);
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"garbage", "not a record at all"},
      {"truncated", encoded.substr(0, encoded.size() - 3)},
      {"trailing bytes", encoded + "x"},
      {"not a map", cbor(Value::array({1, 2}))},
      {"no Content", without("Content")},
      {"no Attri", without("Attri")},
      {"no Tokens", without("Tokens")},
      {"no Labels", without("Labels")},
      {"no Fields", without("Fields")},
      {"Content a number", with("Content", 5)},
      {"Tokens a map", with("Tokens", Value::object())},
      {"token without Text", with("Tokens", Value::array({{{"Locations", Value::array()}}}))},
      {"location a string", with("Tokens", Value::array({{{"Text", "t"}, {"Locations", {"1"}}}}))},
      {"location a float", with("Tokens", Value::array({{{"Text", "t"}, {"Locations", {1.5}}}}))},
      {"location too big",
       with("Tokens", Value::array({{{"Text", "t"}, {"Locations", {18446744073709551615ull}}}}))},
      {"label a number", with("Labels", {1})},
  };
  for (const Case& c : cases) {
    DocData out;
    EXPECT_FALSE(DecodeDocData(c.bytes, &out).ok()) << c.name;
  }
  DocData out;
  ASSERT_TRUE(DecodeDocData(cbor(whole), &out).ok()) << "the control case decodes";
  EXPECT_EQ(out.Content, "c");
}

// Values a failing disk or a hostile writer can leave behind: each is an
// error, never an exception or a stack overflow.
TEST(Codec, HostileValuesAreErrorsNotCrashes) {
  // 0xa5 opens a map of 5 pairs. text() writes 0x60 plus the length as a one-byte header, which
  // only holds for strings under 24 bytes; every name here is at most 7. 0x80 is an empty array
  // and 0xf6 is null.
  auto record_with_attri = [](const std::string& attri) {
    // A whole record whose Attri is the given raw CBOR item.
    std::string out = "\xa5";
    auto text = [&](const std::string& t) {
      out.push_back(static_cast<char>(0x60 + t.size()));
      out += t;
    };
    text("Content"), text("c"), text("Attri");
    out += attri;
    text("Tokens"), out += "\x80";
    text("Labels"), out += "\x80";
    text("Fields"), out += "\xf6";
    return out;
  };
  // An 8-byte big-endian count. After 0x9b, 0xbb or 0x7b it gives an array, map or text string
  // claiming 2^63 entries or bytes.
  const std::string huge_len("\x80\x00\x00\x00\x00\x00\x00\x00", 8);  // 2^63
  // Each 0x81 opens a one-element array, so this is 102400 levels deep; the trailing zero byte is
  // the innermost integer 0.
  const std::string deep_arrays(100 * 1024, '\x81');
  std::string deep_maps;
  // Each piece is a one-pair map with key "k" whose value is the next map, 20000 levels deep.
  for (int i = 0; i < 20000; ++i) deep_maps += "\xa1\x61k";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"array of 2^63 entries", "\x9b" + huge_len},
      {"map of 2^63 entries", "\xbb" + huge_len},
      {"Attri an array of 2^63 entries", record_with_attri("\x9b" + huge_len)},
      {"Attri a map of 2^63 entries", record_with_attri("\xbb" + huge_len)},
      {"array longer than the value", "\x9a\x00\x10\x00\x00\x01"},
      {"string longer than the value", record_with_attri("\x7b" + huge_len + "ab")},
      {"100 KB of nested arrays", deep_arrays + std::string(1, '\0')},
      {"Attri 100 KB of nested arrays", record_with_attri(deep_arrays + std::string(1, '\0'))},
      {"Attri deeply nested maps", record_with_attri(deep_maps + std::string(1, '\0'))},
      {"nested indefinite arrays", std::string(100 * 1024, '\x9f')},
  };
  for (const Case& c : cases) {
    DocData out;
    Status s = DecodeDocData(c.bytes, &out);
    EXPECT_FALSE(s.ok()) << c.name;
  }
  DocData out;
  ASSERT_TRUE(DecodeDocData(record_with_attri("\x81\x01"), &out).ok()) << "the control case decodes";
  EXPECT_EQ(out.Attri, Value::array({1}));
}

// Wraps the integer 1 in `levels` arrays: Nested(0) is 1 and Nested(2) is [[1]].
Value Nested(int levels) {
  Value v = 1;
  for (int i = 0; i < levels; ++i) v = Value::array({std::move(v)});
  return v;
}

// What the encoder accepts, the decoder reads back; what it could not read
// back, the encoder refuses instead of writing.
TEST(Codec, NestingLimitIsTheSameBothWays) {
  DocData deepest;
  deepest.Attri = Nested(kMaxValueDepth - 1);
  deepest.Fields = Nested(kMaxValueDepth - 1);
  ExpectSame(deepest, RoundTrip(deepest));

  for (Value DocData::*field : {&DocData::Attri, &DocData::Fields}) {
    DocData too_deep;
    too_deep.*field = Nested(kMaxValueDepth);
    // Preset so the test shows a refused encode leaves the output empty, not stale or half
    // written.
    std::string bytes = "stale";
    EXPECT_FALSE(EncodeDocData(too_deep, &bytes).ok());
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(Codec, EncodingStartsFresh) {
  DocData a;
  a.Content = "first document with a long text";
  DocData b;
  b.Content = "b";
  // Encoding the long content first and the short one second shows the second call replaces the
  // bytes rather than appending or overwriting only a prefix.
  std::string bytes = "stale";
  ASSERT_TRUE(EncodeDocData(a, &bytes).ok());
  ASSERT_TRUE(EncodeDocData(b, &bytes).ok());
  DocData out;
  // Preset so a successful decode must clear Labels, which the record holds as an empty list.
  out.Labels = {"left over"};
  ASSERT_TRUE(DecodeDocData(bytes, &out).ok());
  EXPECT_EQ(out.Content, "b");
  EXPECT_TRUE(out.Labels.empty());
}

}  // namespace
}  // namespace vorl::store
