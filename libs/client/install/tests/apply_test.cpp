#include "torvane/client/install/apply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "chunked_files.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {
namespace {

using core::FileEntry;
using core::Manifest;
using test::entry_of;
using test::read_bytes;
using test::write_bytes;
namespace fs = std::filesystem;

// A staged update in a temporary library: what is installed, what the
// staging folder holds and what staged.json says.
struct StagedGame {
  explicit StagedGame(const fs::path& root) : dirs(*game_dirs(root, "g")) {}

  fs::path staging() const { return dirs.downloading / "staging"; }
  fs::path installed(const std::string& path) const { return join_manifest_path(dirs.install, path); }

  // Each staged file holds "new <path>", and its entry says so.
  void stage(std::vector<FileEntry> files, const std::vector<std::string>& build,
             const std::vector<std::string>& chmod, const std::vector<std::string>& remove) {
    for (FileEntry& file : files) {
      if (std::find(build.begin(), build.end(), file.path) != build.end()) {
        file = entry_of(file.path, {"new " + file.path}, file.executable);
      }
    }
    StagedUpdate staged{Manifest{1, "g", "2", std::nullopt, files}, build, chmod, remove};
    write_bytes(dirs.downloading / "staged.json", staged_update_json(staged));
    for (const std::string& path : build) write_bytes(join_manifest_path(staging(), path), "new " + path);
  }

  GameDirs dirs;
};

class Apply : public ::testing::Test {
 protected:
  // Under the game's lock, as every caller applies.
  Result<std::optional<std::string>, ClientError> apply() {
    auto lock = lock_game_state(game_.dirs);
    if (!lock) return fail(std::move(lock).error());
    return apply_staged_update(game_.dirs, *lock);
  }

  test::TempFolder root_;
  StagedGame game_{root_.path()};
};

TEST_F(Apply, NothingStagedTouchesNothing) {
  auto applied = apply();
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, std::nullopt);
  EXPECT_FALSE(fs::exists(root_.path() / "games"));
  EXPECT_FALSE(fs::exists(root_.path() / "downloading"));
  // The state folder holds the lock the test took, and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(game_.dirs.state), fs::directory_iterator()), 1);
}

// Nothing tells any more what the staging folder holds: it goes with the
// damaged record, and the installed build stays as it is.
TEST_F(Apply, ADamagedStagedJsonIsSetAsideWithTheStagingFolder) {
  write_bytes(game_.installed("a"), "old a");
  write_bytes(game_.dirs.manifest_json(), "installed");
  write_bytes(game_.staging() / "a", "new a");
  write_bytes(game_.dirs.staged_json(), R"({"manifest":{"format":1,"ga)");
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(*applied, std::nullopt);
  EXPECT_EQ(read_bytes(game_.installed("a")), "old a");
  EXPECT_EQ(read_bytes(game_.dirs.manifest_json()), "installed");
  EXPECT_FALSE(fs::exists(game_.staging()));
  EXPECT_EQ(read_bytes(game_.dirs.downloading / "staged.json.broken"), R"({"manifest":{"format":1,"ga)");
}

TEST_F(Apply, AFirstInstallMovesTheWholeStagingFolder) {
  fs::create_directories(game_.dirs.state);
  const std::vector<FileEntry> files{entry_of("bin/run", {"x"}, true), entry_of("data", {"y"})};
  game_.stage(files, {"bin/run", "data"}, {}, {});
  struct stat before {};
  ASSERT_EQ(::stat(game_.staging().c_str(), &before), 0);
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(*applied, "2");
  struct stat after {};
  ASSERT_EQ(::stat(game_.dirs.install.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // one rename, no per-file moves
  EXPECT_EQ(read_bytes(game_.installed("bin/run")), "new bin/run");
  EXPECT_EQ(read_bytes(game_.installed("data")), "new data");
  EXPECT_FALSE(fs::exists(game_.dirs.downloading));
  auto manifest = load_manifest_json(game_.dirs);
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_EQ((*manifest)->files.size(), 2u);
  EXPECT_EQ(read_bytes(game_.dirs.manifest_json()), core::manifest_to_json(**manifest));
}

TEST_F(Apply, NoInstallAndNoStagingRecordsOnlyABuildWithoutFiles) {
  fs::create_directories(game_.dirs.state);
  game_.stage({}, {}, {}, {});
  ASSERT_TRUE(apply());
  EXPECT_TRUE(fs::exists(game_.dirs.manifest_json()));
  EXPECT_FALSE(fs::exists(game_.dirs.install));
  EXPECT_FALSE(fs::exists(game_.dirs.downloading));
}

// The game's folder deleted by hand while the apply runs: staged.json is a
// FIFO here, so the apply waits on its read once it has seen the install
// folder, and the test deletes the folder meanwhile. The apply names the
// folder, makes it no more, and records no build, whether it had files to
// move in or only one to remove.
TEST_F(Apply, AnInstallFolderThatGoesWhileTheApplyRunsFailsIt) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "a file to move in" : "only a file to remove");
    write_bytes(game_.installed("keep"), "new keep");
    write_bytes(game_.installed("old/a"), "old");
    write_bytes(game_.dirs.manifest_json(), "installed");
    const std::vector<std::string> build = moves ? std::vector<std::string>{"n/new"} : std::vector<std::string>{};
    std::vector<FileEntry> files{entry_of("keep", {"new keep"})};
    if (moves) files.push_back(entry_of("n/new", {"n"}));
    game_.stage(files, build, {}, {"old/a"});
    const std::string staged = read_bytes(game_.dirs.staged_json());
    fs::remove(game_.dirs.staged_json());
    ASSERT_EQ(::mkfifo(game_.dirs.staged_json().c_str(), 0600), 0);

    Result<std::optional<std::string>, ClientError> applied = std::optional<std::string>();
    std::thread applying([&] { applied = apply(); });
    const int fifo = ::open(game_.dirs.staged_json().c_str(), O_WRONLY);  // once the apply reads
    fs::remove_all(game_.dirs.install);
    EXPECT_EQ(::write(fifo, staged.data(), staged.size()), static_cast<ssize_t>(staged.size()));
    ::close(fifo);
    applying.join();

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().to_string(),
              fmt::format("io: stat {}: No such file or directory", game_.dirs.install.string()));
    EXPECT_FALSE(fs::exists(game_.dirs.install));
    EXPECT_EQ(read_bytes(game_.dirs.manifest_json()), "installed");
    fs::remove_all(game_.dirs.downloading);
  }
}

// A staged file that is gone counts as moved only when the installed file is
// already the staged one; otherwise the apply changes nothing, records no
// build, and discards the staged update so that the next job stages it again.
struct MissingCase {
  const char* name;
  bool installed;           // an install folder with the old "keep" and "old"
  bool moved_before;        // "keep" already holds the staged bytes
  bool staging_folder;      // the staging folder is there, without "keep"
  std::vector<std::string> remove;
  std::optional<std::string> missing;  // the path the apply names, or none when it succeeds
};

class ApplyMissing : public Apply, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(ApplyMissing, AStagedFileThatIsGone) {
  const MissingCase& c = GetParam();
  fs::create_directories(game_.dirs.state);
  write_bytes(game_.dirs.manifest_json(), "{}");
  if (c.installed) {
    write_bytes(game_.installed("keep"), c.moved_before ? "new keep" : "old keep");
    write_bytes(game_.installed("old"), "old");
  }
  game_.stage({entry_of("keep", {"k"}), entry_of("n/new", {"n"})}, {"keep", "n/new"}, {}, c.remove);
  fs::remove(join_manifest_path(game_.staging(), "keep"));
  if (!c.staging_folder) fs::remove_all(game_.staging());

  auto applied = apply();
  if (!c.missing) {
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(read_bytes(game_.installed("keep")), "new keep");
    EXPECT_EQ(read_bytes(game_.installed("n/new")), "new n/new");
    EXPECT_FALSE(fs::exists(game_.installed("old")));
    EXPECT_FALSE(fs::exists(game_.dirs.downloading));
    return;
  }
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().to_string(),
            fmt::format("The staged file {} is missing; install or update again to download it.", *c.missing));
  EXPECT_EQ(read_bytes(game_.dirs.manifest_json()), "{}");
  EXPECT_FALSE(fs::exists(game_.dirs.downloading));
  EXPECT_FALSE(fs::exists(game_.installed("n/new")));
  if (c.installed) {
    EXPECT_EQ(read_bytes(game_.installed("old")), "old");  // nothing was removed either
  } else {
    EXPECT_FALSE(fs::exists(game_.dirs.install));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyMissing,
    ::testing::Values(MissingCase{"moved_by_an_earlier_apply", true, true, true, {"old"}, std::nullopt},
                      MissingCase{"installed_file_still_old", true, false, true, {"old"}, "keep"},
                      MissingCase{"update_without_its_staging_folder", true, false, false, {"old"}, "keep"},
                      MissingCase{"first_install_missing_a_file", false, false, true, {}, "keep"},
                      MissingCase{"neither_folder", false, false, false, {}, "keep"},
                      // Nothing installed, so every file of the build must be staged.
                      MissingCase{"no_install_folder_for_an_update", false, false, true, {"old"}, "keep"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(Apply, AnUpdateRemovesMovesPrunesAndSetsModes) {
  fs::create_directories(game_.dirs.state);
  write_bytes(game_.installed("a/b/only"), "old");      // its folders go with it
  write_bytes(game_.installed("k/gone"), "old");        // k keeps another entry
  write_bytes(game_.installed("k/stays"), "old");
  write_bytes(game_.installed("was-folder/x"), "old");  // a file takes this folder's place
  write_bytes(game_.installed("tool"), "same");
  write_bytes(game_.installed("keep"), "old");
  fs::permissions(game_.installed("tool"), static_cast<fs::perms>(0644));
  const std::vector<FileEntry> files{entry_of("k/stays", {"o"}), entry_of("was-folder", {"n"}),
                                     entry_of("tool", {"s"}, true), entry_of("keep", {"n"})};
  game_.stage(files, {"was-folder", "keep"}, {"tool"}, {"a/b/only", "k/gone", "missing/already"});

  ASSERT_TRUE(apply());
  EXPECT_FALSE(fs::exists(game_.dirs.install / "a"));
  EXPECT_FALSE(fs::exists(game_.installed("k/gone")));
  EXPECT_TRUE(fs::exists(game_.installed("k/stays")));
  EXPECT_EQ(read_bytes(game_.installed("was-folder")), "new was-folder");
  EXPECT_EQ(read_bytes(game_.installed("keep")), "new keep");
  EXPECT_EQ(fs::status(game_.installed("tool")).permissions(),
            static_cast<fs::perms>(0755 & ~sys::process_umask()));
  EXPECT_TRUE(fs::is_directory(game_.dirs.install));
  EXPECT_FALSE(fs::exists(game_.dirs.downloading));
}

TEST_F(Apply, ALinkInsideTheInstallFolderIsNeverFollowedOut) {
  fs::create_directories(game_.dirs.state);
  write_bytes(root_.path() / "outside" / "victim", "keep");
  write_bytes(root_.path() / "outside" / "f", "keep");
  fs::create_directories(game_.dirs.install);
  fs::create_directory_symlink(root_.path() / "outside", game_.installed("sub"));
  fs::create_symlink(root_.path() / "outside" / "f", game_.installed("exe"));
  const std::vector<FileEntry> files{entry_of("sub/new", {"n"}), entry_of("exe", {"e"}, true)};
  game_.stage(files, {"sub/new"}, {"exe"}, {"sub/victim"});

  ASSERT_TRUE(apply());
  EXPECT_EQ(read_bytes(root_.path() / "outside" / "victim"), "keep");
  EXPECT_FALSE(fs::exists(root_.path() / "outside" / "new"));
  EXPECT_EQ(read_bytes(game_.installed("sub/new")), "new sub/new");
  EXPECT_EQ(fs::status(root_.path() / "outside" / "f").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Apply, UnsafeStagedPathsTouchNothing) {
  fs::create_directories(game_.dirs.state);
  write_bytes(root_.path() / "games" / "victim", "keep");
  for (const char* bad : {"../victim", "/etc/passwd", "a//b", "./x"}) {
    game_.stage({}, {}, {}, {bad});
    auto applied = apply();
    ASSERT_FALSE(applied) << bad;
    EXPECT_EQ(applied.error().to_string(), fmt::format("integrity check failed: unsafe path {}", bad));
  }
  EXPECT_EQ(read_bytes(root_.path() / "games" / "victim"), "keep");
  EXPECT_TRUE(fs::exists(game_.dirs.downloading / "staged.json"));
}

TEST_F(Apply, TheTaskTakesTheLockAndHandsTheFoldersBack) {
  game_.stage({entry_of("f", {"x"})}, {"f"}, {}, {});
  {
    auto held = lock_game_state(game_.dirs);
    ASSERT_TRUE(held);
    auto busy = apply_staged_task(game_.dirs);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().to_string().starts_with("g is being changed"));
    EXPECT_TRUE(fs::exists(game_.dirs.downloading / "staged.json"));
  }
  auto applied = apply_staged_task(game_.dirs);
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, game_.dirs);
  EXPECT_TRUE(lock_game_state(game_.dirs));  // released
}

// The update of the test above, applied in a child process that the crash
// hook stops at one file operation.
void stage_update_for_crash(StagedGame& game) {
  write_bytes(game.installed("d/old"), "old");
  write_bytes(game.installed("keep"), "old");
  write_bytes(game.installed("run"), "same");
  const std::vector<FileEntry> files{entry_of("keep", {"n"}), entry_of("n/new", {"n"}), entry_of("run", {"s"}, true)};
  game.stage(files, {"keep", "n/new"}, {"run"}, {"d/old"});
}

TEST(ApplyCrash, DISABLED_Child) {
  const char* root = std::getenv("TORVANE_TEST_LIBRARY");
  ASSERT_NE(root, nullptr);
  StagedGame game{root};
  std::exit(apply_staged_task(game.dirs) ? 0 : 1);
}

TEST(ApplyCrash, ApplyingAgainAfterAStopAtAnyStepCompletes) {
  int stops = 0;
  for (const char* op : {"remove", "mkdir", "rename", "create", "fsync", "chmod"}) {
    for (int count = 1;; ++count) {
      SCOPED_TRACE(fmt::format("{}:{}", op, count));
      test::TempFolder root;
      StagedGame game{root.path()};
      stage_update_for_crash(game);
      const testkit::ChildRun child = testkit::run_child_test(
          "ApplyCrash.DISABLED_Child",
          {fmt::format("TORVANE_CRASH_AT={}:{}", op, count), "TORVANE_TEST_LIBRARY=" + root.path().string()});
      const bool stopped = child.killed_by(SIGKILL);
      ASSERT_TRUE(stopped || child.succeeded()) << child.describe();

      auto applied = apply_staged_task(game.dirs);
      ASSERT_TRUE(applied) << applied.error().to_string();
      EXPECT_FALSE(fs::exists(game.installed("d")));
      EXPECT_EQ(read_bytes(game.installed("keep")), "new keep");
      EXPECT_EQ(read_bytes(game.installed("n/new")), "new n/new");
      EXPECT_EQ(fs::status(game.installed("run")).permissions(), static_cast<fs::perms>(0755 & ~sys::process_umask()));
      auto manifest = load_manifest_json(game.dirs);
      ASSERT_TRUE(manifest && *manifest);
      EXPECT_EQ((*manifest)->version, "2");
      EXPECT_FALSE(fs::exists(game.dirs.downloading));
      if (!stopped) break;  // the operation ran fewer than `count` times
      ++stops;
    }
  }
  EXPECT_GE(stops, 10);  // the hook did stop the child, at many points
}

}  // namespace
}  // namespace torvane::client
