#include "torvane/client/install/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "chunked_files.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/library.hpp"

namespace torvane::client {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;
namespace fs = std::filesystem;

TEST(LibraryFile, IsWrittenAsFourLinesWithoutAFinalLineFeed) {
  EXPECT_EQ(library_file_json({1, "0123456789abcdef"}), "{\n  \"format\": 1,\n  \"id\": \"0123456789abcdef\"\n}");
}

TEST(LibraryFile, ReadsEitherFormAndRefusesANewerLayout) {
  struct Case {
    const char* document;
    const char* outcome;  // "ok <id>" or the error's text; {} stands for the folder
  };
  const Case cases[] = {
      {R"({"format":0,"id":"a"})", "ok a"},
      {R"({"id":"b","extra":[1,{"x":2}],"format":1})", "ok b"},
      {R"([1,"c"])", "ok c"},
      {R"({"format":2,"id":"d"})", "integrity check failed: {} was made by a newer Torvane"},
      {R"({"format":-1,"id":"e"})", "json: invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"format":"1","id":"e"})", "json: invalid type: string \"1\", expected u32 at line 1 column 13"},
      {R"({"format":1})", "json: missing field `id` at line 1 column 12"},
      {R"({})", "json: missing field `format` at line 1 column 2"},
      {R"({"format":1,"format":1,"id":"f"})", "json: duplicate field `format` at line 1 column 20"},
      {R"([1])", "json: invalid length 1, expected struct LibraryFile with 2 elements at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    TempFolder dir;
    write_bytes(dir / "library.json", c.document);
    auto read = read_library_file(dir.path());
    const std::string outcome = read ? "ok " + (*read)->id : read.error().to_string();
    EXPECT_EQ(outcome, fmt::format(fmt::runtime(c.outcome), dir.path().string()));
    if (read) {
      EXPECT_EQ((*read)->root, dir.path());
    }
  }
  TempFolder empty;
  auto none = read_library_file(empty.path());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST(PrepareLibrary, KeepsAnExistingRecordAsItIs) {
  TempFolder dir;
  const std::string document = R"({"id":"b","format":0})";
  write_bytes(dir / "library.json", document);
  auto prepared = prepare_library(dir.path());
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  EXPECT_EQ(*prepared, (LibraryLocation{dir.path(), "b"}));
  EXPECT_EQ(read_bytes(dir / "library.json"), document);

  write_bytes(dir / "newer" / "library.json", R"({"format":2,"id":"d"})");
  auto newer = prepare_library(dir / "newer");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().to_string(),
            fmt::format("integrity check failed: {} was made by a newer Torvane", (dir / "newer").string()));
}

// Threads that make the same new library at the same moment all get the
// one record that ends up on disk.
TEST(PrepareLibrary, MakesTheRecordOnceWhenSeveralMakeItAtOnce) {
  constexpr int ROUNDS = 20;
  constexpr int MAKERS = 8;
  TempFolder dir;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    const fs::path root = dir / std::to_string(round) / "library";
    std::vector<Result<LibraryLocation, ClientError>> made(MAKERS, fail(ClientError::integrity("not run")));
    std::latch start(MAKERS);
    std::vector<std::thread> makers;
    for (int i = 0; i < MAKERS; ++i) {
      makers.emplace_back([&, i] {
        start.arrive_and_wait();
        made[static_cast<std::size_t>(i)] = prepare_library(root);
      });
    }
    for (std::thread& maker : makers) maker.join();
    ASSERT_TRUE(made[0]) << made[0].error().to_string();
    for (const auto& one : made) {
      ASSERT_TRUE(one) << one.error().to_string();
      EXPECT_EQ(*one, *made[0]);
    }
    EXPECT_EQ(read_bytes(library_json(root)), library_file_json({1, made[0]->id}));
  }
}

TEST(LibraryId, IsSixteenHexDigitsAndFreshEachTime) {
  const std::string a = new_library_id("/games");
  const std::string b = new_library_id("/games");
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(InstallState, WritesTwoSpaceIndentedWithAbsentFieldsLeftOut) {
  EXPECT_EQ(install_state_json({"g", "stable", std::nullopt, std::nullopt}),
            "{\n  \"game\": \"g\",\n  \"channel\": \"stable\"\n}");
  EXPECT_EQ(install_state_json({"g", "beta", "A \"quoted\" name\n", "linux-x86_64"}),
            "{\n  \"game\": \"g\",\n  \"channel\": \"beta\",\n  \"name\": \"A \\\"quoted\\\" name\\n\",\n"
            "  \"platform\": \"linux-x86_64\"\n}");
}

TEST(InstallState, ReadsNullAsAbsentAndNamesTheFirstMissingField) {
  struct Case {
    const char* document;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"game":"g","channel":"c","name":null})", "g c - -"},
      {R"(["g","c","N"])", "g c N -"},
      {R"({"game":"g"})", "json: missing field `channel` at line 1 column 12"},
      {R"({"name":"n"})", "json: missing field `game` at line 1 column 12"},
      {R"(["g"])", "json: invalid length 1, expected struct InstallState with 4 elements at line 1 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    TempFolder dir;
    const GameDirs dirs = *game_dirs(dir.path(), "g");
    write_bytes(dirs.state / "install.json", c.document);
    auto read = read_install_state(dirs);
    const std::string outcome =
        read ? fmt::format("{} {} {} {}", (*read)->game, (*read)->channel, (*read)->name.value_or("-"),
                           (*read)->platform.value_or("-"))
             : read.error().to_string();
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(WriteInstallState, MergesWithTheStoredRecord) {
  TempFolder root;
  const GameDirs dirs = *game_dirs(root.path(), "g");  // the state folder is made by the first write
  const fs::path& state = dirs.state;
  ASSERT_TRUE(write_install_state(dirs, "g", "stable", "Game", "linux-x86_64"));
  ASSERT_TRUE(write_install_state(dirs, "g", "beta", std::nullopt, std::nullopt));
  EXPECT_EQ(read_bytes(state / "install.json"),
            install_state_json({"g", "beta", "Game", "linux-x86_64"}));
  ASSERT_TRUE(write_install_state(dirs, "g", "beta", "New name", std::nullopt));
  EXPECT_EQ((*read_install_state(dirs))->name, "New name");
  EXPECT_FALSE(fs::exists(state / "install.tmp"));
}

TEST(WriteInstallState, RefusesAnotherGamesFolderAndADamagedRecord) {
  TempFolder root;
  const GameDirs dirs = *game_dirs(root.path(), "a");
  ASSERT_TRUE(write_install_state(dirs, "a", "stable", std::nullopt, std::nullopt));
  auto other = write_install_state(dirs, "b", "stable", std::nullopt, std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(),
            fmt::format("integrity check failed: {} already holds a", dirs.state.string()));
  EXPECT_EQ((*read_install_state(dirs))->game, "a");

  write_bytes(dirs.state / "install.json", "{\"game\":");
  auto damaged = write_install_state(dirs, "a", "stable", std::nullopt, std::nullopt);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().to_string().starts_with("json: ")) << damaged.error().to_string();
  EXPECT_EQ(read_bytes(dirs.state / "install.json"), "{\"game\":");

  // The holder of the game's lock sets the damaged record aside and writes anew.
  auto lock = lock_game_state(dirs);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(write_install_state(dirs, "a", "beta", "A", std::nullopt, *lock));
  EXPECT_EQ(read_bytes(dirs.state / "install.json"), install_state_json({"a", "beta", "A", std::nullopt}));
  EXPECT_EQ(read_bytes(dirs.state / "install.json.broken"), "{\"game\":");
}

// Each state file cut short, empty or not JSON at all: the holder of the
// game's lock sets it aside beside itself (staged.json with its staging
// folder, the chunk cache kept) and reads none; without the lock it reads
// none and stays. A file that cannot be read is the Io error it is, and stays.
TEST(DamagedStateFile, IsSetAsideByTheLockHolderAndCountsAsAbsent) {
  enum class File { Install, Manifest, Staged };
  auto read = [](File file, const GameDirs& dirs, const InstallLock* held) -> Result<bool, ClientError> {
    auto found = [](auto result) -> Result<bool, ClientError> {
      if (!result) return fail(std::move(result).error());
      return result->has_value();
    };
    switch (file) {
      case File::Install:
        return found(held ? read_install_state(dirs, *held) : damaged_as_absent(read_install_state(dirs)));
      case File::Manifest:
        return found(held ? load_manifest_json(dirs, *held) : damaged_as_absent(load_manifest_json(dirs)));
      case File::Staged:
        return found(held ? read_staged_update(dirs, *held) : damaged_as_absent(read_staged_update(dirs)));
    }
    return false;
  };
  for (const File file : {File::Install, File::Manifest, File::Staged}) {
    for (const std::string damage : {"{\"game\":\"g\",\"chan", "", "PK\x03\x04"}) {
      TempFolder root;
      const GameDirs dirs = *game_dirs(root.path(), "g");
      const fs::path path = file == File::Install    ? dirs.install_json()
                            : file == File::Manifest ? dirs.manifest_json()
                                                     : dirs.staged_json();
      SCOPED_TRACE(fmt::format("{} holding {:?}", path.filename().string(), damage));
      write_bytes(path, damage);
      write_bytes(dirs.staging() / "data" / "a", "staged");
      write_bytes(dirs.chunk_cache() / "c", "chunk");

      auto unlocked = read(file, dirs, nullptr);
      ASSERT_TRUE(unlocked) << unlocked.error().to_string();
      EXPECT_FALSE(*unlocked);
      EXPECT_EQ(read_bytes(path), damage);

      auto lock = lock_game_state(dirs);
      ASSERT_TRUE(lock);
      auto held = read(file, dirs, &*lock);
      ASSERT_TRUE(held) << held.error().to_string();
      EXPECT_FALSE(*held);
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(read_bytes(path.string() + ".broken"), damage);
      EXPECT_EQ(fs::exists(dirs.staging()), file != File::Staged);
      EXPECT_TRUE(fs::exists(dirs.chunk_cache() / "c"));

      fs::create_directories(path);
      auto unreadable = read(file, dirs, &*lock);
      ASSERT_FALSE(unreadable);
      EXPECT_TRUE(unreadable.error().is<ClientError::Io>()) << unreadable.error().to_string();
      EXPECT_TRUE(fs::is_directory(path));
      EXPECT_EQ(read_bytes(path.string() + ".broken"), damage);
    }
  }
}

TEST(StagedUpdate, IsCompactWithEveryListWritten) {
  const core::Manifest manifest{1, "g", "1.0", std::nullopt, {}};
  EXPECT_EQ(staged_update_json({manifest, {}, {}, {}}),
            R"({"manifest":{"format":1,"game":"g","version":"1.0","files":[]},"build":[],"chmod":[],"remove":[]})");
  EXPECT_EQ(staged_update_json({manifest, {"a/b", "c"}, {"x"}, {"old/\"q\""}}),
            R"({"manifest":{"format":1,"game":"g","version":"1.0","files":[]},"build":["a/b","c"],)"
            R"("chmod":["x"],"remove":["old/\"q\""]})");

  TempFolder dir;
  const GameDirs dirs = *game_dirs(dir.path(), "g");
  write_bytes(dirs.downloading / "staged.json", staged_update_json({manifest, {"a/b"}, {"x"}, {"r"}}));
  auto read = read_staged_update(dirs);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->build, std::vector<std::string>{"a/b"});
  EXPECT_EQ((*read)->remove, std::vector<std::string>{"r"});

  write_bytes(dirs.downloading / "staged.json", R"({"manifest":{"format":1,"game":"g","version":"1","files":[]},"build":[]})");
  auto missing = read_staged_update(dirs);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("json: missing field `chmod`"));
}

TEST(ManifestJson, IsNoneWithoutTheFileEvenWhenInstallJsonExists) {
  TempFolder dir;
  const GameDirs dirs = *game_dirs(dir.path(), "g");
  ASSERT_TRUE(write_install_state(dirs, "g", "stable", std::nullopt, std::nullopt));
  auto none = load_manifest_json(dirs);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST(SortInstallStates, OrdersByBytesAndKeepsEqualOnesInPlace) {
  auto state = [](const char* game, const char* channel) {
    return InstallState{game, channel, std::nullopt, std::nullopt};
  };
  std::vector<InstallState> states{state("b", "1"), state("a", "1"), state("ab", "1"), state("B", "1"), state("a", "2")};
  sort_install_states(states);
  std::vector<std::string> order;
  for (const auto& s : states) order.push_back(s.game + s.channel);
  EXPECT_EQ(order, (std::vector<std::string>{"B1", "a1", "a2", "ab1", "b1"}));
}

}  // namespace
}  // namespace torvane::client
