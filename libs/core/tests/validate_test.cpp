#include "torvane/core/validate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace torvane::core {
namespace {

const std::string HASH(64, 'a');
const std::string OTHER_HASH(64, '0');

ChunkRef chunk(std::uint64_t offset, std::uint32_t size, std::string hash = HASH) {
  return ChunkRef{std::move(hash), offset, size, 0};
}

FileEntry file(std::string path, std::uint64_t size, std::vector<ChunkRef> chunks) {
  return FileEntry{std::move(path), size, HASH, false, std::move(chunks)};
}

// A valid manifest that each case breaks in one or more ways.
Manifest valid_manifest() {
  Manifest m;
  m.format = 1;
  m.game = "star-game";
  m.version = "1.0.0";
  m.launch = "bin/Game";
  m.files = {file("bin/Game", 10, {chunk(0, 4), chunk(4, 6)}), file("data/empty", 0, {})};
  return m;
}

std::string message_of(const Manifest& m) {
  auto result = validate_manifest(m);
  if (result) return "ok";
  const auto* invalid = result.error().as<CoreError::InvalidManifest>();
  return invalid ? invalid->message : "not InvalidManifest";
}

struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  std::string expected;
};

TEST(ValidateManifest, RulesAndTheirOrder) {
  const Case cases[] = {
      {"valid", [](Manifest&) {}, "ok"},
      {"no files, no launch", [](Manifest& m) { m.files.clear(); m.launch.reset(); }, "ok"},
      // format wins over every other fault
      {"format 0", [](Manifest& m) { m.format = 0; m.game = ""; m.version = ""; }, "unsupported format 0"},
      {"format 2", [](Manifest& m) { m.format = 2; }, "unsupported format 2"},
      // slug
      {"slug 64", [](Manifest& m) { m.game = std::string(64, 'a'); }, "ok"},
      {"slug 65", [](Manifest& m) { m.game = std::string(65, 'a'); }, "invalid game slug " + std::string(65, 'a')},
      {"slug empty", [](Manifest& m) { m.game = ""; }, "invalid game slug "},
      {"slug leading dash", [](Manifest& m) { m.game = "-game"; }, "invalid game slug -game"},
      {"slug trailing and double dash", [](Manifest& m) { m.game = "a--b-"; }, "ok"},
      {"slug upper case", [](Manifest& m) { m.game = "Game"; }, "invalid game slug Game"},
      {"slug before version", [](Manifest& m) { m.game = "x y"; m.version = ""; }, "invalid game slug x y"},
      // version
      {"version punctuation", [](Manifest& m) { m.version = "1+b-c.d_E"; }, "ok"},
      {"version leading plus", [](Manifest& m) { m.version = "+1"; }, "ok"},
      {"version leading underscore", [](Manifest& m) { m.version = "_1"; }, "ok"},
      {"version leading dot", [](Manifest& m) { m.version = ".1"; }, "invalid version .1"},
      {"version blank", [](Manifest& m) { m.version = "1 0"; }, "invalid version 1 0"},
      {"version empty", [](Manifest& m) { m.version = ""; }, "invalid version "},
      {"version 64", [](Manifest& m) { m.version = std::string(64, '1'); }, "ok"},
      {"version 65", [](Manifest& m) { m.version = std::string(65, '1'); }, "invalid version " + std::string(65, '1')},
      // paths
      {"unsafe path", [](Manifest& m) { m.files[1].path = "../x"; }, "unsafe path ../x"},
      {"duplicate by ASCII case, later named",
       [](Manifest& m) { m.files[1] = file("BIN/game", 0, {}); }, "duplicate path BIN/game"},
      {"non-ASCII case is a different path",
       [](Manifest& m) { m.files = {file("\xc3\xa9", 0, {}), file("\xc3\x89", 0, {})}; m.launch.reset(); }, "ok"},
      {"unsafe wins over duplicate",
       [](Manifest& m) { m.files.push_back(file("bin/Game/", 0, {})); m.files.push_back(file("bin/Game/", 0, {})); },
       "unsafe path bin/Game/"},
      {"earlier faulty file is named",
       [](Manifest& m) { m.files[0].hash = "x"; m.files[1].path = "/abs"; }, "bad file hash for bin/Game"},
      // hashes
      {"file hash upper case", [](Manifest& m) { m.files[0].hash = std::string(64, 'A'); }, "bad file hash for bin/Game"},
      {"file hash 63", [](Manifest& m) { m.files[0].hash = std::string(63, 'a'); }, "bad file hash for bin/Game"},
      {"file hash 65", [](Manifest& m) { m.files[0].hash = std::string(65, 'a'); }, "bad file hash for bin/Game"},
      {"bad hash before wrong offset",
       [](Manifest& m) { m.files[0].chunks[0] = chunk(3, 4, "nope"); }, "bad chunk hash in bin/Game"},
      {"first chunk offset before later bad hash",
       [](Manifest& m) { m.files[0].chunks = {chunk(1, 4), chunk(5, 6, "nope")}; }, "non-contiguous chunks in bin/Game"},
      // chunk arithmetic
      {"gap", [](Manifest& m) { m.files[0].chunks = {chunk(0, 4), chunk(5, 5)}; }, "non-contiguous chunks in bin/Game"},
      {"short sum", [](Manifest& m) { m.files[0].chunks = {chunk(0, 4), chunk(4, 5)}; }, "chunk sizes don't add up for bin/Game"},
      {"no chunks, size 10", [](Manifest& m) { m.files[0].chunks.clear(); }, "chunk sizes don't add up for bin/Game"},
      {"zero-size chunk and repeated hashes",
       [](Manifest& m) { m.files[0].chunks = {chunk(0, 0, OTHER_HASH), chunk(0, 10, OTHER_HASH)}; }, "ok"},
      {"zsize and executable are free",
       [](Manifest& m) { m.files[0].chunks[0].zsize = 0xffffffff; m.files[0].executable = true; }, "ok"},
      {"sum beyond 32 bits",
       [](Manifest& m) {
         m.files[0] = file("bin/Game", 65 * std::uint64_t{MAX_CHUNK_SIZE}, {});
         for (std::uint64_t i = 0; i < 65; ++i) m.files[0].chunks.push_back(chunk(i * MAX_CHUNK_SIZE, MAX_CHUNK_SIZE));
       },
       "ok"},
      // A chunk's size decides the memory its decompression may take.
      {"chunk of 64 MiB", [](Manifest& m) { m.files[0] = file("bin/Game", MAX_CHUNK_SIZE, {chunk(0, MAX_CHUNK_SIZE)}); },
       "ok"},
      {"chunk beyond 64 MiB", [](Manifest& m) { m.files[0] = file("bin/Game", 0xffffffffu, {chunk(0, 0xffffffffu)}); },
       "chunk " + HASH + " in bin/Game is larger than 64 MiB"},
      {"big chunk before wrong offset",
       [](Manifest& m) { m.files[0].chunks = {chunk(2, MAX_CHUNK_SIZE + 1)}; },
       "chunk " + HASH + " in bin/Game is larger than 64 MiB"},
      // launch
      {"launch differs only in ASCII case", [](Manifest& m) { m.launch = "BIN/GAME"; }, "ok"},
      {"launch absent", [](Manifest& m) { m.launch.reset(); }, "ok"},
      {"launch missing", [](Manifest& m) { m.launch = "bin/other"; }, "launch target bin/other is not in the manifest"},
      {"launch empty", [](Manifest& m) { m.launch = ""; }, "launch target  is not in the manifest"},
      {"launch with no files", [](Manifest& m) { m.files.clear(); }, "launch target bin/Game is not in the manifest"},
  };
  for (const Case& c : cases) {
    Manifest m = valid_manifest();
    c.change(m);
    EXPECT_EQ(message_of(m), c.expected) << c.name;
  }
}

// Two paths are one when they differ only in the ASCII case of letters, at
// any place of any length, and never otherwise.
TEST(ValidateManifest, PathsEqualUnderAsciiCase) {
  struct PairCase {
    std::string first;
    std::string second;
    bool same;
  };
  const PairCase cases[] = {
      {"abcdefg", "abcdefG", true},
      {"abcdefgh", "ABCDEFGH", true},
      {"abcdefghi", "abcdefghI", true},
      {"0123456789abcdef", "0123456789ABCDEF", true},
      {"0123456789abcdefq", "0123456789abcdefQ", true},
      {"dir/Zz", "DIR/zZ", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc1", "\xe1", false},  // "A" and "a" with the high bit set
      {"\xc3\xa9Tape", "\xc3\xa9tAPE", true},
      {"\xc3\x89", "\xc3\xa9", false},
      {"abcdefgh", "abcdefghi", false},
      {"abcdefgh", "abcdefg", false},
      {"abcdefgh1", "abcdefgh2", false},
  };
  for (const PairCase& c : cases) {
    Manifest m = valid_manifest();
    m.launch.reset();
    m.files = {file(c.first, 0, {}), file(c.second, 0, {})};
    EXPECT_EQ(message_of(m), c.same ? "duplicate path " + c.second : "ok") << c.first << " " << c.second;
  }
}

// Among many files, the first repeat is the one named, and the launch target
// is found in any case.
TEST(ValidateManifest, DuplicateAndLaunchAmongManyFiles) {
  Manifest m = valid_manifest();
  m.files.clear();
  for (int i = 0; i < 5000; ++i) m.files.push_back(file("data/file_" + std::to_string(10000 + i), 0, {}));
  m.launch = "DATA/File_14999";
  EXPECT_EQ(message_of(m), "ok");
  m.launch = "data/file_15000";
  EXPECT_EQ(message_of(m), "launch target data/file_15000 is not in the manifest");
  m.launch.reset();
  m.files.push_back(file("Data/File_12500", 0, {}));
  m.files.push_back(file("data/file_10001", 0, {}));
  EXPECT_EQ(message_of(m), "duplicate path Data/File_12500");
}

TEST(IsSafePath, Table) {
  struct PathCase {
    std::string path;
    bool safe;
  };
  const PathCase cases[] = {
      {"a", true},
      {"dir/sub/file.bin", true},
      {"with blank/ file ", true},
      {".../x", true},
      {".hidden/.rc", true},
      {"ctrl\x01/\xc3\xa9t\xc3\xa9", true},
      {"", false},
      {"/abs", false},
      {"dir/", false},
      {"a//b", false},
      {"./a", false},
      {"a/./b", false},
      {".", false},
      {"..", false},
      {"a/../b", false},
      {"a/..", false},
      {"C:/x", false},
      {"file:stream", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const PathCase& c : cases) EXPECT_EQ(is_safe_path(c.path), c.safe) << c.path;
}

TEST(LowercaseAscii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(lowercase_ascii("AZaz09@[`{\xc3\x89"), "azaz09@[`{\xc3\x89");
}

}  // namespace
}  // namespace torvane::core
