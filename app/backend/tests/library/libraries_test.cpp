/*
 * Exercises the scan that turns the library folders named in the settings into library views and
 * game entries, and the step that prepares a library for an install. Helpers write small record
 * files below a per-test folder, a launcher is built over those folders, and load_libraries reads
 * them into the engine state. The checks then compare that state, and in places the disk, with
 * what the records said. Free space comes from a scoped fake reading, so the numbers do not depend
 * on the machine.
 */
#include "torvane/backend/library/libraries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/sys/space.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::LauncherFixture;

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The id is derived from the format so a test can work it out again: format 1 gives 0xabc0 + 1,
// written as 000000000000abc1. Doubled braces are fmt's way of writing one literal brace.
std::string library_json(int format) {
  return fmt::format("{{\n  \"format\": {},\n  \"id\": \"{:016x}\"\n}}", format, 0xabc0 + format);
}

// `extra` is pasted in unchanged before the closing brace, so it must be empty or start with a
// comma, such as `,"name":"Alpha"`.
std::string install_json(std::string_view game, std::string_view channel, std::string_view extra = "") {
  return fmt::format(R"({{"game":"{}","channel":"{}"{}}})", game, channel, extra);
}

// The two file sizes, 10 and 20, add up to the installed size of 30 that the scan test expects.
void write_manifest(const fs::path& file, std::string_view game, std::string_view version) {
  core::Manifest manifest;
  manifest.game = std::string(game);
  manifest.version = std::string(version);
  manifest.launch = "bin/start";
  manifest.files = {core::FileEntry{"bin/start", 10, std::string(64, 'a'), true, {}},
                    core::FileEntry{"data.pak", 20, std::string(64, 'b'), false, {}}};
  write_text(file, core::manifest_to_json(manifest));
}

// Gives each test its own root folder and a launcher whose settings list the given libraries. The
// folders have to be filled before load_libraries runs, since building the launcher writes no
// library records here.
class LibrariesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so tests of this class do not share files. It is removed
    // first because a run that was cut short may have left it behind.
    root = fs::path(::testing::TempDir()) /
           ("libraries-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::shared_ptr<LauncherState> launcher_with(std::vector<fs::path> libraries) {
    Settings settings;
    // The order is kept, and it matters: the first library wins when two hold the same game, and
    // it is the one an install uses.
    for (const auto& library : libraries) settings.libraries.push_back(library.string());
    return fixture.make(std::move(settings));
  }

  // Installed `game` in `library` under the state folder `folder`.
  void install(const fs::path& library, std::string_view folder, std::string_view game, std::string_view version,
               std::string_view extra = "") {
    // The folder and the game are separate arguments so that a test can make them disagree, as
    // with the folder "renamed" that holds "charlie".
    write_text(library / "state" / folder / "install.json", install_json(game, "stable", extra));
    write_manifest(library / "state" / folder / "manifest.json", game, version);
  }

  LauncherFixture fixture;
  fs::path root;
  // As a member it stays in force for the whole test. Its second value, 777, is what the views
  // report as free space.
  sys::ScopedSpaceReading space{[](const fs::path&) { return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{1, 777, 2, 3}); }};
};

// Eight libraries cover the outcomes in one scan: usable ones in format 1 and 0, a newer format, a
// cut-off record, no record, damaged and unreadable install records, and a folder that does not
// exist. One scan is used because merging across libraries is part of what is checked.
TEST_F(LibrariesTest, ScanShowsEveryLibraryAndMergesItsGames) {
  const fs::path first = root / "first", second = root / "second", newer = root / "newer", broken = root / "broken",
                 bare = root / "bare", bad_record = root / "bad-record", unreadable = root / "unreadable",
                 missing = root / "missing";
  write_text(first / "library.json", library_json(1));
  install(first, "alpha", "alpha", "1.0", R"(,"name":"Alpha","platform":"linux-x86_64")");
  // Version 1.1 waits in the download folder while 1.0 is installed, so the entry must carry both
  // versions.
  write_text(first / "downloading" / "alpha" / "staged.json",
             client::staged_update_json(client::StagedUpdate{core::Manifest{1, "alpha", "1.1", {}, {}}, {}, {}, {}}));
  install(first, "renamed", "charlie", "3.0");     // listed under the record's game
  install(first, "Bad_Name", "bad-name", "1.0");   // a stray folder whose name is no slug
  install(first, "evil", "../../evil", "1.0");     // a record whose game is no slug
  fs::create_directories(first / "state" / "empty");  // no install record
  // Format 0 is older than the 1 used elsewhere and still counts as available.
  write_text(second / "library.json", library_json(0));
  install(second, "alpha", "alpha", "9.9");  // the first library wins
  install(second, "delta", "delta", "4.0");
  // Format 2 is too new, so the library is listed as unavailable and its game "echo" must not
  // appear.
  write_text(newer / "library.json", library_json(2));
  install(newer, "echo", "echo", "1.0");
  write_text(broken / "library.json", "{\"format\": 1,");
  install(broken, "echo", "echo", "1.0");
  // It has a state folder but no library.json, which is not enough to make it a library.
  fs::create_directories(bare / "state");
  // A damaged record counts as none; one that cannot be read at all hides
  // the library's games.
  write_text(bad_record / "library.json", library_json(1));
  install(bad_record, "foxtrot", "foxtrot", "1.0");
  write_text(bad_record / "state" / "golf" / "install.json", "{\"game\": ");
  write_text(unreadable / "library.json", library_json(1));
  install(unreadable, "hotel", "hotel", "1.0");
  // A folder stands where the record file should be, so reading it fails, unlike golf's record,
  // which can be read but not parsed.
  fs::create_directories(unreadable / "state" / "india" / "install.json");

  auto launcher = launcher_with({first, second, newer, broken, bare, bad_record, unreadable, missing});
  // Two games are known before the scan: delta without a location and charlie with one outside
  // these libraries. They show which fields a scan may fill in and which entries it must leave
  // alone.
  launcher->with_engine([](EngineState& engine) {
    GameEntry delta = test::game_named("delta", "Delta from the catalogue");
    delta.visibility = "public";
    engine.games.push_back(std::move(delta));
    GameEntry charlie = test::game_named("charlie", "Charlie");
    charlie.location = Library{"/elsewhere", "1111111111111111"};
    charlie.installed_version = "0.9";
    engine.games.push_back(std::move(charlie));
  });
  load_libraries(*launcher);

  // The state is copied out, so the references taken from find_game below point into a copy that
  // lives until the test ends and that the second scan cannot change.
  const EngineState engine = launcher->with_engine([](const EngineState& e) { return e; });
  // The last number counts the games found in that library, even those another library already
  // provides: second shows 2 for alpha and delta, though alpha is taken from first. Golf's damaged
  // record is not counted, so bad_record shows 1. Unavailable libraries have no free space and
  // count 0.
  const std::vector<LibraryView> views = {
      {first.string(), true, true, 777, 2},    {second.string(), false, true, 777, 2},
      {newer.string(), false, false, std::nullopt, 0}, {broken.string(), false, false, std::nullopt, 0},
      {bare.string(), false, false, std::nullopt, 0},  {bad_record.string(), false, true, 777, 1},
      {unreadable.string(), false, true, 777, 0},      {missing.string(), false, false, std::nullopt, 0}};
  EXPECT_EQ(engine.libraries, views);

  std::vector<std::string> slugs;
  for (const GameEntry& game : engine.games) slugs.push_back(game.slug);
  // The list comes out in order although delta was added before charlie. Echo, hotel and the two
  // names that are no slugs are absent.
  EXPECT_EQ(slugs, (std::vector<std::string>{"alpha", "charlie", "delta", "foxtrot"}));
  // The damaged record must still be on disk byte for byte; the scan only reads it.
  EXPECT_EQ(testkit::read_file(bad_record / "state" / "golf" / "install.json"), "{\"game\": ");

  const GameEntry& alpha = *engine.find_game("alpha");
  EXPECT_EQ(alpha.name, "Alpha");
  // The location carries the id from the library's own library.json, here the one made for format
  // 1.
  EXPECT_EQ(alpha.location, (Library{first, fmt::format("{:016x}", 0xabc1)}));
  EXPECT_EQ(alpha.platform, "linux-x86_64");
  EXPECT_EQ(alpha.installed_version, "1.0");
  EXPECT_EQ(alpha.installed_size, 30u);
  EXPECT_EQ(alpha.launch, "bin/start");
  EXPECT_EQ(alpha.staged_version, "1.1");

  // Installed elsewhere already: a rescan leaves it exactly as it was.
  const GameEntry& charlie = *engine.find_game("charlie");
  EXPECT_EQ(charlie.location->root, "/elsewhere");
  EXPECT_EQ(charlie.installed_version, "0.9");

  // Known from the catalogue only: takes the install facts, keeps its name.
  const GameEntry& delta = *engine.find_game("delta");
  EXPECT_EQ(delta.name, "Delta from the catalogue");
  EXPECT_EQ(delta.visibility, "public");
  EXPECT_EQ(delta.location->root, second);
  EXPECT_EQ(delta.installed_version, "4.0");
  EXPECT_EQ(delta.staged_version, std::nullopt);

  // A second scan changes nothing and lists nobody twice.
  load_libraries(*launcher);
  // Still alpha, charlie, delta and foxtrot.
  EXPECT_EQ(launcher->with_engine([](const EngineState& e) { return e.games.size(); }), 4u);
  // A folder whose name is no slug must not gain a lock file from being scanned.
  EXPECT_FALSE(fs::exists(first / "state" / "Bad_Name" / "lock"));
}

// Start-up lists the folder "library" of the application data folder when
// the settings name none, and an install makes it: until then it can be
// chosen, with the free space of the data folder's volume. A folder the user
// named that has no library.json may be the mount point of a drive that is
// not connected, and stays unavailable.
TEST_F(LibrariesTest, TheBuiltInLibraryCanBeChosenBeforeAnInstallMakesIt) {
  const fs::path data = root / "app-data";
  const fs::path unmounted = root / "usb";
  fs::create_directories(data);
  fs::create_directories(unmounted);
  // Collects the paths whose free space is read, to show which folder stands in for the library
  // that does not exist yet.
  std::vector<fs::path> asked;
  // Takes the place of the fixture's reading while it is in scope, so 555 is expected here instead
  // of 777.
  sys::ScopedSpaceReading reading([&](const fs::path& path) {
    asked.push_back(path);
    return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{1, 555, 2, 3});
  });
  LauncherSetup setup = fixture.setup();
  setup.settings_path = data / "settings.json";
  // The third entry is also called "library" but lies outside the data folder. It shows that the
  // whole built-in path counts, not just the last part of the name.
  setup.settings.libraries = {builtin_library(data), unmounted.string(), (unmounted / "library").string()};
  auto launcher = fixture.make(std::move(setup));
  load_libraries(*launcher);

  EXPECT_EQ(launcher->with_engine([](const EngineState& e) { return e.libraries; }),
            (std::vector<LibraryView>{{(data / "library").string(), true, true, 555, 0},
                                      {unmounted.string(), false, false, std::nullopt, 0},
                                      {(unmounted / "library").string(), false, false, std::nullopt, 0}}));
  // One reading, of the data folder itself: the built-in folder is not there to be measured, and
  // the unavailable entries are not asked about.
  EXPECT_EQ(asked, std::vector<fs::path>{data});
  EXPECT_FALSE(fs::exists(data / "library"));
}

// With no manifest.json beside the record the game is still listed, but its version is unknown and
// its size is 0.
TEST_F(LibrariesTest, RecordWithoutNameIsNamedBySlug) {
  const fs::path library = root / "lib";
  write_text(library / "library.json", library_json(1));
  write_text(library / "state" / "hotel" / "install.json", install_json("hotel", "beta"));
  auto launcher = launcher_with({library});
  load_libraries(*launcher);
  const GameEntry game = launcher->with_engine([](EngineState& e) { return *e.find_game("hotel"); });
  EXPECT_EQ(game.name, "hotel");
  EXPECT_EQ(game.channel, "beta");
  EXPECT_EQ(game.installed_version, std::nullopt);
  EXPECT_EQ(game.installed_size, 0u);
}

TEST_F(LibrariesTest, NoLibraryInTheSettings) {
  auto launcher = launcher_with({});
  // A view left from earlier settings must be gone after the scan, which shows that the list is
  // replaced and not added to.
  launcher->with_engine([](EngineState& e) { e.libraries.push_back(LibraryView{"/old", true, true, 1, 1}); });
  load_libraries(*launcher);
  EXPECT_TRUE(launcher->with_engine([](const EngineState& e) { return e.libraries.empty() && e.games.empty(); }));
  EXPECT_EQ(ensure_library(*launcher).error(), "Add a library in Settings first.");
}

// The first library of the two is used, and its missing parent folders are created. The second
// call must return the same id, because a new one would no longer match what was recorded at the
// first.
TEST_F(LibrariesTest, EnsureLibraryCreatesTheRecordOnce) {
  const fs::path library = root / "new" / "nested";
  auto launcher = launcher_with({library, root / "other"});
  auto made = ensure_library(*launcher);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->root, library);
  EXPECT_EQ(made->id.size(), 16u);
  EXPECT_EQ(made->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto again = ensure_library(*launcher);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  load_libraries(*launcher);
  EXPECT_TRUE(launcher->with_engine([](const EngineState& e) { return e.libraries.at(0).available; }));
}

TEST_F(LibrariesTest, EnsureLibraryRefusesANewerOrBrokenRecord) {
  const fs::path newer = root / "newer";
  write_text(newer / "library.json", library_json(2));
  auto launcher = launcher_with({newer});
  // The expected text is built from the same client error, so the test pins the wrapping around it
  // and not how that error is printed.
  EXPECT_EQ(ensure_library(*launcher).error(),
            fmt::format("Couldn't use the library at {}: {}", newer.string(),
                        client::ClientError::integrity(fmt::format("{} was made by a newer Torvane", newer.string()))
                            .to_string()));

  const fs::path broken = root / "broken";
  write_text(broken / "library.json", "[");
  auto other = launcher_with({broken});
  // Only the start is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(ensure_library(*other).error().starts_with(fmt::format("Couldn't use the library at {}: json: ", broken.string())));
}

}  // namespace
}  // namespace torvane::backend
