#include "torvane/core/manifest_json.hpp"

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace torvane::core {
namespace {

// What the reference JSON library answers for each document: "ok" and the
// manifest written back, or "error" and the message with its position.
struct Golden {
  std::string_view document;
  std::string_view expected;
};

constexpr Golden GOLDEN[] = {
    {"", "error EOF while parsing a value at line 1 column 0"},
    {"   \n\t", "error EOF while parsing a value at line 2 column 1"},
    {"\xef\xbb\xbf{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}", "error expected value at line 1 column 1"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}\n", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}  x", "error trailing characters at line 1 column 51"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}\n\n  ,", "error trailing characters at line 3 column 3"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"launch\":null,\"files\":[]}", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"launch\":\"\",\"files\":[]}", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"launch\":\"\",\"files\":[]}"},
    {"{\"files\":[{\"chunks\":[{\"zsize\":5,\"size\":10,\"offset\":0,\"hash\":\"c\"}],\"executable\":true,\"hash\":\"h\",\"size\":10,\"path\":\"a\"}],\"launch\":\"a\",\"version\":\"v\",\"game\":\"g\",\"format\":1}", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"launch\":\"a\",\"files\":[{\"path\":\"a\",\"size\":10,\"hash\":\"h\",\"executable\":true,\"chunks\":[{\"hash\":\"c\",\"offset\":0,\"size\":10,\"zsize\":5}]}]}"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"extra\":{\"a\":[[[{\"b\":[1e999,\"\xff\",\"\\ud800\",-0.5e-3,true,null]}]]],\"c\":{}}}", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}"},
    {"{\"format\":1,\"game\":\"\\u00e9\\ud83d\\ude00 \xc3\xa9\x7f/\",\"version\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\",\"files\":[]}", "ok {\"format\":1,\"game\":\"\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9\x7f/\",\"version\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\",\"files\":[]}"},
    {"[1,\"g\",\"v\",null,[[\"a\",1,\"h\",true,[[\"c\",0,1,2]]]]]", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"executable\":true,\"chunks\":[{\"hash\":\"c\",\"offset\":0,\"size\":1,\"zsize\":2}]}]}"},
    {"[1,\"g\",\"v\",\"a\",[[\"a\",1,\"h\",false,[]]]]", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"launch\":\"a\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"executable\":false,\"chunks\":[]}]}"},
    {"{\"Format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[]}", "error missing field `format` at line 1 column 48"},
    {"{\"format\":1,\"version\":\"v\"}", "error missing field `game` at line 1 column 26"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\"}", "error missing field `files` at line 1 column 37"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\"}]}", "error missing field `chunks` at line 1 column 78"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"chunks\":[{\"hash\":\"c\",\"offset\":0,\"size\":1}]}]}", "error missing field `zsize` at line 1 column 120"},
    {"{\"format\":1,\"format\":2}", "error duplicate field `format` at line 1 column 20"},
    {"{\"format\":1,\"format\"\n :2}", "error duplicate field `format` at line 2 column 1"},
    {"{\"format\":1,\"format\"}", "error duplicate field `format` at line 1 column 21"},
    {"{\"launch\":null,\"launch\":\"a\"}", "error duplicate field `launch` at line 1 column 23"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"executable\":null,\"chunks\":[]}]}", "error invalid type: null, expected a boolean at line 1 column 95"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"executable\":1,\"chunks\":[]}]}", "error invalid type: integer `1`, expected a boolean at line 1 column 92"},
    {"[1,\"g\",\"v\"]", "error invalid length 4, expected struct Manifest with 5 elements at line 1 column 11"},
    {"[1,\"g\"]", "error invalid length 2, expected struct Manifest with 5 elements at line 1 column 7"},
    {"[]", "error invalid length 0, expected struct Manifest with 5 elements at line 1 column 2"},
    {"[1,\"g\",\"v\",null,[],5]", "error trailing characters at line 1 column 20"},
    {"[1,\"g\",\"v\",null,[],]", "error trailing comma at line 1 column 20"},
    {"[1,\"g\",\"v\",null,[] ,\n]", "error trailing comma at line 2 column 1"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[[\"a\",1,\"h\"]]}", "error invalid length 4, expected struct FileEntry with 5 elements at line 1 column 57"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[[\"a\",1,\"h\",true,[[\"c\",0,1]]]]}", "error invalid length 3, expected struct ChunkRef with 4 elements at line 1 column 72"},
    {"5", "error invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
    {"\"x\"", "error invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
    {"null", "error invalid type: null, expected struct Manifest at line 1 column 4"},
    {"true", "error invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
    {"-1", "error invalid type: integer `-1`, expected struct Manifest at line 1 column 2"},
    {"1.5", "error invalid type: floating point `1.5`, expected struct Manifest at line 1 column 3"},
    {"{\"format\":4294967295,\"game\":\"g\",\"version\":\"v\",\"files\":[]}", "ok {\"format\":4294967295,\"game\":\"g\",\"version\":\"v\",\"files\":[]}"},
    {"{\"format\":4294967296}", "error invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
    {"{\"format\":-1}", "error invalid value: integer `-1`, expected u32 at line 1 column 12"},
    {"{\"format\":1.0}", "error invalid type: floating point `1`, expected u32 at line 1 column 13"},
    {"{\"format\":1e2}", "error invalid type: floating point `100`, expected u32 at line 1 column 13"},
    {"{\"format\":-0}", "error invalid type: floating point `-0`, expected u32 at line 1 column 12"},
    {"{\"format\":\"1\"}", "error invalid type: string \"1\", expected u32 at line 1 column 13"},
    {"{\"format\":null}", "error invalid type: null, expected u32 at line 1 column 14"},
    {"{\"format\":[]}", "error invalid type: sequence, expected u32 at line 1 column 10"},
    {"{\"format\":{}}", "error invalid type: map, expected u32 at line 1 column 10"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":18446744073709551615,\"hash\":\"h\",\"chunks\":[{\"hash\":\"c\",\"offset\":18446744073709551615,\"size\":4294967295,\"zsize\":4294967295}]}]}", "ok {\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":18446744073709551615,\"hash\":\"h\",\"executable\":false,\"chunks\":[{\"hash\":\"c\",\"offset\":18446744073709551615,\"size\":4294967295,\"zsize\":4294967295}]}]}"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":18446744073709551616,\"hash\":\"h\",\"chunks\":[]}]}", "error invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 85"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"chunks\":[{\"hash\":\"c\",\"offset\":0,\"size\":1,\"zsize\":-1}]}]}", "error invalid value: integer `-1`, expected u32 at line 1 column 130"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"chunks\":[{\"hash\":\"c\",\"offset\":0,\"size\":1,\"zsize\":4294967296}]}]}", "error invalid value: integer `4294967296`, expected u32 at line 1 column 138"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":-9223372036854775809,\"hash\":\"h\",\"chunks\":[]}]}", "error invalid type: floating point `-9223372036854776000`, expected u64 at line 1 column 85"},
    {"{\"game\":5}", "error invalid type: integer `5`, expected a string at line 1 column 9"},
    {"{\"game\":[1]}", "error invalid type: sequence, expected a string at line 1 column 8"},
    {"{\"game\":{}}", "error invalid type: map, expected a string at line 1 column 8"},
    {"{\"game\":\"a\xff""b\"}", "error invalid unicode code point at line 1 column 13"},
    {"{\"game\":\"\xed\xa0\x80\"}", "error invalid unicode code point at line 1 column 13"},
    {"{\"game\":\"\x01\"}", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
    {"{\"files\":{}}", "error invalid type: map, expected a sequence at line 1 column 9"},
    {"{\"files\":\"a\"}", "error invalid type: string \"a\", expected a sequence at line 1 column 12"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"chunks\":[]},5]}", "error invalid type: integer `5`, expected struct FileEntry at line 1 column 92"},
    {"{\"launch\":5}", "error invalid type: integer `5`, expected a string at line 1 column 11"},
    {"{\"launch\":true}", "error invalid type: boolean `true`, expected a string at line 1 column 14"},
    {"{\"\xff\":1}", "error invalid unicode code point at line 1 column 4"},
    {"{\"form\\u0061t\":1}", "error missing field `game` at line 1 column 17"},
    {"{\"format\":+1}", "error expected value at line 1 column 11"},
    {"{\"format\":01}", "error invalid number at line 1 column 12"},
    {"{\"format\":1.}", "error invalid number at line 1 column 13"},
    {"{\"format\":1e}", "error invalid number at line 1 column 13"},
    {"{\"format\":1e999}", "error number out of range at line 1 column 15"},
    {"{\"format\":tru}", "error expected ident at line 1 column 14"},
    {"{\"format\":nul}", "error expected ident at line 1 column 14"},
    {"{\"format\":1 \"game\":\"g\"}", "error expected `,` or `}` at line 1 column 13"},
    {"{\"format\" 1}", "error expected `:` at line 1 column 11"},
    {"{\"format\":1,}", "error trailing comma at line 1 column 13"},
    {"{1:2}", "error key must be a string at line 1 column 2"},
    {"{\"format\":1", "error EOF while parsing an object at line 1 column 11"},
    {"{\"format\":", "error EOF while parsing a value at line 1 column 10"},
    {"{\"format\"", "error EOF while parsing an object at line 1 column 9"},
    {"{", "error EOF while parsing an object at line 1 column 1"},
    {"[1,\"g\",", "error EOF while parsing a value at line 1 column 7"},
    {"[1 \"g\"]", "error expected `,` or `]` at line 1 column 4"},
    {"{\"game\":\"abc", "error EOF while parsing a string at line 1 column 12"},
    {"{\"game\":\"a\\x\"}", "error invalid escape at line 1 column 12"},
    {"{\"game\":\"\\u12G4\"}", "error invalid escape at line 1 column 14"},
    {"{\"game\":\"\\u12\"}", "error invalid escape at line 1 column 14"},
    {"{\"game\":\"\\ud800\"}", "error unexpected end of hex escape at line 1 column 16"},
    {"{\"game\":\"\\ud800\\n\"}", "error unexpected end of hex escape at line 1 column 17"},
    {"{\"game\":\"\\udc00\"}", "error lone leading surrogate in hex escape at line 1 column 15"},
    {"{\"game\":\"\\ud800\\ud800\"}", "error lone leading surrogate in hex escape at line 1 column 21"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":01}", "error invalid number at line 1 column 54"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":\"\\q\"}", "error invalid escape at line 1 column 55"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":\"\x01\"}", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 53"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":[1,]}", "error expected value at line 1 column 56"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":{\"a\":1,}}", "error key must be a string at line 1 column 60"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":1.}", "error invalid number at line 1 column 55"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":{\"a\"}}", "error expected `:` at line 1 column 57"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":[1 2]}", "error expected `,` or `]` at line 1 column 56"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":{\"a\":1 2}}", "error expected `,` or `}` at line 1 column 60"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":[", "error EOF while parsing a list at line 1 column 53"},
    {"{\"format\":1,\"game\":\"g\",\"version\":\"v\",\"files\":[],\"x\":\"\\u\"}", "error EOF while parsing a string at line 1 column 57"},
    {"{\n  \"format\": 1,\n  \"game\": \"g\",\n  \"version\": \"v\",\n  \"files\": [\n    {\"path\": \"a\", \"size\": 1, \"hash\": \"h\", \"chunks\": [],}\n  ]\n}", "error trailing comma at line 6 column 56"},
    {"{\n  \"format\": 1,\n  \"game\": \"g\",\n  \"version\": 7,\n  \"files\": []\n}", "error invalid type: integer `7`, expected a string at line 4 column 14"},
    {"{\n  \"format\": 1,\n  \"game\": \"g\"\n}", "error missing field `version` at line 4 column 1"},
};

std::string answer(std::string_view document) {
  auto manifest = parse_manifest_document(document);
  if (!manifest) return "error " + manifest.error().to_string();
  return "ok " + manifest_to_json(*manifest);
}

// The digits of a double named in an "invalid type" message are ours to choose.
std::string without_float_digits(const std::string& text) {
  static const std::regex digits("floating point `[^`]*`");
  return std::regex_replace(text, digits, "floating point `F`");
}

TEST(ManifestJson, AnswersLikeTheReferenceLibrary) {
  for (const auto& [document, expected] : GOLDEN) {
    EXPECT_EQ(without_float_digits(answer(document)), without_float_digits(std::string(expected)))
        << "document: " << document;
  }
}

Manifest sample() {
  Manifest m;
  m.game = "some-game";
  m.version = "1.2.3";
  m.launch = "bin/start";
  m.files.push_back({"bin/start", 5, std::string(64, 'a'), true, {{std::string(64, 'b'), 0, 5, 9}}});
  m.files.push_back({"empty", 0, std::string(64, 'c'), false, {}});
  return m;
}

TEST(ManifestJson, WritesTheCompactForm) {
  EXPECT_EQ(manifest_to_json(sample()),
            "{\"format\":1,\"game\":\"some-game\",\"version\":\"1.2.3\",\"launch\":\"bin/start\",\"files\":["
            "{\"path\":\"bin/start\",\"size\":5,\"hash\":\"" + std::string(64, 'a') +
                "\",\"executable\":true,\"chunks\":[{\"hash\":\"" + std::string(64, 'b') +
                "\",\"offset\":0,\"size\":5,\"zsize\":9}]},"
                "{\"path\":\"empty\",\"size\":0,\"hash\":\"" + std::string(64, 'c') +
                "\",\"executable\":false,\"chunks\":[]}]}");
  Manifest bare;
  EXPECT_EQ(manifest_to_json(bare), "{\"format\":1,\"game\":\"\",\"version\":\"\",\"files\":[]}");
}

TEST(ManifestJson, EscapesTextsByteForByte) {
  Manifest m;
  m.game = std::string("q\"b\\s/\x01\x1f\t\b\f\n\r\x7f\xc3\xa9", 16);
  m.version = std::string("\0", 1);
  EXPECT_EQ(manifest_to_json(m),
            "{\"format\":1,\"game\":\"q\\\"b\\\\s/\\u0001\\u001f\\t\\b\\f\\n\\r\x7f\xc3\xa9\","
            "\"version\":\"\\u0000\",\"files\":[]}");
}

TEST(ManifestJson, RoundTripsAnyTexts) {
  Manifest m = sample();
  std::string all_bytes;
  for (int c = 0; c < 0x80; ++c) all_bytes.push_back(static_cast<char>(c));
  m.game = all_bytes + "\xc3\xa9\xf0\x9f\x98\x80";
  m.launch = "";
  m.files[1].path = "\"quoted\\path\"";
  auto back = parse_manifest_document(manifest_to_json(m));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(*back == m);
  ASSERT_TRUE(back->launch.has_value());
  EXPECT_EQ(*back->launch, "");
}

TEST(ManifestJson, ReadsAValueInsideALargerDocument) {
  const std::string document = "[" + manifest_to_json(sample()) + " ,7]";
  json::Reader reader(document);
  reader.eat();
  auto manifest = deserialize_manifest(reader);
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_TRUE(*manifest == sample());
  EXPECT_EQ(reader.peek_after_whitespace(), ',');

  json::Writer writer;
  writer.begin_object();
  writer.key("manifest");
  serialize_manifest(sample(), writer);
  writer.end_object();
  EXPECT_EQ(writer.bytes(), "{\"manifest\":" + manifest_to_json(sample()) + "}");
}

// Hashes and texts of every odd shape, for the writer's fast paths and the
// ones it leaves them for: what it writes is what the general record writer
// writes, byte for byte.
std::vector<std::pair<std::string, Manifest>> odd_manifests() {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const auto with = [&](std::size_t at, char c) {
    std::string hash = hex;
    hash[at] = c;
    return hash;
  };
  // Of other lengths, with bytes just outside the digits and the letters,
  // with bytes that are escaped, and with bytes past ASCII.
  const std::vector<std::string> hashes = {
      hex, "", hex.substr(1), hex + "0", std::string(64, 'A'),
      with(0, '/'), with(63, ':'), with(5, '`'), with(9, 'g'),
      with(0, '"'), with(63, '\\'), with(7, '\n'), with(8, '\x01'), std::string(32, '\0') + hex.substr(32),
      with(1, '\x7f'), with(2, '\xb0'), with(3, '\xe6'), "\xc3\xa9" + hex.substr(2)};
  std::vector<std::pair<std::string, Manifest>> cases;
  cases.emplace_back("bare", Manifest{});
  cases.emplace_back("sample", sample());

  Manifest texts = sample();
  for (int c = 0; c < 0x100; ++c) texts.game.push_back(static_cast<char>(c));
  texts.version = "\"1.0\"\\\t";
  texts.launch = "";
  texts.files[0].path = "";
  texts.files[1].path = "dir/\xc3\xa9t\xc3\xa9\x7f/\x1f\"name\"\\x";
  cases.emplace_back("texts", texts);

  Manifest hashed;
  hashed.launch = "bin/\xf0\x9f\x98\x80";
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    FileEntry file{"f" + std::to_string(i), i, hashes[i], i % 2 == 0, {}};
    file.chunks.push_back({hashes[(i + 1) % hashes.size()], 0, 1, 2});
    file.chunks.push_back({hashes[i], 1, 3, 0});
    hashed.files.push_back(std::move(file));
  }
  cases.emplace_back("hashes", hashed);

  Manifest largest;
  largest.format = 4294967295u;
  largest.files.push_back({"big", 18446744073709551615u, hex, true,
                           {{hex, 18446744073709551615u, 4294967295u, 4294967295u}, {hex, 0, 0, 0}}});
  cases.emplace_back("largest numbers", largest);

  // Past the room reserved for it: paths that escape to six bytes a byte,
  // and a file of many chunks.
  Manifest grown;
  for (int i = 0; i < 2000; ++i) {
    grown.files.push_back({std::string(40, '\x02') + std::to_string(i), 0, hex, false, {}});
  }
  FileEntry many{"many", 0, hex, false, {}};
  for (std::uint32_t c = 0; c < 3000; ++c) {
    many.chunks.push_back({c % 7 ? hex : with(3, 'X'), c * 1000ull, c, c / 2});
  }
  grown.files.push_back(many);
  cases.emplace_back("grown", grown);
  return cases;
}

TEST(ManifestJson, WritesWhatTheRecordWriterWrites) {
  for (const auto& [name, manifest] : odd_manifests()) {
    EXPECT_EQ(manifest_to_json(manifest), json::to_json(manifest)) << name;
  }
}

}  // namespace
}  // namespace torvane::core
